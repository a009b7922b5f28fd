// The file-system service on Windows: FindFirstFileExW listings (kind, size and date of each
// entry from the listing itself), handle-based details where a link must be followed, and the
// fail-safe copy through a reserved temporary name beside the target and one MoveFileExW.
// Paths are ANSI byte strings; windows_text converts them for the wide calls.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#undef CopyFile  // <windows.h> maps the name onto its own call

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <functional>
#include <vector>

#include "platform/fs.h"
#include "platform/fs_error.h"
#include "platform/windows_text.h"

namespace kestrand::fs {
namespace {

using windows::Narrow;
using windows::WidePath;

constexpr std::string_view kTempPrefix = ".kestrand-";
constexpr std::string_view kTempSuffix = ".tmp";
constexpr size_t kTempHashDigits = 16;
constexpr DWORD kCopyBlock = DWORD{1} << 20;
// FILETIME counts 100 ns steps from 1601; this many lie before 1970.
constexpr int64_t kTicksBefore1970 = 116444736000000000LL;
constexpr int64_t kTicksPerSecond = 10000000;
// The attributes that a copy carries over: read-only stands for the POSIX write bits.
constexpr DWORD kCopiedAttributes = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN |
                                    FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE;
// Identities of items whose identity the listing does not read: no two are ever equal.
constexpr uint64_t kUnreadDevice = ~uint64_t{0};
std::atomic<uint64_t> unread_identity_serial{0};

// Throws the FsError of the call that has just failed (its GetLastError()).
[[noreturn]] void ThrowLastError(const char* operation, const std::string& path) {
  const DWORD code = ::GetLastError();
  throw SystemError(operation, path, static_cast<int>(code));
}

class Handle {
 public:
  explicit Handle(HANDLE handle = INVALID_HANDLE_VALUE) : handle_(handle) {}
  ~Handle() { Reset(); }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  HANDLE get() const { return handle_; }
  explicit operator bool() const { return handle_ != INVALID_HANDLE_VALUE; }
  void Reset() {
    if (handle_ != INVALID_HANDLE_VALUE) ::CloseHandle(handle_);
    handle_ = INVALID_HANDLE_VALUE;
  }
  // Closes and reports whether the close succeeded (GetLastError() tells why not).
  bool Close() {
    const BOOL closed = handle_ == INVALID_HANDLE_VALUE ? TRUE : ::CloseHandle(handle_);
    handle_ = INVALID_HANDLE_VALUE;
    return closed != FALSE;
  }

 private:
  HANDLE handle_;
};

class FindHandle {
 public:
  explicit FindHandle(HANDLE handle) : handle_(handle) {}
  ~FindHandle() {
    if (handle_ != INVALID_HANDLE_VALUE) ::FindClose(handle_);
  }
  FindHandle(const FindHandle&) = delete;
  FindHandle& operator=(const FindHandle&) = delete;
  HANDLE get() const { return handle_; }

 private:
  HANDLE handle_;
};

int64_t Seconds(const FILETIME& time) {
  const int64_t ticks =
      static_cast<int64_t>((uint64_t{time.dwHighDateTime} << 32) | uint64_t{time.dwLowDateTime}) -
      kTicksBefore1970;
  // Whole seconds, rounded down also before 1970.
  int64_t seconds = ticks / kTicksPerSecond;
  if (ticks % kTicksPerSecond < 0) --seconds;
  return seconds;
}

uint64_t Join64(DWORD high, DWORD low) { return (uint64_t{high} << 32) | uint64_t{low}; }

Identity UnreadIdentity() { return {kUnreadDevice, ++unread_identity_serial}; }

std::string TemporaryName(std::string_view base) {
  uint64_t hash = 1469598103934665603ull;  // FNV-1a
  for (unsigned char c : base) hash = (hash ^ c) * 1099511628211ull;
  char digits[kTempHashDigits + 1];
  std::snprintf(digits, sizeof digits, "%016llx", static_cast<unsigned long long>(hash));
  return std::string(kTempPrefix) + digits + std::string(kTempSuffix);
}

// The reserved names of the copier's temporary files, the same on every platform, so that a
// leftover is known whichever build left it.
bool IsTemporaryName(std::string_view name) {
  if (name.size() != kTempPrefix.size() + kTempHashDigits + kTempSuffix.size()) return false;
  if (name.substr(0, kTempPrefix.size()) != kTempPrefix) return false;
  if (name.substr(name.size() - kTempSuffix.size()) != kTempSuffix) return false;
  for (char c : name.substr(kTempPrefix.size(), kTempHashDigits)) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

// folder + "\" + name, without a second separator after a folder such as "C:\".
std::string JoinPath(const std::string& folder, std::string_view name) {
  std::string path = folder;
  if (!path.empty() && !IsSeparator(path.back())) path += kSeparator;
  path += name;
  return path;
}

// Splits a file path into its folder ("C:\" for a file in a drive's root) and its name.
void SplitPath(const std::string& path, std::string& folder, std::string& base) {
  const size_t slash = path.find_last_of("\\/");
  if (slash == std::string::npos) {
    folder = ".";
    base = path;
    return;
  }
  base = path.substr(slash + 1);
  const bool root = slash == 0 || (slash == 2 && path[1] == ':');
  folder = path.substr(0, root ? slash + 1 : slash);
}

// The details of what path leads to, links followed. False when it leads nowhere.
bool FollowedDetails(const std::wstring& path, BY_HANDLE_FILE_INFORMATION& info) {
  Handle handle(::CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  return handle && ::GetFileInformationByHandle(handle.get(), &info);
}

Identity IdentityOf(const BY_HANDLE_FILE_INFORMATION& info) {
  return {info.dwVolumeSerialNumber, Join64(info.nFileIndexHigh, info.nFileIndexLow)};
}

// A symbolic link or a junction; other reparse points (cloud placeholders, deduplicated
// files) are the files and folders they stand for. Wine gives no tag: its reparse points are
// the host's symbolic links.
bool IsLink(const WIN32_FIND_DATAW& data) {
  if ((data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) return false;
  return data.dwReserved0 == IO_REPARSE_TAG_SYMLINK ||
         data.dwReserved0 == IO_REPARSE_TAG_MOUNT_POINT || data.dwReserved0 == 0;
}

// Attributes of what path leads to, links followed; false when nothing is there.
bool FollowedAttributes(const std::wstring& path, DWORD& attributes) {
  attributes = ::GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return false;
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) return true;
  BY_HANDLE_FILE_INFORMATION info{};
  if (!FollowedDetails(path, info)) return false;
  attributes = info.dwFileAttributes;
  return true;
}

bool IsFileAttributes(DWORD attributes) {
  return (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) == 0;
}

// Removes a leftover temporary file, read-only or not. Never throws.
void RemoveTemporary(const std::wstring& path) {
  ::SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
  ::DeleteFileW(path.c_str());
}

// Writes the new content into the reserved temporary file beside final_path and moves it to
// final_path in one MoveFileExW: over the file there, or with no_replace only where nothing has
// that name. The temporary goes on any failure. fill writes the content, finish runs last on
// the open handle; the moved file gets attributes. Every failure is reported as operation on
// path.
void ReplaceWith(const std::string& final_path, const char* operation, const std::string& path,
                 const std::function<void(HANDLE)>& fill, const std::function<void(HANDLE)>& finish,
                 DWORD attributes, bool sync, bool no_replace = false) {
  std::string folder, base;
  SplitPath(final_path, folder, base);
  const std::wstring temp = WidePath(JoinPath(folder, TemporaryName(base)));
  RemoveTemporary(temp);  // a leftover of an interrupted copy
  Handle out(::CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED, nullptr));
  if (!out) ThrowLastError(operation, path);
  try {
    fill(out.get());
    finish(out.get());
    if (sync && !::FlushFileBuffers(out.get())) ThrowLastError(operation, path);
    if (!out.Close()) ThrowLastError(operation, path);
    if (!::SetFileAttributesW(temp.c_str(), attributes == 0 ? FILE_ATTRIBUTE_NORMAL : attributes)) {
      ThrowLastError(operation, path);
    }
    // Without MOVEFILE_REPLACE_EXISTING the move fails where a name exists, in one step.
    const DWORD flags =
        (no_replace ? 0 : MOVEFILE_REPLACE_EXISTING) | (sync ? MOVEFILE_WRITE_THROUGH : 0);
    if (!::MoveFileExW(temp.c_str(), WidePath(final_path).c_str(), flags)) {
      ThrowLastError(operation, path);
    }
  } catch (...) {
    out.Reset();
    RemoveTemporary(temp);
    throw;
  }
}

void WriteAll(HANDLE out, const char* data, size_t size, const char* operation,
              const std::string& path) {
  size_t done = 0;
  while (done < size) {
    const DWORD chunk = static_cast<DWORD>(std::min<size_t>(size - done, kCopyBlock));
    DWORD put = 0;
    if (!::WriteFile(out, data + done, chunk, &put, nullptr)) ThrowLastError(operation, path);
    done += put;
  }
}

// The final path of an open handle in the given form; empty when the system cannot give it.
std::wstring FinalPath(HANDLE handle, DWORD form) {
  std::wstring resolved(MAX_PATH, L'\0');
  for (;;) {
    const DWORD got = ::GetFinalPathNameByHandleW(
        handle, resolved.data(), static_cast<DWORD>(resolved.size()), form | VOLUME_NAME_DOS);
    if (got == 0) return {};
    if (got < resolved.size()) {
      resolved.resize(got);
      return resolved;
    }
    resolved.resize(got + 1);  // got is the size needed, its terminating zero included
  }
}

}  // namespace

Listing ListFolder(const std::string& path, bool file_details) {
  WIN32_FIND_DATAW data{};
  FindHandle find(::FindFirstFileExW(WidePath(JoinPath(path, "*")).c_str(), FindExInfoBasic, &data,
                                     FindExSearchNameMatch, nullptr, FIND_FIRST_EX_LARGE_FETCH));
  Listing listing;
  if (find.get() == INVALID_HANDLE_VALUE) {
    const DWORD code = ::GetLastError();
    // A drive's root has no "." entry: an empty one finds nothing at all.
    if (code == ERROR_FILE_NOT_FOUND && FolderExists(path)) return listing;
    throw SystemError("open folder", path, static_cast<int>(code));
  }
  do {
    const wchar_t* wide_name = data.cFileName;
    if (wide_name[0] == L'.' &&
        (wide_name[1] == L'\0' || (wide_name[1] == L'.' && wide_name[2] == L'\0'))) {
      continue;
    }
    std::string name = Narrow(wide_name);
    if (IsTemporaryName(name)) {
      listing.stale_temporaries.push_back(std::move(name));
      continue;
    }
    Entry entry;
    entry.is_link = IsLink(data);
    DWORD attributes = data.dwFileAttributes;
    if (entry.is_link) {
      // The listing describes the link itself; the entry describes where it leads.
      BY_HANDLE_FILE_INFORMATION info{};
      if (!FollowedDetails(WidePath(JoinPath(path, name)), info)) continue;  // leads nowhere
      attributes = info.dwFileAttributes;
      entry.size = Join64(info.nFileSizeHigh, info.nFileSizeLow);
      entry.mtime = Seconds(info.ftLastWriteTime);
      entry.identity = IdentityOf(info);
    } else {
      entry.size = Join64(data.nFileSizeHigh, data.nFileSizeLow);
      entry.mtime = Seconds(data.ftLastWriteTime);
      if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
        // Folders need theirs for the walk's cycle test; it costs one open per folder.
        BY_HANDLE_FILE_INFORMATION info{};
        entry.identity = FollowedDetails(WidePath(JoinPath(path, name)), info) ? IdentityOf(info)
                                                                               : UnreadIdentity();
      } else if (file_details) {
        entry.identity = UnreadIdentity();
      } else {
        // Left unread, as the POSIX listing leaves them, though they come with the listing.
        entry.size = 0;
        entry.mtime = 0;
      }
    }
    entry.name = std::move(name);
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
      entry.kind = Kind::kFolder;
      listing.folders.push_back(std::move(entry));
    } else if (IsFileAttributes(attributes)) {
      entry.kind = Kind::kFile;
      listing.files.push_back(std::move(entry));
    }
  } while (::FindNextFileW(find.get(), &data));
  if (const DWORD code = ::GetLastError(); code != ERROR_NO_MORE_FILES) {
    throw SystemError("list folder", path, static_cast<int>(code));
  }
  return listing;
}

bool FolderExists(const std::string& path) noexcept {
  try {
    DWORD attributes = 0;
    return FollowedAttributes(WidePath(path), attributes) &&
           (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  } catch (...) {
    return false;
  }
}

bool FileExists(const std::string& path) noexcept {
  try {
    DWORD attributes = 0;
    return FollowedAttributes(WidePath(path), attributes) && IsFileAttributes(attributes);
  } catch (...) {
    return false;
  }
}

FileInfo GetFileInfo(const std::string& path) {
  const std::wstring wide = WidePath(path);
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!::GetFileAttributesExW(wide.c_str(), GetFileExInfoStandard, &data)) {
    ThrowLastError("read the details of", path);
  }
  FileInfo info{Join64(data.nFileSizeHigh, data.nFileSizeLow), Seconds(data.ftLastWriteTime)};
  DWORD attributes = data.dwFileAttributes;
  if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) {
    BY_HANDLE_FILE_INFORMATION followed{};
    if (!FollowedDetails(wide, followed)) ThrowLastError("read the details of", path);
    attributes = followed.dwFileAttributes;
    info = {Join64(followed.nFileSizeHigh, followed.nFileSizeLow),
            Seconds(followed.ftLastWriteTime)};
  }
  if (!IsFileAttributes(attributes)) {
    throw FsError("read the details of", path, "Not a file", ERROR_INVALID_PARAMETER);
  }
  return info;
}

std::optional<Identity> FolderIdentity(const std::string& path) noexcept {
  try {
    BY_HANDLE_FILE_INFORMATION info{};
    if (!FollowedDetails(WidePath(path), info) ||
        (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
      return std::nullopt;
    }
    return IdentityOf(info);
  } catch (...) {
    return std::nullopt;
  }
}

std::string RealPath(const std::string& path) {
  Handle handle(::CreateFileW(WidePath(path).c_str(), FILE_READ_ATTRIBUTES,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!handle) ThrowLastError("resolve", path);
  std::wstring resolved = FinalPath(handle.get(), FILE_NAME_NORMALIZED);
  // Some network file systems cannot give the normalized name: the opened one then serves.
  if (resolved.empty()) resolved = FinalPath(handle.get(), FILE_NAME_OPENED);
  if (resolved.empty()) ThrowLastError("resolve", path);
  return Narrow(windows::PlainPath(resolved));
}

void CreateFolder(const std::string& path) {
  if (!::CreateDirectoryW(WidePath(path).c_str(), nullptr)) ThrowLastError("create folder", path);
}

void CopyFile(const std::string& source, const std::string& target, CopyMode mode) {
  // Writers are kept out while the content is read; readers and renames are not.
  Handle in(::CreateFileW(WidePath(source).c_str(), GENERIC_READ,
                          FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                          FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
  if (!in) {
    const DWORD code = ::GetLastError();
    if (FolderExists(source)) throw FsError("copy", source, "Not a file", ERROR_ACCESS_DENIED);
    throw SystemError("copy", source, static_cast<int>(code));
  }
  BY_HANDLE_FILE_INFORMATION from{};
  if (!::GetFileInformationByHandle(in.get(), &from)) ThrowLastError("copy", source);
  if (::GetFileType(in.get()) != FILE_TYPE_DISK ||
      (from.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    throw FsError("copy", source, "Not a file", ERROR_INVALID_PARAMETER);
  }

  // Where the new content goes: the target itself, or the file that a link at it leads to.
  std::string final_path = target;
  const std::wstring wide_target = WidePath(target);
  DWORD old = ::GetFileAttributesW(wide_target.c_str());
  if (old != INVALID_FILE_ATTRIBUTES) {
    if (old & FILE_ATTRIBUTE_REPARSE_POINT) {
      BY_HANDLE_FILE_INFORMATION followed{};
      if (!FollowedDetails(wide_target, followed)) {
        throw FsError("copy to", target, "The target is a link that leads nowhere",
                      ERROR_PATH_NOT_FOUND);
      }
      old = followed.dwFileAttributes;
      if (IsFileAttributes(old)) final_path = RealPath(target);
    }
    if (old & FILE_ATTRIBUTE_DIRECTORY) {
      throw FsError("copy to", target, "The target is a folder", ERROR_DIRECTORY);
    }
    if (!IsFileAttributes(old)) {
      throw FsError("copy to", target, "Not a file", ERROR_INVALID_PARAMETER);
    }
    if (mode == CopyMode::kNew) {
      throw FsError("copy to", target, "A file has appeared there since the folders were compared",
                    ERROR_FILE_EXISTS);
    }
    if (old & FILE_ATTRIBUTE_READONLY) {
      throw FsError("copy to", target, "The file is read-only", ERROR_ACCESS_DENIED);
    }
  } else if (const DWORD code = ::GetLastError(); code != ERROR_FILE_NOT_FOUND) {
    throw SystemError("copy to", target, static_cast<int>(code));
  }

  ReplaceWith(
      final_path, "copy to", target,
      [&](HANDLE out) {
        std::vector<char> buffer(kCopyBlock);
        uint64_t copied = 0;
        for (;;) {
          DWORD got = 0;
          if (!::ReadFile(in.get(), buffer.data(), kCopyBlock, &got, nullptr)) {
            ThrowLastError("copy", source);
          }
          if (got == 0) break;
          WriteAll(out, buffer.data(), got, "copy to", target);
          copied += got;
        }
        BY_HANDLE_FILE_INFORMATION after{};
        if (!::GetFileInformationByHandle(in.get(), &after)) ThrowLastError("copy", source);
        if (copied != Join64(from.nFileSizeHigh, from.nFileSizeLow) ||
            Join64(after.nFileSizeHigh, after.nFileSizeLow) != copied ||
            CompareFileTime(&after.ftLastWriteTime, &from.ftLastWriteTime) != 0) {
          throw FsError("copy", source, "The file changed while it was copied",
                        ERROR_SHARING_VIOLATION);
        }
      },
      [&](HANDLE out) {
        // After the last write, or the write would stamp its own time.
        if (!::SetFileTime(out, nullptr, &from.ftLastAccessTime, &from.ftLastWriteTime)) {
          ThrowLastError("copy to", target);
        }
      },
      from.dwFileAttributes & kCopiedAttributes, false, mode == CopyMode::kNew);
}

void RemoveFile(const std::string& path) {
  if (!::DeleteFileW(WidePath(path).c_str())) ThrowLastError("delete", path);
}

void RemoveStaleTemporary(const std::string& folder, const std::string& name) noexcept {
  if (!IsTemporaryName(name)) return;
  try {
    RemoveTemporary(WidePath(JoinPath(folder, name)));
  } catch (...) {
  }
}

void WriteFileReplacing(const std::string& path, std::string_view content) {
  std::string final_path = path;
  DWORD attributes = FILE_ATTRIBUTE_NORMAL;
  DWORD old = 0;
  if (FollowedAttributes(WidePath(path), old)) {
    if (old & FILE_ATTRIBUTE_DIRECTORY) {
      throw FsError("write", path, "The path is a folder", ERROR_DIRECTORY);
    }
    if (!IsFileAttributes(old)) throw FsError("write", path, "Not a file", ERROR_INVALID_PARAMETER);
    if (old & FILE_ATTRIBUTE_READONLY) {
      throw FsError("write", path, "The file is read-only", ERROR_ACCESS_DENIED);
    }
    final_path = RealPath(path);
    attributes = old & kCopiedAttributes;
  }
  ReplaceWith(
      final_path, "write", path,
      [&](HANDLE out) { WriteAll(out, content.data(), content.size(), "write", path); },
      [](HANDLE) {}, attributes, true);
}

std::string ProgramFolder() {
  std::wstring module(MAX_PATH, L'\0');
  for (;;) {
    const DWORD got =
        ::GetModuleFileNameW(nullptr, module.data(), static_cast<DWORD>(module.size()));
    if (got == 0) ThrowLastError("find the program folder", "the running program");
    if (got < module.size()) {
      module.resize(got);
      break;
    }
    module.resize(module.size() * 2);  // cut short: try a larger buffer
  }
  std::string file = Narrow(windows::PlainPath(module));
  try {
    file = RealPath(file);  // the program file itself, when it was started through a link
  } catch (const FsError&) {
  }
  std::string folder, base;
  SplitPath(file, folder, base);
  return folder;
}

}  // namespace kestrand::fs
