#include "tests/support/temp_tree.h"

#include <gtest/gtest.h>

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#else
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "platform/fs.h"

namespace kestrand::testing {
namespace stdfs = std::filesystem;

namespace {

// Test paths are byte strings in the system's ANSI code page, as the suite's own paths are.
// On Windows they are converted here by hand, independently of the platform layer under test.
#ifdef _WIN32
std::wstring Wide(const std::string& text) {
  if (text.empty()) return {};
  const int length = static_cast<int>(text.size());
  const int needed = ::MultiByteToWideChar(CP_ACP, 0, text.data(), length, nullptr, 0);
  std::wstring wide(static_cast<size_t>(needed), L'\0');
  ::MultiByteToWideChar(CP_ACP, 0, text.data(), length, wide.data(), needed);
  return wide;
}

std::string Bytes(const std::wstring& text) {
  if (text.empty()) return {};
  const int length = static_cast<int>(text.size());
  const int needed =
      ::WideCharToMultiByte(CP_ACP, 0, text.data(), length, nullptr, 0, nullptr, nullptr);
  std::string bytes(static_cast<size_t>(needed), '\0');
  ::WideCharToMultiByte(CP_ACP, 0, text.data(), length, bytes.data(), needed, nullptr, nullptr);
  return bytes;
}

// An absolute path in the "\\?\" form, so that names which plain Win32 paths change (a trailing
// dot or space, "CON", "aux.txt") are handled as they are: the tests make such names.
std::wstring VerbatimPath(const std::string& path) {
  std::wstring wide = Wide(path);
  for (wchar_t& c : wide) {
    if (c == L'/') c = L'\\';
  }
  if (wide.size() < 3 || wide[1] != L':' || wide[2] != L'\\') return wide;
  const std::wstring parts = wide + L'\\';
  if (parts.find(L"\\.\\") != std::wstring::npos || parts.find(L"\\..\\") != std::wstring::npos) {
    return wide;  // "." and ".." are resolved by the system only in the plain form
  }
  return L"\\\\?\\" + wide;
}

std::wstring PlainPath(std::wstring path) {
  return path.rfind(L"\\\\?\\", 0) == 0 ? path.substr(4) : path;
}

stdfs::path Path(const std::string& path) { return stdfs::path(VerbatimPath(path)); }
std::string Text(const stdfs::path& path) { return Bytes(PlainPath(path.wstring())); }

// Removes the tree at path (a "\\?\" path), read-only items included; a link to a folder is
// removed itself, never followed.
void RemoveTree(const std::wstring& path) {
  WIN32_FIND_DATAW data{};
  const HANDLE find = ::FindFirstFileW((path + L"\\*").c_str(), &data);
  if (find != INVALID_HANDLE_VALUE) {
    do {
      const std::wstring name = data.cFileName;
      if (name == L"." || name == L"..") continue;
      const std::wstring item = path + L"\\" + name;
      ::SetFileAttributesW(item.c_str(), FILE_ATTRIBUTE_NORMAL);
      if ((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        ::DeleteFileW(item.c_str());
      } else if (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
        ::RemoveDirectoryW(item.c_str());
      } else {
        RemoveTree(item);
      }
    } while (::FindNextFileW(find, &data));
    ::FindClose(find);
  }
  ::RemoveDirectoryW(path.c_str());
}

// FILETIME counts 100 ns steps from 1601.
constexpr int64_t kTicksBefore1970 = 116444736000000000LL;
constexpr int64_t kTicksPerSecond = 10000000;
#else
stdfs::path Path(const std::string& path) { return stdfs::path(path); }
std::string Text(const stdfs::path& path) { return path.string(); }
#endif

std::string TempRoot() {
  static const std::string root = Text(stdfs::canonical(stdfs::temp_directory_path()));
  return root;
}

void RefuseOutsideTemp(const std::string& path) {
  const std::string temp = TempRoot();
  if (path.compare(0, temp.size() + 1, temp + fs::kSeparator) != 0) {
    // On stderr: what the test printed on stdout may be lost with the abort.
    std::fprintf(stderr, "refusing to touch a folder outside the temporary folder: %s\n",
                 path.c_str());
    std::fflush(stderr);
    std::abort();
  }
}

}  // namespace

std::string Native(std::string text) {
  for (char& c : text) {
    if (c == '/') c = fs::kSeparator;
  }
  return text;
}

TempDir::TempDir() {
  std::random_device seed;
  std::mt19937_64 random(seed());
  std::error_code ec;
  std::string candidate;
  for (int attempt = 0; attempt < 100; ++attempt) {
    char suffix[17];
    std::snprintf(suffix, sizeof suffix, "%016llx", static_cast<unsigned long long>(random()));
    candidate = TempRoot() + fs::kSeparator + "kestrand-test-" + suffix;
    if (stdfs::create_directory(Path(candidate), ec)) {
      path_ = candidate;
      return;
    }
  }
  // Said on stderr before the end: a test program that ends here has printed nothing else.
  std::fprintf(stderr, "cannot make a temporary folder such as %s: %s\n", candidate.c_str(),
               ec.message().c_str());
  std::fflush(stderr);
  std::abort();
}

TempDir::~TempDir() {
#ifdef _WIN32
  RemoveTree(VerbatimPath(path_));
#else
  std::error_code ec;
  // Make everything writable again first, so read-only fixtures can be removed.
  for (auto it = stdfs::recursive_directory_iterator(path_, ec);
       !ec && it != stdfs::recursive_directory_iterator(); it.increment(ec)) {
    if (!it->is_symlink(ec)) ::chmod(it->path().c_str(), 0755);
  }
  stdfs::remove_all(path_, ec);
#endif
}

std::string TempDir::operator/(const std::string& relative) const { return Join(path_, relative); }

std::string Join(const std::string& folder, const std::string& relative) {
  return folder + fs::kSeparator + Native(relative);
}

void MakeTree(const std::string& root, const std::vector<TreeItem>& items) {
  RefuseOutsideTemp(root);
  for (const TreeItem& item : items) {
    const std::string path = root + fs::kSeparator + Native(item.path);
    if (!item.path.empty() && item.path.back() == '/') {
      stdfs::create_directories(Path(path));
    } else {
      stdfs::create_directories(Path(path).parent_path());
      WriteFile(path, item.content);
    }
  }
}

namespace {

void ReadTreeInto(const std::string& root, const stdfs::path& folder,
                  std::vector<fs::Identity>& way, std::map<std::string, std::string>& tree) {
  for (const auto& entry : stdfs::directory_iterator(folder)) {
    std::string relative = Text(entry.path()).substr(root.size() + 1);
    for (char& c : relative) {
      if (c == fs::kSeparator) c = '/';
    }
    if (entry.is_symlink()) {
      tree[relative] = "-> " + Text(stdfs::read_symlink(entry.path()));
    } else if (entry.is_directory()) {
      const std::optional<fs::Identity> id = fs::FolderIdentity(Text(entry.path()));
      if (id && std::find(way.begin(), way.end(), *id) != way.end()) {
        tree[relative + "/"] = "(on its own way)";
        continue;
      }
      tree[relative + "/"] = "";
      if (id) way.push_back(*id);
      ReadTreeInto(root, entry.path(), way, tree);
      if (id) way.pop_back();
    } else if (entry.is_regular_file()) {
      tree[relative] = ReadFile(Text(entry.path()));
    }
  }
}

}  // namespace

std::set<std::string> AllNames(const std::string& folder) {
  std::set<std::string> names;
  std::error_code ec;
  for (auto it = stdfs::directory_iterator(Path(folder), ec);
       !ec && it != stdfs::directory_iterator(); it.increment(ec)) {
    names.insert(Text(it->path().filename()));
  }
  return names;
}

std::map<std::string, std::string> ReadTree(const std::string& root) {
  std::map<std::string, std::string> tree;
  std::vector<fs::Identity> way;
  if (const std::optional<fs::Identity> id = fs::FolderIdentity(root)) way.push_back(*id);
  ReadTreeInto(root, Path(root), way, tree);
  return tree;
}

void WriteFile(const std::string& path, const std::string& content) {
  std::ofstream out(Path(path), std::ios::binary | std::ios::trunc);
  out << content;
  if (!out) ADD_FAILURE() << "cannot write " << path;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(Path(path), std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void SetMtime(const std::string& path, int64_t seconds) {
#ifdef _WIN32
  const HANDLE file = ::CreateFileW(Path(path).c_str(), FILE_WRITE_ATTRIBUTES,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    ADD_FAILURE() << "cannot open " << path << " to set its date";
    return;
  }
  const uint64_t ticks = static_cast<uint64_t>(seconds * kTicksPerSecond + kTicksBefore1970);
  FILETIME time{static_cast<DWORD>(ticks & 0xFFFFFFFFu), static_cast<DWORD>(ticks >> 32)};
  if (!::SetFileTime(file, nullptr, &time, &time)) ADD_FAILURE() << "SetFileTime " << path;
  ::CloseHandle(file);
#else
  const struct timespec times[2] = {{static_cast<time_t>(seconds), 0},
                                    {static_cast<time_t>(seconds), 0}};
  if (::utimensat(AT_FDCWD, path.c_str(), times, 0) != 0) ADD_FAILURE() << "utimensat " << path;
#endif
}

int64_t Mtime(const std::string& path) {
#ifdef _WIN32
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!::GetFileAttributesExW(Path(path).c_str(), GetFileExInfoStandard, &data)) return -1;
  const int64_t ticks = static_cast<int64_t>((uint64_t{data.ftLastWriteTime.dwHighDateTime} << 32) |
                                             data.ftLastWriteTime.dwLowDateTime) -
                        kTicksBefore1970;
  return ticks >= 0 ? ticks / kTicksPerSecond : -((-ticks + kTicksPerSecond - 1) / kTicksPerSecond);
#else
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return -1;
  return st.st_mtim.tv_sec;
#endif
}

void MakeReadOnly(const std::string& path) {
#ifdef _WIN32
  const std::wstring wide = VerbatimPath(path);
  const DWORD attributes = ::GetFileAttributesW(wide.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES ||
      !::SetFileAttributesW(wide.c_str(), attributes | FILE_ATTRIBUTE_READONLY)) {
    ADD_FAILURE() << "cannot make " << path << " read-only (error " << ::GetLastError() << ")";
  }
#else
  if (::chmod(path.c_str(), 0444) != 0) {
    ADD_FAILURE() << "cannot make " << path << " read-only: " << std::strerror(errno);
  }
#endif
}

std::string MakeFolderLink(const std::string& target, const std::string& link) {
#ifdef _WIN32
  const DWORD unprivileged = 0x2;  // SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE
  const std::wstring wide_link = VerbatimPath(link);
  if (!::CreateSymbolicLinkW(wide_link.c_str(), VerbatimPath(target).c_str(),
                             SYMBOLIC_LINK_FLAG_DIRECTORY | unprivileged)) {
    return "this system does not let the tests make symbolic links (error " +
           std::to_string(::GetLastError()) + ")";
  }
  if (::GetFileAttributesW(wide_link.c_str()) == INVALID_FILE_ATTRIBUTES) {
    return "CreateSymbolicLinkW reports success but makes no link (wine 8 does so)";
  }
  return {};
#else
  if (::symlink(target.c_str(), link.c_str()) != 0) {
    return "cannot link " + link + " to " + target + ": " + std::strerror(errno);
  }
  return {};
#endif
}

std::string MakeFileLink(const std::string& text, const std::string& link) {
#ifdef _WIN32
  const DWORD unprivileged = 0x2;  // SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE
  const std::wstring wide_link = VerbatimPath(link);
  if (!::CreateSymbolicLinkW(wide_link.c_str(), Wide(text).c_str(), unprivileged) ||
      ::GetFileAttributesW(wide_link.c_str()) == INVALID_FILE_ATTRIBUTES) {
    return "this system makes no symbolic link for the tests";
  }
  return {};
#else
  if (::symlink(text.c_str(), link.c_str()) != 0) {
    return "cannot link " + link + " to " + text + ": " + std::strerror(errno);
  }
  return {};
#endif
}

TempMount::TempMount(std::string mount_point) : mount_point_(std::move(mount_point)) {
  RefuseOutsideTemp(mount_point_);
}

#ifdef _WIN32
// Windows has no mounts that a test could make: every mount fails, with the reason to skip.
TempMount TempMount::Tmpfs(const std::string& mount_point, uint64_t) {
  TempMount result(mount_point);
  result.failure_ = "Windows cannot mount a small file system for a test";
  return result;
}

TempMount TempMount::ReadOnlyBind(const std::string& folder, const std::string& mount_point) {
  TempMount result(mount_point);
  RefuseOutsideTemp(folder);
  result.failure_ = "Windows cannot mount a folder read-only for a test";
  return result;
}
#else
namespace {

// Why the mount that was just tried failed: the system's reason, and that it needs root where
// that is the reason.
std::string MountFailure(const std::string& what) {
  const int code = errno;
  std::string text = what + ": " + std::strerror(code);
  if (code == EPERM && ::geteuid() != 0) text += " (mounting needs root)";
  return text;
}

}  // namespace

TempMount TempMount::Tmpfs(const std::string& mount_point, uint64_t size_bytes) {
  TempMount result(mount_point);
  const std::string options = "size=" + std::to_string(size_bytes);
  if (::mount("tmpfs", mount_point.c_str(), "tmpfs", MS_NOSUID, options.c_str()) == 0) {
    result.mounted_ = true;
  } else {
    result.failure_ = MountFailure("cannot mount a tmpfs on " + mount_point);
  }
  return result;
}

TempMount TempMount::ReadOnlyBind(const std::string& folder, const std::string& mount_point) {
  TempMount result(mount_point);
  RefuseOutsideTemp(folder);
  if (::mount(folder.c_str(), mount_point.c_str(), nullptr, MS_BIND, nullptr) != 0) {
    result.failure_ = MountFailure("cannot bind " + folder + " on " + mount_point);
    return result;
  }
  if (::mount(nullptr, mount_point.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) !=
      0) {
    result.failure_ = MountFailure("cannot make " + mount_point + " read-only");
    ::umount(mount_point.c_str());
    return result;
  }
  result.mounted_ = true;
  return result;
}
#endif

#ifdef _WIN32
std::string RunInChild(const std::function<std::string()>&, const std::function<void()>&) {
  return "Windows has no fork";
}

std::string RunWithOwnMounts(const std::function<void()>&) {
  return "Windows has no mount namespaces";
}

int StartProgramOffscreen(const std::string&, bool) { return -1; }

void Bind(const std::string&, const std::string&) { ADD_FAILURE() << "no bind mounts on Windows"; }
#else
namespace {

bool WriteProcFile(const std::string& path, const std::string& text) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  ::close(fd);
  return written;
}

}  // namespace

std::string RunInChild(const std::function<std::string()>& prepare,
                       const std::function<void()>& body) {
  constexpr int kRefused = 77;
  int report[2];
  if (::pipe(report) != 0) return std::string("pipe: ") + std::strerror(errno);
  std::fflush(nullptr);
  const pid_t child = ::fork();
  if (child < 0) return std::string("fork: ") + std::strerror(errno);
  if (child == 0) {
    ::close(report[0]);
    if (const std::string why = prepare(); !why.empty()) {
      (void)!::write(report[1], why.data(), why.size());
      ::_exit(kRefused);
    }
    ::close(report[1]);
    body();
    std::fflush(nullptr);
    ::_exit(::testing::Test::HasFailure() ? 1 : 0);
  }
  ::close(report[1]);
  std::string why;
  char buffer[512];
  ssize_t got;
  while ((got = ::read(report[0], buffer, sizeof buffer)) > 0) why.append(buffer, got);
  ::close(report[0]);
  int status = 0;
  if (::waitpid(child, &status, 0) != child) return "waitpid failed";
  if (WIFEXITED(status) && WEXITSTATUS(status) == kRefused) return why;
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
      << "the checks in the child failed (see above), status " << status;
  return {};
}

std::string RunWithOwnMounts(const std::function<void()>& body) {
  const auto namespaces = []() -> std::string {
    const auto refused = [](const std::string& why) { return why + ": " + std::strerror(errno); };
    const uid_t uid = ::getuid();
    const gid_t gid = ::getgid();
    if (::geteuid() == 0) {
      if (::unshare(CLONE_NEWNS) != 0) return refused("cannot make a mount namespace");
    } else {
      if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) {
        return refused("cannot make a user and mount namespace");
      }
      if (!WriteProcFile("/proc/self/setgroups", "deny") ||
          !WriteProcFile("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
          !WriteProcFile("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1")) {
        return refused("cannot map the user into its namespace");
      }
    }
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
      return refused("cannot make the mounts private");
    }
    return {};
  };
  return RunInChild(namespaces, body);
}

int StartProgramOffscreen(const std::string& program, bool quiet) {
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent) ::_exit(126);  // the test ended before the prctl
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    if (quiet) {
      const int null = ::open("/dev/null", O_WRONLY);
      ::dup2(null, 1);
      ::dup2(null, 2);
    }
    ::execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  return pid;
}

void Bind(const std::string& folder, const std::string& mount_point) {
  RefuseOutsideTemp(folder);
  RefuseOutsideTemp(mount_point);
  if (::mount(folder.c_str(), mount_point.c_str(), nullptr, MS_BIND, nullptr) != 0) {
    ADD_FAILURE() << "cannot bind " << folder << " on " << mount_point << ": "
                  << std::strerror(errno);
  }
}
#endif

TempMount::TempMount(TempMount&& other) noexcept
    : mount_point_(std::move(other.mount_point_)),
      mounted_(other.mounted_),
      failure_(std::move(other.failure_)) {
  other.mounted_ = false;
}

TempMount::~TempMount() {
#ifndef _WIN32
  // A lazy unmount as the fallback, so that a file a test left open cannot keep the mount.
  if (mounted_ && ::umount(mount_point_.c_str()) != 0) ::umount2(mount_point_.c_str(), MNT_DETACH);
#endif
}

}  // namespace kestrand::testing
