// File on Windows: a Win32 file handle, every write straight to the file system. Files are
// shared with the other programs of the suite without locking, as on POSIX: every handle lets
// others read, write, rename and delete.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <algorithm>

#include "platform/file.h"
#include "platform/fs_error.h"
#include "platform/windows_text.h"

namespace kestrand {
namespace {

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
constexpr size_t kBlock = size_t{1} << 30;  // ReadFile and WriteFile take 32-bit sizes

[[noreturn]] void ThrowLastError(const char* operation, const std::string& path) {
  const DWORD code = ::GetLastError();
  throw SystemError(operation, path, static_cast<int>(code));
}

HANDLE AsHandle(void* handle) { return handle == nullptr ? INVALID_HANDLE_VALUE : handle; }

OVERLAPPED At(uint64_t offset) {
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(offset & 0xFFFFFFFFu);
  at.OffsetHigh = static_cast<DWORD>(offset >> 32);
  return at;
}

HANDLE OpenHandle(const std::wstring& path, DWORD access, DWORD disposition) {
  return ::CreateFileW(path.c_str(), access, kShareAll, nullptr, disposition, FILE_ATTRIBUTE_NORMAL,
                       nullptr);
}

}  // namespace

File::~File() { Release(); }

File::File(File&& other) noexcept : path_(std::move(other.path_)), handle_(other.handle_) {
  other.handle_ = nullptr;
}

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    Release();
    path_ = std::move(other.path_);
    handle_ = other.handle_;
    other.handle_ = nullptr;
  }
  return *this;
}

File File::Open(const std::string& path, Mode mode) {
  const std::wstring wide = windows::WidePath(path);
  const DWORD attributes = ::GetFileAttributesW(wide.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    throw FsError("open", path, "The path is a folder", ERROR_ACCESS_DENIED);
  }
  HANDLE handle = INVALID_HANDLE_VALUE;
  switch (mode) {
    case Mode::kReadWrite:
      handle = OpenHandle(wide, GENERIC_READ | GENERIC_WRITE, OPEN_ALWAYS);
      if (handle == INVALID_HANDLE_VALUE && ::GetLastError() == ERROR_ACCESS_DENIED) {
        // An existing file that may not be written can still be read.
        handle = OpenHandle(wide, GENERIC_READ, OPEN_EXISTING);
      }
      break;
    case Mode::kRead:
      handle = OpenHandle(wide, GENERIC_READ, OPEN_EXISTING);
      break;
    case Mode::kAppend:
      // Appends are written at the end (Append); write access also lets a failed one be cut off.
      handle = OpenHandle(wide, GENERIC_READ | GENERIC_WRITE, OPEN_ALWAYS);
      break;
    case Mode::kCreate:
      // Emptied here rather than with CREATE_ALWAYS, which refuses a hidden or system file.
      handle = OpenHandle(wide, GENERIC_READ | GENERIC_WRITE, OPEN_ALWAYS);
      if (handle != INVALID_HANDLE_VALUE && !::SetEndOfFile(handle)) {
        const DWORD code = ::GetLastError();
        ::CloseHandle(handle);
        throw SystemError("open", path, static_cast<int>(code));
      }
      break;
  }
  if (handle == INVALID_HANDLE_VALUE) ThrowLastError("open", path);
  // A pipe is no data file (a device is let through, as on POSIX).
  if (::GetFileType(handle) == FILE_TYPE_PIPE) {
    ::CloseHandle(handle);
    throw FsError("open", path, "Not a file", ERROR_INVALID_PARAMETER);
  }
  File file;
  file.path_ = path;
  file.handle_ = handle;
  return file;
}

bool File::IsOpen() const { return handle_ != nullptr; }

size_t File::ReadAt(uint64_t offset, void* buffer, size_t size) const {
  if (handle_ == nullptr) throw SystemError("read", path_, ERROR_INVALID_HANDLE);
  size_t done = 0;
  while (done < size) {
    OVERLAPPED at = At(offset + done);
    DWORD got = 0;
    const DWORD chunk = static_cast<DWORD>(std::min(size - done, kBlock));
    if (!::ReadFile(AsHandle(handle_), static_cast<char*>(buffer) + done, chunk, &got, &at)) {
      if (::GetLastError() == ERROR_HANDLE_EOF) break;
      ThrowLastError("read", path_);
    }
    if (got == 0) break;
    done += got;
  }
  return done;
}

void File::WriteAt(uint64_t offset, std::string_view data) {
  if (handle_ == nullptr) throw SystemError("write", path_, ERROR_INVALID_HANDLE);
  size_t done = 0;
  while (done < data.size()) {
    OVERLAPPED at = At(offset + done);
    DWORD put = 0;
    const DWORD chunk = static_cast<DWORD>(std::min(data.size() - done, kBlock));
    if (!::WriteFile(AsHandle(handle_), data.data() + done, chunk, &put, &at)) {
      ThrowLastError("write", path_);
    }
    done += put;
  }
}

void File::Append(std::string_view data) {
  if (handle_ == nullptr) throw SystemError("write", path_, ERROR_INVALID_HANDLE);
  LARGE_INTEGER end{};
  if (!::GetFileSizeEx(AsHandle(handle_), &end)) ThrowLastError("write", path_);
  size_t done = 0;
  while (done < data.size()) {
    // An offset of all ones writes at the end of the file, whatever the handle's access.
    OVERLAPPED at{};
    at.Offset = 0xFFFFFFFFu;
    at.OffsetHigh = 0xFFFFFFFFu;
    DWORD put = 0;
    const DWORD chunk = static_cast<DWORD>(std::min(data.size() - done, kBlock));
    if (!::WriteFile(AsHandle(handle_), data.data() + done, chunk, &put, &at)) {
      const DWORD code = ::GetLastError();
      // What went out of data is cut off again: the file ends where it ended before.
      FILE_END_OF_FILE_INFO cut{};
      cut.EndOfFile = end;
      if (done + put > 0 &&
          !::SetFileInformationByHandle(AsHandle(handle_), FileEndOfFileInfo, &cut, sizeof cut)) {
        const DWORD cut_code = ::GetLastError();
        throw FsError(
            "write", path_,
            windows::SystemMessage(code) +
                "; the part written could not be taken back: " + windows::SystemMessage(cut_code),
            static_cast<int>(code));
      }
      throw SystemError("write", path_, static_cast<int>(code));
    }
    done += put;
  }
}

uint64_t File::Size() const {
  if (handle_ == nullptr) throw SystemError("read", path_, ERROR_INVALID_HANDLE);
  LARGE_INTEGER size{};
  if (!::GetFileSizeEx(AsHandle(handle_), &size)) ThrowLastError("read", path_);
  return static_cast<uint64_t>(size.QuadPart);
}

void File::Flush() {
  if (handle_ == nullptr) throw SystemError("write", path_, ERROR_INVALID_HANDLE);
  // Writes go straight to the file system; this makes the system write them to the disk.
  if (!::FlushFileBuffers(AsHandle(handle_))) ThrowLastError("write", path_);
}

void File::Close() {
  if (const int code = Release(); code != 0) throw SystemError("close", path_, code);
}

int File::Release() noexcept {
  if (handle_ == nullptr) return 0;
  const int code = ::CloseHandle(AsHandle(handle_)) ? 0 : static_cast<int>(::GetLastError());
  handle_ = nullptr;
  return code;
}

}  // namespace kestrand
