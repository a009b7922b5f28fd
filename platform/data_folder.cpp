#include "platform/data_folder.h"

#include <cerrno>
#include <cstdlib>
#include <string_view>

#include "platform/fs.h"
#include "platform/fs_error.h"

#ifdef _WIN32
#include <filesystem>
#include <system_error>

#include "platform/windows_text.h"
#else
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>
#endif

namespace kestrand::fs {
namespace {

constexpr char kSuiteFolder[] = "kestrand";

// folder + separator + name, with no doubled separator after a root such as "/".
std::string Below(std::string folder, std::string_view name) {
  if (folder.empty() || folder.back() != kSeparator) folder += kSeparator;
  folder += name;
  return folder;
}

#ifdef _WIN32

std::string UserDataRoot() {
  const wchar_t* local = ::_wgetenv(L"LOCALAPPDATA");
  if (local == nullptr || *local == L'\0') {
    throw FsError("find the folder of the user's data", "%LOCALAPPDATA%",
                  "the variable is not set");
  }
  return windows::Narrow(local);
}

// Creates one missing folder level. Throws FsError.
void CreateLevel(const std::string& path) {
  std::error_code error;
  std::filesystem::create_directory(std::filesystem::path(windows::Widen(path)), error);
  if (error) throw FsError("create folder", path, error.message(), error.value());
}

#else

bool IsAbsolute(const char* path) { return path != nullptr && path[0] == '/'; }

// The home folder: $HOME when it is an absolute path, else the user database's entry.
std::string HomeFolder() {
  const char* home = std::getenv("HOME");
  if (IsAbsolute(home)) return home;
  const long hint = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(hint > 0 ? static_cast<size_t>(hint) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  int code = 0;
  while ((code = ::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found)) ==
         ERANGE) {
    buffer.resize(buffer.size() * 2);
  }
  if (found != nullptr && IsAbsolute(found->pw_dir)) return found->pw_dir;
  const std::string user = "user " + std::to_string(::getuid());
  if (code != 0) throw SystemError("find the home folder of", user, code);
  throw FsError("find the home folder of", user, "HOME is not set and the user database has none");
}

std::string UserDataRoot() {
  const char* data_home = std::getenv("XDG_DATA_HOME");
  // The base directory rules ignore a relative XDG_DATA_HOME.
  if (IsAbsolute(data_home)) return data_home;
  return Below(Below(HomeFolder(), ".local"), "share");
}

// Creates one missing folder level, open to its owner alone. Throws FsError.
void CreateLevel(const std::string& path) {
  if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
    throw SystemError("create folder", path, errno);
  }
}

#endif

// Creates the folder at path and each missing parent. Throws FsError.
void CreateWithParents(const std::string& path) {
  if (FolderExists(path)) return;
  const size_t last = path.find_last_of(kSeparator);
  if (last != std::string::npos && last > 0) CreateWithParents(path.substr(0, last));
  CreateLevel(path);
  if (!FolderExists(path)) throw FsError("create folder", path, "a file of that name is there");
}

}  // namespace

std::string UserDataFolder() { return Below(UserDataRoot(), kSuiteFolder); }

std::string DataFolderOf(const std::string& program_folder) {
  if (!FileExists(Below(program_folder, kInstalledMarker))) return program_folder;
  const std::string folder = UserDataFolder();
  CreateWithParents(folder);
  return folder;
}

Folders RunningProgramFolders() {
  Folders folders;
  folders.program = ProgramFolder();
  folders.data = DataFolderOf(folders.program);
  return folders;
}

}  // namespace kestrand::fs
