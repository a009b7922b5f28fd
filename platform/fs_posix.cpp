// The file-system service on POSIX (Linux): openat/readdir/fstatat listings, and the fail-safe
// copy through an unnamed temporary file, the kernel's copy calls and one rename.
#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "platform/fs.h"
#include "platform/fs_error.h"

namespace kestrand::fs {
namespace {

constexpr std::string_view kTempPrefix = ".kestrand-";
constexpr std::string_view kTempSuffix = ".tmp";
constexpr size_t kTempHashDigits = 16;

// The reserved name of the copier's temporary file for the target name base. It is fixed per
// target, so a leftover of an interrupted copy is replaced by the next copy to that target.
std::string TemporaryName(std::string_view base) {
  uint64_t hash = 1469598103934665603ull;  // FNV-1a
  for (unsigned char c : base) hash = (hash ^ c) * 1099511628211ull;
  char digits[kTempHashDigits + 1];
  std::snprintf(digits, sizeof digits, "%016llx", static_cast<unsigned long long>(hash));
  return std::string(kTempPrefix) + digits + std::string(kTempSuffix);
}

bool IsTemporaryName(std::string_view name) {
  if (name.size() != kTempPrefix.size() + kTempHashDigits + kTempSuffix.size()) return false;
  if (name.substr(0, kTempPrefix.size()) != kTempPrefix) return false;
  if (name.substr(name.size() - kTempSuffix.size()) != kTempSuffix) return false;
  for (char c : name.substr(kTempPrefix.size(), kTempHashDigits)) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

void SplitPath(const std::string& path, std::string& folder, std::string& base) {
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) {
    folder = ".";
    base = path;
  } else {
    folder = slash == 0 ? "/" : path.substr(0, slash);
    base = path.substr(slash + 1);
  }
}

class Descriptor {
 public:
  explicit Descriptor(int fd = -1) : fd_(fd) {}
  ~Descriptor() { Reset(); }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }
  void Reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }
  // Closes and reports the close's own error (0 when fine).
  int Close() {
    const int result = fd_ >= 0 ? ::close(fd_) : 0;
    fd_ = -1;
    return result == 0 ? 0 : errno;
  }

 private:
  int fd_;
};

struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};

int64_t Seconds(const struct stat& st) { return static_cast<int64_t>(st.st_mtim.tv_sec); }

// Copies the bytes of in to out: a reflink where the file system has one, else the kernel's
// copy_file_range, else read and write. Returns the number of bytes copied.
uint64_t CopyBytes(int in, int out, const std::string& source, const std::string& target) {
  if (::ioctl(out, FICLONE, in) == 0) {
    struct stat st {};
    if (::fstat(out, &st) != 0) throw SystemError("copy to", target, errno);
    return static_cast<uint64_t>(st.st_size);
  }
  uint64_t total = 0;
  bool kernel_copy = true;
  for (;;) {
    if (kernel_copy) {
      const ssize_t got = ::copy_file_range(in, nullptr, out, nullptr, size_t{1} << 30, 0);
      if (got > 0) {
        total += static_cast<uint64_t>(got);
        continue;
      }
      if (got == 0) return total;
      if (errno == EINTR) continue;
      if (total == 0 && (errno == EXDEV || errno == EINVAL || errno == ENOSYS ||
                         errno == EOPNOTSUPP || errno == EBADF || errno == EPERM)) {
        kernel_copy = false;
        continue;
      }
      const int code = errno;
      throw SystemError("copy to", target, code);
    }
    std::vector<char> buffer(size_t{1} << 20);
    for (;;) {
      const ssize_t got = ::read(in, buffer.data(), buffer.size());
      if (got < 0) {
        if (errno == EINTR) continue;
        throw SystemError("read", source, errno);
      }
      if (got == 0) return total;
      size_t done = 0;
      while (done < static_cast<size_t>(got)) {
        const ssize_t put = ::write(out, buffer.data() + done, static_cast<size_t>(got) - done);
        if (put < 0) {
          if (errno == EINTR) continue;
          throw SystemError("copy to", target, errno);
        }
        done += static_cast<size_t>(put);
      }
      total += static_cast<uint64_t>(got);
    }
  }
}

// Creates the temporary file for base in the folder dir_fd: unnamed where the file system can
// (O_TMPFILE), else under its reserved name. named tells which.
int OpenTemporary(int dir_fd, const std::string& temp_name, const std::string& operation,
                  const std::string& path, bool& named) {
  ::unlinkat(dir_fd, temp_name.c_str(), 0);  // a leftover of an interrupted copy
  int fd = ::openat(dir_fd, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
  if (fd >= 0) {
    named = false;
    return fd;
  }
  if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL && errno != ENOENT) {
    throw SystemError(operation, path, errno);
  }
  fd = ::openat(dir_fd, temp_name.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0600);
  if (fd < 0) throw SystemError(operation, path, errno);
  named = true;
  return fd;
}

// Gives the unnamed temporary file fd the reserved name.
void NameTemporary(int fd, int dir_fd, const std::string& temp_name, const std::string& operation,
                   const std::string& path) {
  const std::string proc = "/proc/self/fd/" + std::to_string(fd);
  if (::linkat(AT_FDCWD, proc.c_str(), dir_fd, temp_name.c_str(), AT_SYMLINK_FOLLOW) == 0) return;
  const int first = errno;
  if (::linkat(fd, "", dir_fd, temp_name.c_str(), AT_EMPTY_PATH) == 0) return;
  throw SystemError(operation, path, first);
}

// Writes content to a temporary file in folder and renames it over folder/base; with
// no_replace, gives it the name base only where nothing has that name. Every failure is
// reported as operation on path.
void ReplaceWith(const std::string& folder, const std::string& base, const std::string& operation,
                 const std::string& path, const std::function<uint64_t(int)>& fill,
                 const std::function<void(int)>& finish, bool sync, bool no_replace = false) {
  Descriptor dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() < 0) throw SystemError(operation, path, errno);
  const std::string temp_name = TemporaryName(base);
  bool named = false;
  Descriptor out(OpenTemporary(dir.get(), temp_name, operation, path, named));
  bool linked = named;
  try {
    fill(out.get());
    finish(out.get());
    if (sync && ::fsync(out.get()) != 0) throw SystemError(operation, path, errno);
    if (no_replace && !named) {
      // An unnamed file gets its final name in one step, which fails where a name exists.
      NameTemporary(out.get(), dir.get(), base, operation, path);
      if (const int code = out.Close(); code != 0) {
        ::unlinkat(dir.get(), base.c_str(), 0);
        throw SystemError(operation, path, code);
      }
      return;
    }
    if (!named) NameTemporary(out.get(), dir.get(), temp_name, operation, path);
    linked = true;
    if (const int code = out.Close(); code != 0) throw SystemError(operation, path, code);
    if (no_replace) {
      if (::renameat2(dir.get(), temp_name.c_str(), dir.get(), base.c_str(), RENAME_NOREPLACE) !=
          0) {
        if (errno != EINVAL && errno != ENOSYS) throw SystemError(operation, path, errno);
        if (::linkat(dir.get(), temp_name.c_str(), dir.get(), base.c_str(), 0) != 0) {
          throw SystemError(operation, path, errno);
        }
        ::unlinkat(dir.get(), temp_name.c_str(), 0);
      }
    } else if (::renameat(dir.get(), temp_name.c_str(), dir.get(), base.c_str()) != 0) {
      throw SystemError(operation, path, errno);
    }
  } catch (...) {
    out.Reset();
    if (linked) ::unlinkat(dir.get(), temp_name.c_str(), 0);
    throw;
  }
  if (sync) ::fsync(dir.get());
}

}  // namespace

Listing ListFolder(const std::string& path, bool file_details) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) throw SystemError("open folder", path, errno);
  std::unique_ptr<DIR, DirCloser> dir(::fdopendir(fd));
  if (!dir) {
    const int code = errno;
    ::close(fd);
    throw SystemError("open folder", path, code);
  }
  Listing listing;
  for (;;) {
    errno = 0;
    const dirent* item = ::readdir(dir.get());
    if (item == nullptr) {
      if (errno != 0) throw SystemError("list folder", path, errno);
      break;
    }
    const char* name = item->d_name;
    if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) continue;
    if (IsTemporaryName(name)) {
      listing.stale_temporaries.emplace_back(name);
      continue;
    }
    bool is_link = item->d_type == DT_LNK;
    if (item->d_type == DT_REG && !file_details) {
      Entry entry;
      entry.name = name;
      listing.files.push_back(std::move(entry));
      continue;
    }
    struct stat st {};
    if (item->d_type == DT_UNKNOWN) {
      if (::fstatat(fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) continue;  // gone since the folder was read
        throw SystemError("list folder", path, errno);
      }
      is_link = S_ISLNK(st.st_mode);
      if (!is_link && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) continue;
    } else if (item->d_type != DT_REG && item->d_type != DT_DIR && !is_link) {
      continue;  // FIFOs, sockets, devices: never opened
    }
    if ((item->d_type != DT_UNKNOWN || is_link) && ::fstatat(fd, name, &st, 0) != 0) {
      // A dangling link, a link loop or a link into a folder that may not be searched: not
      // there, like an item that is gone since the folder was read.
      if (is_link || errno == ENOENT) continue;
      throw SystemError("list folder", path, errno);
    }
    Entry entry;
    entry.name = name;
    entry.is_link = is_link;
    entry.size = static_cast<uint64_t>(st.st_size);
    entry.mtime = Seconds(st);
    entry.identity = {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
    if (S_ISREG(st.st_mode)) {
      entry.kind = Kind::kFile;
      listing.files.push_back(std::move(entry));
    } else if (S_ISDIR(st.st_mode)) {
      entry.kind = Kind::kFolder;
      listing.folders.push_back(std::move(entry));
    }
  }
  return listing;
}

bool FolderExists(const std::string& path) noexcept {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool FileExists(const std::string& path) noexcept {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

FileInfo GetFileInfo(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) throw SystemError("read the details of", path, errno);
  if (!S_ISREG(st.st_mode)) throw FsError("read the details of", path, "Not a file", EINVAL);
  return {static_cast<uint64_t>(st.st_size), Seconds(st)};
}

std::optional<Identity> FolderIdentity(const std::string& path) noexcept {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return std::nullopt;
  return Identity{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
}

std::string RealPath(const std::string& path) {
  std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr),
                                                       &std::free);
  if (!resolved) throw SystemError("resolve", path, errno);
  return resolved.get();
}

void CreateFolder(const std::string& path) {
  if (::mkdir(path.c_str(), 0777) != 0) throw SystemError("create folder", path, errno);
}

void CopyFile(const std::string& source, const std::string& target, CopyMode mode) {
  // The source is looked at before it is opened, so that a FIFO or a device is never opened (a
  // FIFO would block, a device may act on being opened); the opened file is checked again.
  struct stat from {};
  if (::stat(source.c_str(), &from) != 0) throw SystemError("copy", source, errno);
  if (S_ISDIR(from.st_mode)) throw SystemError("copy", source, EISDIR);
  if (!S_ISREG(from.st_mode)) throw FsError("copy", source, "Not a file", EINVAL);
  Descriptor in(::open(source.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (in.get() < 0) throw SystemError("copy", source, errno);
  if (::fstat(in.get(), &from) != 0) throw SystemError("copy", source, errno);
  if (!S_ISREG(from.st_mode)) throw FsError("copy", source, "Not a file", EINVAL);
  ::fcntl(in.get(), F_SETFL, 0);

  // Where the new content goes: the target itself, or the file that a link at it leads to.
  std::string final_path = target;
  struct stat old {};
  bool replacing = false;
  if (::lstat(target.c_str(), &old) == 0) {
    if (S_ISLNK(old.st_mode)) {
      // A dangling link or a link loop: left alone.
      if (::stat(target.c_str(), &old) != 0) throw SystemError("copy to", target, errno);
      if (S_ISREG(old.st_mode)) final_path = RealPath(target);
    }
    if (S_ISDIR(old.st_mode)) throw SystemError("copy to", target, EISDIR);
    if (!S_ISREG(old.st_mode)) throw FsError("copy to", target, "Not a file", EINVAL);
    if (mode == CopyMode::kNew) {
      throw FsError("copy to", target, "A file has appeared there since the folders were compared",
                    EEXIST);
    }
    // A file without any write bit is read-only, also for root.
    if ((old.st_mode & 0222) == 0) {
      throw FsError("copy to", target, "The file is read-only", EACCES);
    }
    if (::geteuid() != 0 && ::access(final_path.c_str(), W_OK) != 0) {
      throw SystemError("copy to", target, errno);
    }
    replacing = true;
  } else if (errno != ENOENT) {
    throw SystemError("copy to", target, errno);
  }

  std::string folder, base;
  SplitPath(final_path, folder, base);
  ReplaceWith(
      folder, base, "copy to", target,
      [&](int out) {
        const uint64_t copied = CopyBytes(in.get(), out, source, target);
        struct stat after {};
        if (::fstat(in.get(), &after) != 0) throw SystemError("read", source, errno);
        if (copied != static_cast<uint64_t>(from.st_size) || after.st_size != from.st_size ||
            after.st_mtim.tv_sec != from.st_mtim.tv_sec ||
            after.st_mtim.tv_nsec != from.st_mtim.tv_nsec) {
          throw FsError("copy", source, "The file changed while it was copied", EAGAIN);
        }
        return copied;
      },
      [&](int out) {
        // The owner first: changing it clears the set-user-ID and set-group-ID bits.
        if (replacing) (void)!::fchown(out, old.st_uid, old.st_gid);  // where the process may
        if (::fchmod(out, from.st_mode & 07777) != 0) throw SystemError("copy to", target, errno);
        const struct timespec times[2] = {from.st_atim, from.st_mtim};
        if (::futimens(out, times) != 0) throw SystemError("copy to", target, errno);
      },
      false, mode == CopyMode::kNew);
}

void RemoveFile(const std::string& path) {
  if (::unlink(path.c_str()) != 0) throw SystemError("delete", path, errno);
}

void RemoveStaleTemporary(const std::string& folder, const std::string& name) noexcept {
  if (!IsTemporaryName(name)) return;
  const std::string path = folder + "/" + name;
  ::unlink(path.c_str());
}

void WriteFileReplacing(const std::string& path, std::string_view content) {
  std::string final_path = path;
  struct stat old {};
  mode_t mode = 0666 & ~[] {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return mask;
  }();
  if (::stat(path.c_str(), &old) == 0) {
    if (S_ISDIR(old.st_mode)) throw SystemError("write", path, EISDIR);
    if (!S_ISREG(old.st_mode)) throw FsError("write", path, "Not a file", EINVAL);
    // A file without any write bit is read-only, also for root, as a copy target is.
    if ((old.st_mode & 0222) == 0) throw FsError("write", path, "The file is read-only", EACCES);
    final_path = RealPath(path);
    mode = old.st_mode & 07777;
  }
  std::string folder, base;
  SplitPath(final_path, folder, base);
  ReplaceWith(
      folder, base, "write", path,
      [&](int out) {
        size_t done = 0;
        while (done < content.size()) {
          const ssize_t put = ::write(out, content.data() + done, content.size() - done);
          if (put < 0) {
            if (errno == EINTR) continue;
            throw SystemError("write", path, errno);
          }
          done += static_cast<size_t>(put);
        }
        return static_cast<uint64_t>(done);
      },
      [&](int out) {
        if (::fchmod(out, mode) != 0) throw SystemError("write", path, errno);
      },
      true);
}

std::string ProgramFolder() {
  std::string buffer(PATH_MAX, '\0');
  const ssize_t got = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
  if (got <= 0) throw SystemError("find the program folder", "/proc/self/exe", errno);
  buffer.resize(static_cast<size_t>(got));
  const size_t slash = buffer.find_last_of('/');
  return slash == 0 ? "/" : buffer.substr(0, slash);
}

}  // namespace kestrand::fs
