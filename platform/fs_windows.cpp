// The file-system service on Windows: FindFirstFileExW listings (kind, size and date of each
// entry from the listing itself), and the fail-safe copy through a reserved temporary name
// beside the target and one MoveFileExW. Below a root, links and junctions are left alone:
// they are never listed, and no operation goes through one on its way from the root.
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

#include "platform/copy_steps.h"
#include "platform/fs.h"
#include "platform/fs_error.h"
#include "platform/medium.h"
#include "platform/temporary_name.h"
#include "platform/windows_text.h"

namespace kestrand::fs {

struct Root::Impl {
  std::string path;  // as given
  std::string real;  // resolved when opened
  bool open = false;
  Identity identity;
  std::string refusal;  // why it could not be opened
  int code = 0;
  Medium medium;  // of the folder's volume
};

namespace {

using windows::Narrow;
using windows::WidePath;

constexpr DWORD kCopyBlock = DWORD{1} << 20;
constexpr uint64_t kPiece = uint64_t{8} << 20;  // go_on is asked before each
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
  void Reset(HANDLE handle = INVALID_HANDLE_VALUE) {
    if (handle_ != INVALID_HANDLE_VALUE) ::CloseHandle(handle_);
    handle_ = handle;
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

int64_t Nanoseconds(const FILETIME& time) {
  const int64_t ticks =
      static_cast<int64_t>((uint64_t{time.dwHighDateTime} << 32) | uint64_t{time.dwLowDateTime}) -
      kTicksBefore1970;
  return ticks * 100;
}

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
    // assign, not "= \".\"": GCC 12 warns falsely of an overlap (-Wrestrict) in the latter.
    folder.assign(1, '.');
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

// Gives a temporary its copied attributes. The others go first, while the file can still be
// written: some file systems (wine's, for an ordinary user) keep flags such as hidden beside a
// file's data and cannot change them once it is read-only.
bool SetCopiedAttributes(const std::wstring& path, DWORD attributes) {
  if ((attributes & FILE_ATTRIBUTE_READONLY) != 0) {
    const DWORD writable = attributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY);
    if (!::SetFileAttributesW(path.c_str(), writable == 0 ? FILE_ATTRIBUTE_NORMAL : writable)) {
      return false;
    }
  }
  return ::SetFileAttributesW(path.c_str(), attributes == 0 ? FILE_ATTRIBUTE_NORMAL : attributes);
}

// Removes a leftover temporary file, read-only or not. Never throws.
void RemoveTemporary(const std::wstring& path) {
  ::SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
  ::DeleteFileW(path.c_str());
}

// Writes the new content into a temporary file beside final_path and moves it to final_path
// in one MoveFileExW: over the file there, or with no_replace only where nothing has that name.
// The temporary goes on any failure. fill writes the content, finish runs last on the open
// handle; the moved file gets attributes. Every failure is reported as operation on path. For
// the programs' own data files.
void ReplaceWith(const std::string& final_path, const char* operation, const std::string& path,
                 const std::function<void(HANDLE)>& fill, const std::function<void(HANDLE)>& finish,
                 DWORD attributes, bool sync, bool no_replace = false) {
  std::string folder, base;
  SplitPath(final_path, folder, base);
  BY_HANDLE_FILE_INFORMATION folder_info{};
  if (!FollowedDetails(WidePath(folder), folder_info)) ThrowLastError(operation, path);
  const std::string temp_name = TemporaryName();
  struct Release {
    const std::string& name;
    ~Release() { ReleaseTemporaryName(name); }
  } release{temp_name};
  const std::wstring temp = WidePath(JoinPath(folder, temp_name));
  Handle out(::CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED, nullptr));
  if (!out) ThrowLastError(operation, path);
  try {
    fill(out.get());
    finish(out.get());
    if (sync && !::FlushFileBuffers(out.get())) ThrowLastError(operation, path);
    if (!out.Close()) ThrowLastError(operation, path);
    if (!SetCopiedAttributes(temp, attributes)) ThrowLastError(operation, path);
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
    if (got == 0) {
      // Wine says a buffer is too small this way, where Windows gives the size needed.
      if (::GetLastError() != ERROR_MORE_DATA || resolved.size() >= 65536) return {};
      resolved.resize(resolved.size() * 2);
      continue;
    }
    if (got < resolved.size()) {
      resolved.resize(got);
      return resolved;
    }
    resolved.resize(got + 1);  // got is the size needed, its terminating zero included
  }
}

// ---- Below a root ----

// The relative path without leading, trailing or doubled separators, with "\\" between parts.
std::string Clean(std::string_view relative) {
  std::string clean;
  clean.reserve(relative.size());
  for (char c : relative) {
    if (IsSeparator(c)) {
      if (!clean.empty() && clean.back() != '\\') clean += '\\';
    } else {
      clean += c;
    }
  }
  if (!clean.empty() && clean.back() == '\\') clean.pop_back();
  return clean;
}

struct Split {
  std::string parent;  // "" for the root itself
  std::string name;
};

Split SplitRelative(std::string_view relative) {
  std::string clean = Clean(relative);
  const size_t at = clean.find_last_of('\\');
  if (at == std::string::npos) return {"", std::move(clean)};
  return {clean.substr(0, at), clean.substr(at + 1)};
}

constexpr int kLinkOnTheWay = ERROR_CANT_RESOLVE_FILENAME;

FsError LinkOnTheWay(const char* operation, const std::string& path) {
  return FsError(operation, path, "A link stands on the way, and links are never followed",
                 kLinkOnTheWay);
}

const Root::Impl& Checked(const Root& root, const char* operation, std::string_view relative) {
  const Root::Impl& impl = root.impl();
  if (!impl.open) throw FsError(operation, root.Join(relative), impl.refusal, impl.code);
  return impl;
}

// The full path of relative below the root, after checking that none of its folders from the
// root down to (and with last, including) the item itself is a link or a junction. Returns
// false when one is, when a part is missing, or when a part is "..".
bool NoLinkOnTheWay(const Root::Impl& impl, const std::string& relative, bool last,
                    std::string& full) {
  full = impl.real;
  size_t begin = 0;
  while (begin < relative.size()) {
    size_t end = relative.find('\\', begin);
    if (end == std::string::npos) end = relative.size();
    const std::string_view part = std::string_view(relative).substr(begin, end - begin);
    if (part == "..") return false;  // a ".." leads nowhere below a root
    full = JoinPath(full, part);
    if (end < relative.size() || last) {
      const DWORD attributes = ::GetFileAttributesW(WidePath(full).c_str());
      if (attributes == INVALID_FILE_ATTRIBUTES ||
          (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        return false;
      }
    }
    begin = end + 1;
  }
  return true;
}

Identity IdentityOfFolder(const std::string& path, const char* operation,
                          const std::string& shown) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!FollowedDetails(WidePath(path), info)) ThrowLastError(operation, shown);
  return IdentityOf(info);
}

// What is at a target, read without following a link: attributes, size, times, identity.
struct TargetState {
  bool exists = false;
  BY_HANDLE_FILE_INFORMATION info{};
  LARGE_INTEGER change_time{};
};

bool ReadTargetState(const std::wstring& path, TargetState& state) {
  state = TargetState{};
  Handle handle(::CreateFileW(
      path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!handle) {
    const DWORD code = ::GetLastError();
    if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) return true;
    ::SetLastError(code);
    return false;
  }
  state.exists = true;
  if (!::GetFileInformationByHandle(handle.get(), &state.info)) return false;
  FILE_BASIC_INFO basic{};
  if (::GetFileInformationByHandleEx(handle.get(), FileBasicInfo, &basic, sizeof basic)) {
    state.change_time = basic.ChangeTime;
  }
  return true;
}

bool SameState(const TargetState& a, const TargetState& b) {
  if (a.exists != b.exists) return false;
  if (!a.exists) return true;
  return a.info.dwFileAttributes == b.info.dwFileAttributes &&
         a.info.nFileSizeHigh == b.info.nFileSizeHigh &&
         a.info.nFileSizeLow == b.info.nFileSizeLow &&
         CompareFileTime(&a.info.ftLastWriteTime, &b.info.ftLastWriteTime) == 0 &&
         a.info.nFileIndexHigh == b.info.nFileIndexHigh &&
         a.info.nFileIndexLow == b.info.nFileIndexLow &&
         a.change_time.QuadPart == b.change_time.QuadPart;
}

// The medium of the volume that holds the folder at path, by its file system's name ("NTFS",
// "FAT32", "exFAT").
Medium VolumeMedium(const std::string& path) {
  wchar_t volume[MAX_PATH + 1] = {};
  wchar_t type[MAX_PATH + 1] = {};
  if (!::GetVolumePathNameW(WidePath(path).c_str(), volume, MAX_PATH) ||
      !::GetVolumeInformationW(volume, nullptr, 0, nullptr, nullptr, nullptr, type, MAX_PATH)) {
    return {};
  }
  return MediumOfType(Narrow(type));
}

FsError Appeared(const std::string& target) {
  return FsError("copy to", target, "A file has appeared there since the folders were compared",
                 ERROR_FILE_EXISTS);
}

}  // namespace

// ---- Root ----

Root::Root() : impl_(std::make_shared<Impl>()) {
  auto impl = std::const_pointer_cast<Impl>(impl_);
  impl->code = ERROR_PATH_NOT_FOUND;
  impl->refusal = windows::SystemMessage(ERROR_PATH_NOT_FOUND);
}
Root::~Root() = default;
Root::Root(const Root&) = default;
Root& Root::operator=(const Root&) = default;

Root Root::Open(const std::string& path) {
  auto impl = std::make_shared<Impl>();
  impl->path = path;
  try {
    try {
      impl->real = RealPath(path);
    } catch (const FsError&) {
      // Wine cannot name a long path's final form; the path as given leads to the same folder.
      if (!FolderIdentity(path)) throw;
      impl->real = path;
    }
    const std::optional<Identity> identity = FolderIdentity(impl->real);
    if (!identity)
      throw FsError("open folder", path, windows::SystemMessage(ERROR_DIRECTORY), ERROR_DIRECTORY);
    impl->identity = *identity;
    impl->open = true;
    impl->medium = VolumeMedium(impl->real);
  } catch (const FsError& e) {
    impl->refusal = e.reason();
    impl->code = e.code();
  } catch (...) {
    impl->refusal = windows::SystemMessage(ERROR_INVALID_NAME);
    impl->code = ERROR_INVALID_NAME;
  }
  Root root;
  root.impl_ = std::move(impl);
  return root;
}

const std::string& Root::path() const { return impl_->path; }
const std::string& Root::resolved() const { return impl_->real; }
bool Root::IsOpen() const { return impl_->open; }
const std::string& Root::refusal() const {
  static const std::string none;
  return IsOpen() ? none : impl_->refusal;
}
bool Root::refused() const { return false; }  // no file system here is refused
Identity Root::identity() const { return impl_->identity; }
const Medium& Root::medium() const { return impl_->medium; }

std::string Root::Join(std::string_view relative) const {
  std::string joined = impl_->path;
  while (!relative.empty() && IsSeparator(relative.front()) && !joined.empty() &&
         IsSeparator(joined.back())) {
    relative.remove_prefix(1);
  }
  if (!relative.empty() && !IsSeparator(relative.front()) && !joined.empty() &&
      !IsSeparator(joined.back())) {
    joined += kSeparator;
  }
  joined += relative;
  return joined;
}

void Root::CheckUnchanged() const {
  const Impl& impl = *impl_;
  if (!impl.open) return;
  const std::optional<Identity> now = FolderIdentity(impl.real);
  if (!now || *now != impl.identity) throw RootChanged(impl.path);
}

Listing Root::List(std::string_view relative, bool file_details) const {
  const Impl& impl = Checked(*this, "open folder", relative);
  const std::string shown = Join(relative);
  std::string path;
  if (!NoLinkOnTheWay(impl, Clean(relative), true, path)) {
    if (::GetFileAttributesW(WidePath(path).c_str()) == INVALID_FILE_ATTRIBUTES) {
      ThrowLastError("open folder", shown);
    }
    throw LinkOnTheWay("open folder", shown);
  }
  WIN32_FIND_DATAW data{};
  FindHandle find(::FindFirstFileExW(WidePath(JoinPath(path, "*")).c_str(), FindExInfoBasic, &data,
                                     FindExSearchNameMatch, nullptr, FIND_FIRST_EX_LARGE_FETCH));
  Listing listing;
  if (find.get() == INVALID_HANDLE_VALUE) {
    const DWORD code = ::GetLastError();
    // A drive's root has no "." entry: an empty one finds nothing at all.
    if (code == ERROR_FILE_NOT_FOUND && FolderExists(path)) {
      listing.identity = IdentityOfFolder(path, "open folder", shown);
      return listing;
    }
    throw SystemError("open folder", shown, static_cast<int>(code));
  }
  listing.identity = IdentityOfFolder(path, "open folder", shown);
  do {
    const wchar_t* wide_name = data.cFileName;
    if (wide_name[0] == L'.' &&
        (wide_name[1] == L'\0' || (wide_name[1] == L'.' && wide_name[2] == L'\0'))) {
      continue;
    }
    std::string name = Narrow(wide_name);
    if (IsLink(data)) continue;  // links and junctions are left alone
    const DWORD attributes = data.dwFileAttributes;
    // The copier's own leftovers are files whose names bear its seal.
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0 && IsOurTemporary(name)) {
      listing.stale_temporaries.push_back(std::move(name));
      continue;
    }
    Entry entry;
    entry.size = Join64(data.nFileSizeHigh, data.nFileSizeLow);
    entry.mtime = Seconds(data.ftLastWriteTime);
    entry.mtime_ns = Nanoseconds(data.ftLastWriteTime);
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
      entry.mtime_ns = 0;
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
    throw SystemError("list folder", shown, static_cast<int>(code));
  }
  return listing;
}

std::optional<Entry> Root::Look(std::string_view relative) const {
  const Impl& impl = Checked(*this, "read the details of", relative);
  const std::string clean = Clean(relative);
  std::string path;
  if (!NoLinkOnTheWay(impl, clean, false, path)) return std::nullopt;
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!::GetFileAttributesExW(WidePath(path).c_str(), GetFileExInfoStandard, &data)) {
    const DWORD code = ::GetLastError();
    if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) return std::nullopt;
    throw SystemError("read the details of", Join(relative), static_cast<int>(code));
  }
  if (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) return std::nullopt;
  Entry entry;
  entry.name = SplitRelative(clean).name;
  entry.size = Join64(data.nFileSizeHigh, data.nFileSizeLow);
  entry.mtime = Seconds(data.ftLastWriteTime);
  entry.mtime_ns = Nanoseconds(data.ftLastWriteTime);
  if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
    entry.kind = Kind::kFolder;
    BY_HANDLE_FILE_INFORMATION info{};
    entry.identity = FollowedDetails(WidePath(path), info) ? IdentityOf(info) : UnreadIdentity();
  } else if (IsFileAttributes(data.dwFileAttributes)) {
    entry.kind = Kind::kFile;
    entry.identity = UnreadIdentity();
  } else {
    return std::nullopt;
  }
  return entry;
}

Identity Root::CreateFolder(std::string_view relative) const {
  CheckUnchanged();
  const Impl& impl = Checked(*this, "create folder", relative);
  const std::string shown = Join(relative);
  const Split split = SplitRelative(relative);
  std::string parent;
  if (!NoLinkOnTheWay(impl, split.parent, true, parent)) {
    if (::GetFileAttributesW(WidePath(parent).c_str()) == INVALID_FILE_ATTRIBUTES) {
      ThrowLastError("create folder", shown);
    }
    throw LinkOnTheWay("create folder", shown);
  }
  if (split.name.empty()) throw SystemError("create folder", shown, ERROR_ALREADY_EXISTS);
  if (!::CreateDirectoryW(WidePath(JoinPath(parent, split.name)).c_str(), nullptr)) {
    ThrowLastError("create folder", shown);
  }
  return IdentityOfFolder(parent, "create folder", shown);
}

// ---- The fail-safe copy ----

namespace {

struct WindowsCopy final : StagedCopy::State {
  std::string folder_relative;
  std::string folder;  // the target's folder
  Identity folder_id;
  std::string final_path;
  TargetState before;
  std::wstring temp;  // the staged content, under its reserved name
  DWORD attributes = 0;
  std::string source_path;
  Handle in;                            // the source, open for reading while the content is written
  BY_HANDLE_FILE_INFORMATION opened{};  // the source as it was opened
  FILETIME source_written{};
  uint64_t source_size = 0;

  std::string temp_name;  // the temporary's own name, held while it is in use

  ~WindowsCopy() override {
    if (!temp.empty()) RemoveTemporary(temp);
    if (!temp_name.empty()) ReleaseTemporaryName(temp_name);
  }
};

WindowsCopy& Own(StagedCopy::State& state) { return static_cast<WindowsCopy&>(state); }
const WindowsCopy& Own(const StagedCopy::State& state) {
  return static_cast<const WindowsCopy&>(state);
}

// A target's state as an entry, for the decision's view to be compared with.
Entry EntryOf(const std::string& name, const TargetState& state) {
  Entry entry;
  entry.name = name;
  const BY_HANDLE_FILE_INFORMATION& info = state.info;
  entry.kind = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ? Kind::kFolder : Kind::kFile;
  entry.size = Join64(info.nFileSizeHigh, info.nFileSizeLow);
  entry.mtime = Seconds(info.ftLastWriteTime);
  entry.mtime_ns = Nanoseconds(info.ftLastWriteTime);
  entry.ctime_ns = (state.change_time.QuadPart - kTicksBefore1970) * 100;
  entry.identity = IdentityOf(info);
  return entry;
}

// Whether the source is still as it was read: its size and its last write.
bool SourceAsRead(const WindowsCopy& st) {
  WIN32_FILE_ATTRIBUTE_DATA now{};
  return ::GetFileAttributesExW(WidePath(st.source_path).c_str(), GetFileExInfoStandard, &now) &&
         Join64(now.nFileSizeHigh, now.nFileSizeLow) == st.source_size &&
         CompareFileTime(&now.ftLastWriteTime, &st.source_written) == 0;
}

}  // namespace

namespace copy_steps {

std::unique_ptr<StagedCopy::State> NewState() { return std::make_unique<WindowsCopy>(); }

void OpenSource(StagedCopy::State& state, std::string_view source_relative) {
  WindowsCopy& st = Own(state);
  const std::string& source = st.source;
  const Root::Impl& from_impl = Checked(st.from, "copy", source_relative);
  std::string source_path;
  if (!NoLinkOnTheWay(from_impl, Clean(source_relative), false, source_path)) {
    throw LinkOnTheWay("copy", source);
  }
  const DWORD source_attributes = ::GetFileAttributesW(WidePath(source_path).c_str());
  if (source_attributes != INVALID_FILE_ATTRIBUTES &&
      (source_attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    throw FsError("copy", source, "Not a file", ERROR_INVALID_PARAMETER);
  }
  // Writers are kept out while the content is read; readers and renames are not.
  Handle& in = st.in;
  in.Reset(::CreateFileW(WidePath(source_path).c_str(), GENERIC_READ,
                         FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                         FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
  if (!in) {
    const DWORD code = ::GetLastError();
    if (FolderExists(source_path)) throw FsError("copy", source, "Not a file", ERROR_ACCESS_DENIED);
    throw SystemError("copy", source, static_cast<int>(code));
  }
  BY_HANDLE_FILE_INFORMATION& from_info = st.opened;
  if (!::GetFileInformationByHandle(in.get(), &from_info)) ThrowLastError("copy", source);
  if (::GetFileType(in.get()) != FILE_TYPE_DISK ||
      (from_info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    throw FsError("copy", source, "Not a file", ERROR_INVALID_PARAMETER);
  }
  st.source_path = source_path;
  st.source_written = from_info.ftLastWriteTime;
  st.source_size = Join64(from_info.nFileSizeHigh, from_info.nFileSizeLow);
}

void OpenTarget(StagedCopy::State& state, std::string_view target_relative) {
  WindowsCopy& st = Own(state);
  const std::string& target = st.target;
  const Root::Impl& to_impl = Checked(st.to, "copy to", target_relative);
  const Split target_split = SplitRelative(target_relative);
  st.folder_relative = target_split.parent;
  if (!NoLinkOnTheWay(to_impl, target_split.parent, true, st.folder)) {
    if (::GetFileAttributesW(WidePath(st.folder).c_str()) == INVALID_FILE_ATTRIBUTES) {
      ThrowLastError("copy to", target);
    }
    throw LinkOnTheWay("copy to", target);
  }
  st.folder_id = IdentityOfFolder(st.folder, "copy to", target);
  st.final_path = JoinPath(st.folder, target_split.name);
  if (!ReadTargetState(WidePath(st.final_path), st.before)) ThrowLastError("copy to", target);
  if (st.before.exists) {
    st.found = EntryOf(target_split.name, st.before);
    const DWORD old = st.before.info.dwFileAttributes;
    if (old & FILE_ATTRIBUTE_REPARSE_POINT) {
      throw FsError("copy to", target, "The target is a link, which is left alone",
                    ERROR_INVALID_PARAMETER);
    }
    if (old & FILE_ATTRIBUTE_DIRECTORY) {
      throw FsError("copy to", target, "The target is a folder", ERROR_DIRECTORY);
    }
    if (!IsFileAttributes(old)) {
      throw FsError("copy to", target, "Not a file", ERROR_INVALID_PARAMETER);
    }
    if (st.mode == CopyMode::kNew) throw Appeared(target);
    if (old & FILE_ATTRIBUTE_READONLY) {
      throw FsError("copy to", target, "The file is read-only", ERROR_ACCESS_DENIED);
    }
  }
}

void WriteContent(StagedCopy::State& state, const std::function<bool()>& go_on) {
  WindowsCopy& st = Own(state);
  const std::string& source = st.source;
  const std::string& target = st.target;
  const BY_HANDLE_FILE_INFORMATION& from_info = st.opened;
  // Refused before a byte is written.
  if (st.source_size > st.to.medium().largest_file) {
    throw FsError("copy to", target, TooLarge(st.to.medium()), ERROR_FILE_TOO_LARGE);
  }
  st.temp_name = TemporaryName();
  st.temp = WidePath(JoinPath(st.folder, st.temp_name));
  Handle out(::CreateFileW(st.temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED, nullptr));
  if (!out) {
    st.temp.clear();
    ThrowLastError("copy to", target);
  }
  std::vector<char> buffer(kCopyBlock);
  uint64_t copied = 0;
  // Never past the size the source had when it was opened.
  while (copied < st.source_size) {
    if (copied % kPiece == 0 && go_on && !go_on()) throw CopyStopped{};
    const DWORD want = static_cast<DWORD>(std::min<uint64_t>(kCopyBlock, st.source_size - copied));
    DWORD got = 0;
    if (!::ReadFile(st.in.get(), buffer.data(), want, &got, nullptr)) {
      ThrowLastError("copy", source);
    }
    if (got == 0) break;
    WriteAll(out.get(), buffer.data(), got, "copy to", target);
    copied += got;
  }
  BY_HANDLE_FILE_INFORMATION after{};
  if (!::GetFileInformationByHandle(st.in.get(), &after)) ThrowLastError("copy", source);
  if (copied != st.source_size || Join64(after.nFileSizeHigh, after.nFileSizeLow) != copied ||
      CompareFileTime(&after.ftLastWriteTime, &from_info.ftLastWriteTime) != 0) {
    throw FsError("copy", source, "The file changed while it was copied", ERROR_SHARING_VIOLATION);
  }
  // After the last write, or the write would stamp its own time.
  if (!::SetFileTime(out.get(), nullptr, &from_info.ftLastAccessTime, &from_info.ftLastWriteTime)) {
    ThrowLastError("copy to", target);
  }
  if (!out.Close()) ThrowLastError("copy to", target);
  st.in.Reset();
  st.attributes = from_info.dwFileAttributes & kCopiedAttributes;
}

bool SourceKept(const StagedCopy::State& state) noexcept {
  try {
    return SourceAsRead(Own(state));
  } catch (...) {
    return false;
  }
}

}  // namespace copy_steps

Identity CommitCopy(StagedCopy& staged, bool source_checked) {
  if (!staged.state_) throw std::logic_error("CommitCopy of an empty StagedCopy");
  const std::unique_ptr<StagedCopy::State> state = std::move(staged.state_);
  WindowsCopy& st = Own(*state);
  const std::string& target = st.target;
  st.from.CheckUnchanged();
  st.to.CheckUnchanged();
  std::string folder;
  if (!NoLinkOnTheWay(st.to.impl(), st.folder_relative, true, folder) ||
      IdentityOfFolder(folder, "copy to", target) != st.folder_id) {
    throw FsError("copy to", target, "The folder was replaced while the copy was made",
                  ERROR_SHARING_VIOLATION);
  }
  if (!source_checked && !SourceAsRead(st)) {
    throw FsError("copy", st.source, "The file changed while it was copied",
                  ERROR_SHARING_VIOLATION);
  }
  if (!SetCopiedAttributes(st.temp, st.attributes)) ThrowLastError("copy to", target);
  // The target's last look, just before the new content takes its place.
  TargetState now;
  if (!ReadTargetState(WidePath(st.final_path), now)) ThrowLastError("copy to", target);
  if (!SameState(now, st.before)) {
    throw FsError("copy to", target,
                  "The target was changed while the new copy was made, so it is kept as it is",
                  ERROR_SHARING_VIOLATION);
  }
  // Without MOVEFILE_REPLACE_EXISTING the move fails where a name exists, in one step.
  const DWORD flags = st.mode == CopyMode::kNew ? 0 : MOVEFILE_REPLACE_EXISTING;
  if (!::MoveFileExW(st.temp.c_str(), WidePath(st.final_path).c_str(), flags)) {
    const DWORD code = ::GetLastError();
    if (code == ERROR_ALREADY_EXISTS || code == ERROR_FILE_EXISTS) throw Appeared(target);
    const std::string name = target.substr(target.find_last_of("\\/") + 1);
    if (code == ERROR_INVALID_NAME && MayBeRefused(name)) {
      throw FsError("copy to", target, NameRefusal(name), static_cast<int>(code));
    }
    throw SystemError("copy to", target, static_cast<int>(code));
  }
  st.temp.clear();
  return st.folder_id;
}

void RemoveStaleTemporary(const Root& root, std::string_view relative,
                          const std::string& name) noexcept {
  try {
    if (!root.IsOpen() || name.find_first_of("\\/") != std::string::npos) return;
    std::string folder;
    if (!NoLinkOnTheWay(root.impl(), Clean(relative), true, folder)) return;
    BY_HANDLE_FILE_INFORMATION info{};
    if (!FollowedDetails(WidePath(folder), info) || !IsOurTemporary(name) ||
        IsHeldTemporaryName(name)) {
      return;
    }
    RemoveTemporary(WidePath(JoinPath(folder, name)));
  } catch (...) {
  }
}

// ---- By path ----

Listing ListFolder(const std::string& path, bool file_details) {
  return Root::Open(path).List("", file_details);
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
  std::string source_folder, source_name, target_folder, target_name;
  SplitPath(source, source_folder, source_name);
  SplitPath(target, target_folder, target_name);
  const Root from = Root::Open(source_folder);
  const Root to = Root::Open(target_folder);
  try {
    CopyFile(from, source_name, to, target_name, mode);
  } catch (const FsError& e) {
    // Named by the paths as given.
    const bool on_source = e.path() == from.Join(source_name);
    throw FsError(e.operation(), on_source ? source : target, e.reason(), e.code());
  }
}

void RemoveFile(const std::string& path) {
  if (!::DeleteFileW(WidePath(path).c_str())) ThrowLastError("delete", path);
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
