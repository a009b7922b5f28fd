// File on POSIX: a plain descriptor, every write straight to the file system.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/file.h"
#include "platform/fs_error.h"

namespace kestrand {

File::~File() { Release(); }

File::File(File&& other) noexcept : path_(std::move(other.path_)), fd_(other.fd_) {
  other.fd_ = -1;
}

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    Release();
    path_ = std::move(other.path_);
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

File File::Open(const std::string& path, Mode mode) {
  // O_NONBLOCK: a FIFO at path must fail below, not wait here for its other end.
  int flags = O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
  switch (mode) {
    case Mode::kReadWrite:
      flags |= O_RDWR | O_CREAT;
      break;
    case Mode::kRead:
      flags |= O_RDONLY;
      break;
    case Mode::kAppend:
      flags |= O_RDWR | O_APPEND | O_CREAT;
      break;
    case Mode::kCreate:
      flags |= O_RDWR | O_CREAT | O_TRUNC;
      break;
  }
  int fd = ::open(path.c_str(), flags, 0666);
  if (fd < 0 && mode == Mode::kReadWrite && (errno == EACCES || errno == EROFS || errno == EPERM)) {
    // An existing file that may not be written can still be read; a missing one keeps the
    // reason why it could not be created.
    const int code = errno;
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0 && errno == ENOENT) errno = code;
  }
  if (fd < 0) throw SystemError("open", path, errno);
  // A folder or a FIFO is no data file (a device is let through: writes to /dev/full fail).
  struct stat st {};
  if (::fstat(fd, &st) == 0 && (S_ISDIR(st.st_mode) || S_ISFIFO(st.st_mode))) {
    ::close(fd);
    if (S_ISDIR(st.st_mode)) throw SystemError("open", path, EISDIR);
    throw FsError("open", path, "Not a file", EINVAL);
  }
  ::fcntl(fd, F_SETFL, flags & O_APPEND);
  File file;
  file.path_ = path;
  file.fd_ = fd;
  return file;
}

bool File::IsOpen() const { return fd_ >= 0; }

size_t File::ReadAt(uint64_t offset, void* buffer, size_t size) const {
  if (fd_ < 0) throw SystemError("read", path_, EBADF);
  size_t done = 0;
  while (done < size) {
    const ssize_t got = ::pread(fd_, static_cast<char*>(buffer) + done, size - done,
                                static_cast<off_t>(offset + done));
    if (got < 0) {
      if (errno == EINTR) continue;
      throw SystemError("read", path_, errno);
    }
    if (got == 0) break;
    done += static_cast<size_t>(got);
  }
  return done;
}

void File::WriteAt(uint64_t offset, std::string_view data) {
  if (fd_ < 0) throw SystemError("write", path_, EBADF);
  size_t done = 0;
  while (done < data.size()) {
    const ssize_t put =
        ::pwrite(fd_, data.data() + done, data.size() - done, static_cast<off_t>(offset + done));
    if (put < 0) {
      if (errno == EINTR) continue;
      throw SystemError("write", path_, errno);
    }
    done += static_cast<size_t>(put);
  }
}

void File::Append(std::string_view data) {
  if (fd_ < 0) throw SystemError("write", path_, EBADF);
  // Without O_APPEND the descriptor's offset is wherever the last Append left it (pread and
  // pwrite never move it): go to the end first. The end is also where a failed write is cut.
  const off_t end = ::lseek(fd_, 0, SEEK_END);
  if (end < 0) throw SystemError("write", path_, errno);
  size_t done = 0;
  while (done < data.size()) {
    const ssize_t put = ::write(fd_, data.data() + done, data.size() - done);
    if (put < 0) {
      if (errno == EINTR) continue;
      const int code = errno;
      if (done > 0 && ::ftruncate(fd_, end) != 0) {
        throw FsError("write", path_,
                      std::string(std::strerror(code)) +
                          "; the part written could not be taken "
                          "back: " +
                          std::strerror(errno),
                      code);
      }
      throw SystemError("write", path_, code);
    }
    done += static_cast<size_t>(put);
  }
}

uint64_t File::Size() const {
  struct stat st {};
  if (fd_ < 0) throw SystemError("read", path_, EBADF);
  if (::fstat(fd_, &st) != 0) throw SystemError("read", path_, errno);
  return static_cast<uint64_t>(st.st_size);
}

void File::Flush() {
  if (fd_ < 0) throw SystemError("write", path_, EBADF);
  // Writes go straight to the file system; this makes the system write them to the disk.
  if (::fsync(fd_) != 0) throw SystemError("write", path_, errno);
}

void File::Close() {
  if (const int code = Release(); code != 0) throw SystemError("close", path_, code);
}

int File::Release() noexcept {
  if (fd_ < 0) return 0;
  // Never retried: the descriptor is gone whatever close says (an EINTR included).
  const int code = ::close(fd_) == 0 ? 0 : errno;
  fd_ = -1;
  return code;
}

}  // namespace kestrand
