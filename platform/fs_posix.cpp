// The file-system service on POSIX (Linux). Below a root every path is opened with openat2 and
// RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS from the root's own descriptor, so that neither a link
// nor a ".." leads out of it; the fail-safe copy writes an unnamed temporary file (O_TMPFILE)
// in the target's folder and puts it in place with one link or rename.
#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <linux/magic.h>
#include <linux/openat2.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <sstream>
#include <vector>

#include "platform/copy_steps.h"
#include "platform/fs.h"
#include "platform/fs_error.h"
#include "platform/medium.h"
#include "platform/temporary_name.h"

namespace kestrand::fs {
namespace {

// A folder below a root, opened (O_PATH) to make copies in, and its identity.
struct HeldFolder {
  int fd = -1;
  Identity identity;
  HeldFolder() = default;
  HeldFolder(const HeldFolder&) = delete;
  HeldFolder& operator=(const HeldFolder&) = delete;
  ~HeldFolder() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

struct Root::Impl {
  std::string path;  // as given
  std::string real;  // resolved when opened
  int fd = -1;       // O_PATH descriptor of the folder
  Identity identity;
  std::string refusal;   // why it is not walked (missing, or a pseudo file system)
  int code = 0;          // errno of the failed open
  bool refused = false;  // open, but never walked
  Medium medium;         // of the folder itself

  // What copies found out about the file systems below the root (a root opened again learns
  // afresh: a device number may be another medium's by then), by device: Trait bits.
  mutable std::mutex traits_mutex;
  mutable std::vector<std::pair<dev_t, unsigned>> traits;  // guarded by traits_mutex

  // The folders that copies were last staged into, by their path below the root, shared by the
  // copies staged into each (the commit of each reaches its folder again from the root and
  // compares the identity; a folder found replaced, or a copy into it that fails, is forgotten).
  // The last few only, so that a folder the walk has left is not held for long.
  static constexpr size_t kHeldFolders = 8;
  mutable std::mutex folders_mutex;
  mutable std::vector<std::pair<std::string, std::shared_ptr<const HeldFolder>>>
      folders;  // guarded by folders_mutex, the most recent last

  ~Impl() {
    if (fd >= 0) ::close(fd);
  }
};

namespace {

class Descriptor {
 public:
  explicit Descriptor(int fd = -1) : fd_(fd) {}
  ~Descriptor() { Reset(); }
  Descriptor(Descriptor&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  Descriptor& operator=(Descriptor&& other) noexcept {
    if (this != &other) Reset(other.Release());
    return *this;
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }
  // Gives the descriptor up without closing it.
  int Release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }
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

Identity IdentityOf(const struct stat& st) {
  return {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
}

int64_t Nanoseconds(const struct timespec& t) {
  return static_cast<int64_t>(t.tv_sec) * 1'000'000'000 + static_cast<int64_t>(t.tv_nsec);
}

// The kind and details of a listed or looked-at item from its status (a link is a file).
void SetDetails(Entry& entry, const struct stat& st) {
  entry.kind = S_ISDIR(st.st_mode) ? Kind::kFolder : Kind::kFile;
  entry.is_link = S_ISLNK(st.st_mode);
  entry.size = static_cast<uint64_t>(st.st_size);
  entry.mtime = Seconds(st);
  entry.mtime_ns = Nanoseconds(st.st_mtim);
  entry.ctime_ns = Nanoseconds(st.st_ctim);
  entry.identity = IdentityOf(st);
}

// A file, a link or a folder as an entry of that name.
Entry EntryOf(std::string name, const struct stat& st) {
  Entry entry;
  entry.name = std::move(name);
  SetDetails(entry, st);
  return entry;
}

// ---- Pseudo file systems and media ----

// The type of the mount that holds fd, as /proc/self/mountinfo gives it ("ext4", "fuse.sshfs"),
// or "" when it cannot be told.
std::string MountType(int fd) {
  struct statx sx {};
  if (::statx(fd, "", AT_EMPTY_PATH, STATX_MNT_ID, &sx) != 0 || !(sx.stx_mask & STATX_MNT_ID)) {
    return {};
  }
  std::ifstream mounts("/proc/self/mountinfo");
  std::string line;
  while (std::getline(mounts, line)) {
    std::istringstream fields(line);
    uint64_t id = 0;
    if (!(fields >> id) || id != sx.stx_mnt_id) continue;
    const size_t dash = line.find(" - ");
    if (dash == std::string::npos) return {};
    std::istringstream rest(line.substr(dash + 3));
    std::string type;
    rest >> type;
    return type;
  }
  return {};
}

// The name of the file system whose mount holds fd when its files have no real size (the
// kernel's own views: their files read endlessly or report sizes of 0 or 4096), else "".
std::string PseudoFileSystem(int fd) {
  struct statfs st {};
  if (::fstatfs(fd, &st) != 0) return {};
  switch (static_cast<unsigned long>(st.f_type)) {
    case PROC_SUPER_MAGIC:
      return "proc";
    case SYSFS_MAGIC:
      return "sysfs";
    case DEBUGFS_MAGIC:
      return "debugfs";
    case TRACEFS_MAGIC:
      return "tracefs";
    case CGROUP_SUPER_MAGIC:
      return "cgroup";
    case CGROUP2_SUPER_MAGIC:
      return "cgroup2";
    case SECURITYFS_MAGIC:
      return "securityfs";
    case DEVPTS_SUPER_MAGIC:
      return "devpts";
    case BPF_FS_MAGIC:
      return "bpf";
    case PSTOREFS_MAGIC:
      return "pstore";
    case EFIVARFS_MAGIC:
      return "efivarfs";
    case SELINUX_MAGIC:
      return "selinuxfs";
    case SMACK_MAGIC:
      return "smackfs";
    case BINFMTFS_MAGIC:
      return "binfmt_misc";
    case NSFS_MAGIC:
      return "nsfs";
    case RDTGROUP_SUPER_MAGIC:
      return "resctrl";
    case 0x62656570:
      return "configfs";
    case 0x65735543:
      return "fusectl";
    case TMPFS_MAGIC:
    case RAMFS_MAGIC:
      break;  // devtmpfs shows as one of these: its mount says which
    default:
      return {};
  }
  const std::string type = MountType(fd);
  return type == "devtmpfs" ? type : std::string();
}

// The medium that holds fd: the FAT family is known by its kernel driver or, through FUSE, by
// the type of its mount ("fuse.fusefat").
Medium MediumOf(int fd) {
  struct statfs st {};
  if (::fstatfs(fd, &st) != 0) return {};
  switch (static_cast<unsigned long>(st.f_type)) {
    case MSDOS_SUPER_MAGIC:
    case 0x2011bab0:  // exFAT
      return MediumOfType(MountType(fd));
    case 0x65735546: {  // FUSE
      Medium medium = MediumOfType(MountType(fd));
      medium.fuse = true;
      return medium;
    }
    default:
      return {};
  }
}

// ---- Opening below a root ----

struct Split {
  std::string parent;  // "" for the root itself
  std::string name;
};

// The relative path without leading or doubled separators.
std::string Clean(std::string_view relative) {
  std::string clean;
  clean.reserve(relative.size());
  for (char c : relative) {
    if (c == '/' && (clean.empty() || clean.back() == '/')) continue;
    clean += c;
  }
  if (!clean.empty() && clean.back() == '/') clean.pop_back();
  return clean;
}

Split SplitRelative(std::string_view relative) {
  std::string clean = Clean(relative);
  const size_t slash = clean.find_last_of('/');
  if (slash == std::string::npos) return {"", std::move(clean)};
  return {clean.substr(0, slash), clean.substr(slash + 1)};
}

long OpenAt2(int dir, const char* path, uint64_t flags, uint64_t resolve) {
  struct open_how how {};
  how.flags = flags;
  how.resolve = resolve;
  return ::syscall(SYS_openat2, dir, path, &how, sizeof how);
}

// Whether a component of relative is "..".
bool HasDotDot(std::string_view relative) {
  for (size_t at = relative.find(".."); at != std::string_view::npos;
       at = relative.find("..", at + 1)) {
    const bool starts = at == 0 || relative[at - 1] == '/';
    const bool ends = at + 2 == relative.size() || relative[at + 2] == '/';
    if (starts && ends) return true;
  }
  return false;
}

// Opens relative below the root descriptor root with flags, following no link and leaving
// the root by no "..": a path with a ".." in it is refused (EXDEV) before anything is opened,
// since openat2 answers one with EAGAIN whenever something on the machine is renamed at that
// moment. A path longer than the system's limit is opened a part at a time. Returns the
// descriptor or -1 with errno set.
int OpenBeneath(int root, const std::string& relative, int flags) {
  if (HasDotDot(relative)) {
    errno = EXDEV;
    return -1;
  }
  constexpr size_t kPart = PATH_MAX / 2;
  if (relative.size() >= kPart) {
    const size_t cut = relative.find_last_of('/', kPart);
    if (cut != std::string::npos && cut > 0) {
      const Descriptor part(OpenBeneath(root, relative.substr(0, cut), O_PATH | O_DIRECTORY));
      if (part.get() < 0) return -1;
      return OpenBeneath(part.get(), relative.substr(cut + 1), flags);
    }
  }
  const char* path = relative.empty() ? "." : relative.c_str();
  static std::atomic<bool> no_openat2{false};
  if (!no_openat2.load(std::memory_order_relaxed)) {
    // EAGAIN says that the kernel could not be sure of the path's way for a rename made
    // meanwhile: asked again, a few times, it is never the item's own failure.
    constexpr int kTries = 16;
    long fd = -1;
    for (int tries = 1;; ++tries) {
      fd = OpenAt2(root, path, static_cast<uint64_t>(flags | O_CLOEXEC),
                   RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS);
      if (fd >= 0 || (errno != EAGAIN && errno != EINTR) || tries == kTries) break;
    }
    if (fd >= 0 || errno != ENOSYS) return static_cast<int>(fd);
    no_openat2.store(true, std::memory_order_relaxed);
  }
  // Kernels before 5.6: one component at a time, none of them a link.
  Descriptor at(::fcntl(root, F_DUPFD_CLOEXEC, 0));
  if (at.get() < 0) return -1;
  size_t begin = 0;
  for (;;) {
    const size_t end = relative.find('/', begin);
    const std::string part = relative.substr(begin, end == std::string::npos ? end : end - begin);
    const bool last = end == std::string::npos;
    const int next = ::openat(at.get(), part.empty() ? "." : part.c_str(),
                              (last ? flags : O_PATH | O_DIRECTORY) | O_NOFOLLOW | O_CLOEXEC);
    if (next < 0) return -1;
    at.Reset(next);
    if (last) break;
    begin = end + 1;
  }
  return at.Release();
}

// The failure of opening what lies at path below a root: a link on the way is named as such.
FsError OpenError(const char* operation, const std::string& path, int code) {
  if (code == ELOOP || code == EXDEV) {
    return FsError(operation, path, "A link stands on the way, and links are never followed", code);
  }
  return SystemError(operation, path, code);
}

FsError Appeared(const std::string& target) {
  return FsError("copy to", target, "A file has appeared there since the folders were compared",
                 EEXIST);
}

const Root::Impl& Checked(const Root& root, const char* operation, std::string_view relative) {
  const Root::Impl& impl = root.impl();
  if (impl.fd < 0 || impl.refused) {
    throw FsError(operation, root.Join(relative), impl.refusal, impl.code);
  }
  return impl;
}

// The folder at parent below root, opened to work in (O_PATH).
Descriptor OpenFolder(const Root& root, const std::string& parent, const char* operation,
                      std::string_view shown) {
  const Root::Impl& impl = Checked(root, operation, shown);
  Descriptor folder(OpenBeneath(impl.fd, parent, O_PATH | O_DIRECTORY));
  if (folder.get() < 0) throw OpenError(operation, root.Join(shown), errno);
  return folder;
}

Identity FolderIdentityOf(int fd, const char* operation, const std::string& path) {
  // What the kernel knows already: an open folder's identity never changes, and on a network
  // folder asking its server again is a round trip.
  struct statx st {};
  if (::statx(fd, "", AT_EMPTY_PATH | AT_STATX_DONT_SYNC, STATX_INO, &st) != 0) {
    throw SystemError(operation, path, errno);
  }
  return {static_cast<uint64_t>(makedev(st.stx_dev_major, st.stx_dev_minor)), st.stx_ino};
}

// The target's folder at parent below root, to stage a copy in: the one that the last copies
// staged there opened, or else opened now and identified, and kept for those that follow.
std::shared_ptr<const HeldFolder> FolderToStageIn(const Root& root, const std::string& parent,
                                                  std::string_view shown,
                                                  const std::string& target) {
  const Root::Impl& impl = Checked(root, "copy to", shown);
  {
    std::lock_guard lock(impl.folders_mutex);
    for (const auto& [relative, held] : impl.folders) {
      if (relative == parent) return held;
    }
  }
  auto held = std::make_shared<HeldFolder>();
  held->fd = OpenFolder(root, parent, "copy to", shown).Release();
  held->identity = FolderIdentityOf(held->fd, "copy to", target);
  std::lock_guard lock(impl.folders_mutex);
  auto& folders = impl.folders;
  for (const auto& [relative, other] : folders) {
    if (relative == parent) return other;  // opened meanwhile by another copy
  }
  if (folders.size() >= Root::Impl::kHeldFolders) folders.erase(folders.begin());
  folders.emplace_back(parent, held);
  return held;
}

// Forgets held as the folder at parent, found replaced or failing: the next copies open the
// folder anew.
void ForgetHeldFolder(const Root::Impl& impl, const std::string& parent,
                      const std::shared_ptr<const HeldFolder>& held) {
  std::lock_guard lock(impl.folders_mutex);
  auto& folders = impl.folders;
  for (auto it = folders.begin(); it != folders.end(); ++it) {
    if (it->first == parent && it->second == held) {
      folders.erase(it);
      return;
    }
  }
}

// ---- Copying ----

constexpr uint64_t kPiece = uint64_t{8} << 20;

// What copies find out about a file system below a root, once each, so that a call known to
// fail there is not made again for every file.
enum Trait : unsigned {
  kNoUnnamedFiles = 1u << 0,     // O_TMPFILE refused
  kNoReflinks = 1u << 1,         // FICLONE refused
  kNoRenameNoReplace = 1u << 2,  // renameat2(RENAME_NOREPLACE) refused (FUSE)
  kNoHardLinks = 1u << 3,        // linkat refused (FAT, exFAT)
  kModesTried = 1u << 4,         // a mode was set and read back
  kNoModes = 1u << 5,            // permission bits are not held (FAT, exFAT)
  kLinksTried = 1u << 6,         // a link was made and its date set, to see what happens
  kLinksHeld = 1u << 7,          // links can be made
  kLinkDatesHeld = 1u << 8,      // a link's own date can be set (over SFTP it cannot)
  kRenameKeepsDates = 1u << 9,   // a file renamed keeps its date (fusefat dates it anew)
  kNoKernelCopy = 1u << 10,      // copy_file_range refused (from the source's file system)
  kCaseTried = 1u << 11,         // a name was looked up in other capitals
  kCaseSensitive = 1u << 12,     // and not found: small and capital letters are told apart
};

bool HasTrait(const Root::Impl& impl, dev_t device, unsigned trait) {
  std::lock_guard lock(impl.traits_mutex);
  for (const auto& [dev, traits] : impl.traits) {
    if (dev == device) return (traits & trait) != 0;
  }
  return false;
}

void NoteTrait(const Root::Impl& impl, dev_t device, unsigned trait) {
  std::lock_guard lock(impl.traits_mutex);
  for (auto& [dev, traits] : impl.traits) {
    if (dev == device) {
      traits |= trait;
      return;
    }
  }
  impl.traits.emplace_back(device, trait);
}

// The errors with which media refuse a name: EINVAL (vfat), EPERM (fusefat), EILSEQ (bytes that
// are not UTF-8 on exFAT and NTFS), ENOENT (":" on exFAT).
bool RefusesNames(int code) {
  return code == EINVAL || code == EPERM || code == EILSEQ || code == ENOENT;
}

// The failure of a call that put content or a folder under name: a name that the medium
// refuses is named as such.
FsError NameFailure(const char* operation, const std::string& path, const std::string& name,
                    int code) {
  if (MayBeRefused(name) && RefusesNames(code)) {
    return FsError(operation, path, NameRefusal(name), code);
  }
  return SystemError(operation, path, code);
}

// Letters equal but for case (ASCII, and the letters of Latin-1 in UTF-8), as media that do
// not tell small and capital letters apart compare names.
bool SameButForCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  const auto fold = [](std::string_view text, size_t i) -> int {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 'A' && c <= 'Z') return c - 'A' + 'a';
    // U+00C0 to U+00DE (but U+00D7) are C3 80 to C3 9E; their small letters are C3 A0 to C3 BE.
    if (c >= 0x80 && c <= 0x9e && c != 0x97 && i > 0 &&
        static_cast<unsigned char>(text[i - 1]) == 0xc3) {
      return c + 0x20;
    }
    return c;
  };
  for (size_t i = 0; i < a.size(); ++i) {
    if (fold(a, i) != fold(b, i)) return false;
  }
  return true;
}

// The name under which the folder holds what a look at name found, when no item of exactly
// that name is there: a medium that ignores case takes name for it.
std::optional<std::string> HeldUnderAnotherName(int folder, const std::string& name) {
  const int fd = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::unique_ptr<DIR, DirCloser> dir(::fdopendir(fd));
  if (!dir) {
    ::close(fd);
    return std::nullopt;
  }
  std::optional<std::string> twin;
  while (const dirent* item = ::readdir(dir.get())) {
    if (item->d_name == name) return std::nullopt;
    if (SameButForCase(item->d_name, name)) twin = item->d_name;
  }
  return twin;
}

// The failure of a new item whose name is taken: by a file that appeared since the folders
// were compared, or, on a medium that ignores case, by its twin.
FsError Taken(const char* operation, int folder, const std::string& name, const std::string& path) {
  if (const std::optional<std::string> twin = HeldUnderAnotherName(folder, name)) {
    return FsError(operation, path, NotToldApart(*twin), EEXIST);
  }
  if (std::string_view(operation) == "copy to") return Appeared(path);
  return SystemError(operation, path, EEXIST);
}

// Copies the bytes from begin to end of in to the same place in out, by the kernel's
// copy_file_range where it can (kernel_copy; never_kernel_copy becomes true where it never can
// between these file systems), else by read and write, in pieces, asking go_on before each.
// Returns false when in ended before end.
bool CopyStretch(int in, int out, uint64_t begin, uint64_t end, bool& kernel_copy,
                 bool& never_kernel_copy, std::vector<char>& buffer, const std::string& source,
                 const std::string& target, const std::function<bool()>& go_on) {
  loff_t in_at = static_cast<loff_t>(begin);
  loff_t out_at = in_at;
  while (static_cast<uint64_t>(in_at) < end) {
    if (go_on && !go_on()) throw CopyStopped{};
    const uint64_t piece_end = std::min(end, static_cast<uint64_t>(in_at) + kPiece);
    while (static_cast<uint64_t>(in_at) < piece_end) {
      const size_t want = static_cast<size_t>(piece_end - static_cast<uint64_t>(in_at));
      if (kernel_copy) {
        const ssize_t got = ::copy_file_range(in, &in_at, out, &out_at, want, 0);
        if (got > 0) continue;
        if (got == 0) return false;  // shorter than it was: the caller sees the change
        if (errno == EINTR) continue;
        if (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP ||
            errno == EBADF || errno == EPERM) {
          kernel_copy = false;
          never_kernel_copy = errno == EXDEV || errno == ENOSYS || errno == EOPNOTSUPP;
          continue;
        }
        throw SystemError("copy to", target, errno);
      }
      if (buffer.empty()) buffer.resize(size_t{1} << 20);
      const ssize_t got = ::pread(in, buffer.data(), std::min(want, buffer.size()), in_at);
      if (got < 0) {
        if (errno == EINTR) continue;
        throw SystemError("read", source, errno);
      }
      if (got == 0) return false;
      size_t put_done = 0;
      while (put_done < static_cast<size_t>(got)) {
        const ssize_t put =
            ::pwrite(out, buffer.data() + put_done, static_cast<size_t>(got) - put_done, out_at);
        if (put < 0) {
          if (errno == EINTR) continue;
          throw SystemError("copy to", target, errno);
        }
        put_done += static_cast<size_t>(put);
        out_at += put;
      }
      in_at += got;
    }
  }
  return true;
}

// Copies the content of in, as from describes it, to out: a reflink where the file system has
// one, else what the file holds. A file with holes (fewer blocks than its size) has only its
// data copied, so that the holes stay holes where out's file system holds them. Never reads
// past from's size, so a file that never ends (or grew meanwhile) is not waited on.
void CopyBytes(int in, int out, const struct stat& from, const Root::Impl& to, dev_t device,
               const std::string& source, const std::string& target,
               const std::function<bool()>& go_on) {
  const auto size = static_cast<uint64_t>(from.st_size);
  if (size > 0 && !HasTrait(to, device, kNoReflinks)) {
    if (::ioctl(out, FICLONE, in) == 0) return;
    if (errno == EOPNOTSUPP || errno == EINVAL || errno == EXDEV || errno == ENOTTY) {
      NoteTrait(to, device, kNoReflinks);
    }
  }
  bool kernel_copy = !HasTrait(to, device, kNoKernelCopy);
  bool never_kernel_copy = false;
  std::vector<char> buffer;
  const bool holes = static_cast<uint64_t>(from.st_blocks) * 512 < size;
  uint64_t at = 0;
  while (at < size) {
    uint64_t begin = at;
    uint64_t end = size;
    if (holes) {
      const off_t data = ::lseek(in, static_cast<off_t>(at), SEEK_DATA);
      if (data < 0 && errno == ENXIO) break;  // only a hole is left
      if (data >= 0) {
        const off_t hole = ::lseek(in, data, SEEK_HOLE);
        begin = static_cast<uint64_t>(data);
        end = hole < 0 ? size : std::min(size, static_cast<uint64_t>(hole));
        if (begin >= end) break;
      }
    }
    const bool whole = CopyStretch(in, out, begin, end, kernel_copy, never_kernel_copy, buffer,
                                   source, target, go_on);
    if (never_kernel_copy) NoteTrait(to, device, kNoKernelCopy);
    if (!whole) return;
    at = end;
  }
  // A file that ends in a hole gets its last byte written, a zero: some media cannot lengthen
  // a file by ftruncate (fusefat), and every medium reads the rest of a hole as zeros.
  if (holes) {
    struct stat written {};
    if (::fstat(out, &written) != 0) throw SystemError("copy to", target, errno);
    if (static_cast<uint64_t>(written.st_size) < size &&
        ::pwrite(out, "", 1, static_cast<off_t>(size - 1)) != 1) {
      throw SystemError("copy to", target, errno);
    }
  }
}

bool SameState(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_mode == b.st_mode &&
         a.st_size == b.st_size && a.st_mtim.tv_sec == b.st_mtim.tv_sec &&
         a.st_mtim.tv_nsec == b.st_mtim.tv_nsec && a.st_ctim.tv_sec == b.st_ctim.tv_sec &&
         a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

// What is at the target when the copy begins; it must still be so when the copy ends.
struct TargetState {
  bool exists = false;
  struct stat st {};
};

// The target is held (replaced) while the copy is made: when it is replaced, its space is
// freed only once that is let go, which can be done away from the walk.
TargetState LookAtTarget(int folder, const std::string& name, CopyMode mode,
                         const std::string& target, Descriptor& replaced) {
  TargetState state;
  replaced.Reset(::openat(folder, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
  if (replaced.get() < 0) {
    if (errno == ENOENT) return state;
    throw NameFailure("copy to", target, name, errno);
  }
  if (::fstat(replaced.get(), &state.st) != 0) throw SystemError("copy to", target, errno);
  state.exists = true;
  const mode_t type = state.st.st_mode & S_IFMT;
  if (type == S_IFDIR) throw SystemError("copy to", target, EISDIR);
  if (type != S_IFREG && type != S_IFLNK) throw FsError("copy to", target, "Not a file", EINVAL);
  if (mode == CopyMode::kNew) throw Taken("copy to", folder, name, target);
  if (type == S_IFREG) {
    // A file without any write bit is read-only, also for root.
    if ((state.st.st_mode & 0222) == 0) {
      throw FsError("copy to", target, "The file is read-only", EACCES);
    }
    if (::geteuid() != 0 && ::faccessat(folder, name.c_str(), W_OK, AT_EACCESS) != 0) {
      throw SystemError("copy to", target, errno);
    }
  }
  return state;
}

// Fails, keeping the target, when it is no longer as it was when the copy began.
void CheckTargetKept(int folder, const std::string& name, const TargetState& before,
                     const std::string& target) {
  struct stat now {};
  const bool exists = ::fstatat(folder, name.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0;
  if (!exists && errno != ENOENT) throw SystemError("copy to", target, errno);
  if (exists == before.exists && (!exists || SameState(now, before.st))) return;
  throw FsError("copy to", target,
                "The target was changed while the new copy was made, so it is kept as it is",
                EAGAIN);
}

// Gives the unnamed temporary file fd the name name in folder. Returns errno, 0 when done.
int NameUnnamed(int fd, int folder, const std::string& name) {
  // By the descriptor itself where the process may (it spares looking up a /proc path), else
  // through /proc.
  static std::atomic<bool> by_descriptor{true};
  if (by_descriptor.load(std::memory_order_relaxed)) {
    if (::linkat(fd, "", folder, name.c_str(), AT_EMPTY_PATH) == 0) return 0;
    if (errno == EEXIST) return errno;
    if (errno != EPERM && errno != ENOENT && errno != EINVAL) return errno;
    by_descriptor.store(false, std::memory_order_relaxed);
  }
  const std::string proc = "/proc/self/fd/" + std::to_string(fd);
  if (::linkat(AT_FDCWD, proc.c_str(), folder, name.c_str(), AT_SYMLINK_FOLLOW) == 0) return 0;
  return errno;
}

// Moves the named temporary temp over name after the target's last check, or, with no_replace,
// puts it under name only where nothing is called so. Returns true when temp is left as a second
// name of the file put in place, for its owner to remove (away from the walk: on a network
// folder each call is a round trip). Media without a rename that keeps an existing name (FUSE)
// and without hard links (FAT, exFAT) have the name looked at just before a plain rename: a file
// that another program makes under that name between these two calls would be replaced. Those
// media have no call that closes that window, and a placeholder made under the name first would
// be worse: a kill would leave it, empty and newer than its source.
bool PutInPlace(const Root::Impl& to, dev_t device, int folder, const std::string& temp,
                const std::string& name, const TargetState& before, bool no_replace,
                const std::string& target) {
  if (!no_replace) {
    CheckTargetKept(folder, name, before, target);
    if (::renameat(folder, temp.c_str(), folder, name.c_str()) != 0) {
      throw NameFailure("copy to", target, name, errno);
    }
    return false;
  }
  // Each of these fails by itself where a name exists.
  if (!HasTrait(to, device, kNoRenameNoReplace)) {
    if (::renameat2(folder, temp.c_str(), folder, name.c_str(), RENAME_NOREPLACE) == 0) {
      return false;
    }
    if (errno == EEXIST) throw Taken("copy to", folder, name, target);
    if (errno != EINVAL && errno != ENOSYS) throw NameFailure("copy to", target, name, errno);
    NoteTrait(to, device, kNoRenameNoReplace);
  }
  if (!HasTrait(to, device, kNoHardLinks)) {
    if (::linkat(folder, temp.c_str(), folder, name.c_str(), 0) == 0) return true;
    if (errno == EEXIST) throw Taken("copy to", folder, name, target);
    if (errno != EPERM && errno != EOPNOTSUPP && errno != ENOSYS && errno != EMLINK) {
      throw NameFailure("copy to", target, name, errno);
    }
    NoteTrait(to, device, kNoHardLinks);
  }
  struct stat there {};
  if (::fstatat(folder, name.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0) {
    throw Taken("copy to", folder, name, target);
  }
  if (errno != ENOENT) throw NameFailure("copy to", target, name, errno);
  if (::renameat(folder, temp.c_str(), folder, name.c_str()) != 0) {
    throw NameFailure("copy to", target, name, errno);
  }
  return false;
}

// Sees that the file put in place under name kept the date of source, which some drivers of
// FUSE media replace with the time of the rename (fusefat), and sets it again where it did not.
// Until a file whose date lies well in the past is seen to keep it, every rename on the medium
// is looked at so.
void KeepDateAfterRename(const Root::Impl& to, dev_t device, int folder, const std::string& name,
                         const struct stat& source, const std::string& target) {
  const auto kept = [&] {
    struct statx now {};
    // Asked of the driver, not of the kernel's cache of what it said before the rename.
    return ::statx(folder, name.c_str(), AT_SYMLINK_NOFOLLOW | AT_STATX_FORCE_SYNC, STATX_MTIME,
                   &now) == 0 &&
           std::abs(now.stx_mtime.tv_sec - source.st_mtim.tv_sec) < to.medium.date_step;
  };
  if (kept()) {
    if (std::abs(std::time(nullptr) - source.st_mtim.tv_sec) > 60) {
      NoteTrait(to, device, kRenameKeepsDates);
    }
    return;
  }
  const struct timespec times[2] = {source.st_atim, source.st_mtim};
  if (::utimensat(folder, name.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0 || !kept()) {
    throw FsError("copy to", target, kDateNotKept, EINVAL);
  }
}

// Whether links can be made in folder (a file system on device below to) and have their own
// dates set. Found out once by a link that leads to itself, so that a medium that sets the date
// of what a link leads to (an SFTP server does) reaches nothing through it.
void CheckLinksHeld(const Root::Impl& to, dev_t device, int folder, const std::string& target) {
  if (!HasTrait(to, device, kLinksTried)) {
    const std::string probe = TemporaryName();
    unsigned found = kLinksTried;
    if (::symlinkat(probe.c_str(), folder, probe.c_str()) == 0) {
      found |= kLinksHeld;
      constexpr time_t kProbeDate = 1'000'000'000;
      const struct timespec times[2] = {{kProbeDate, 0}, {kProbeDate, 0}};
      struct stat st {};
      if (::utimensat(folder, probe.c_str(), times, AT_SYMLINK_NOFOLLOW) == 0 &&
          ::fstatat(folder, probe.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
          st.st_mtim.tv_sec == kProbeDate) {
        found |= kLinkDatesHeld;
      }
      ::unlinkat(folder, probe.c_str(), 0);
    } else if (errno != EPERM && errno != ENOSYS && errno != EOPNOTSUPP) {
      const int code = errno;
      ReleaseTemporaryName(probe);
      throw SystemError("copy to", target, code);
    }
    ReleaseTemporaryName(probe);
    NoteTrait(to, device, found);
  }
  if (!HasTrait(to, device, kLinksHeld)) throw FsError("copy to", target, kNoLinks, EPERM);
  if (!HasTrait(to, device, kLinkDatesHeld)) {
    throw FsError("copy to", target, kNoLinkDates, EOPNOTSUPP);
  }
}

// Removes a named temporary unless it was put in place.
class TemporaryGuard {
 public:
  explicit TemporaryGuard(int folder) : folder_(folder) {}
  ~TemporaryGuard() {
    if (name_.empty()) return;
    ::unlinkat(folder_, name_.c_str(), 0);
    ReleaseTemporaryName(name_);
  }
  TemporaryGuard(const TemporaryGuard&) = delete;
  TemporaryGuard& operator=(const TemporaryGuard&) = delete;
  void Set(std::string name) { name_ = std::move(name); }
  void Release() {
    ReleaseTemporaryName(name_);
    name_.clear();
  }

 private:
  int folder_;
  std::string name_;
};

// Writes content to a temporary file beside path and renames it over path (path's folder
// links followed); fsynced, for the programs' own data files.
void ReplaceData(const std::string& folder_path, const std::string& base, const std::string& path,
                 std::string_view content, mode_t mode) {
  Descriptor folder(::open(folder_path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (folder.get() < 0) throw SystemError("write", path, errno);
  std::string temp;
  TemporaryGuard guard(folder.get());
  Descriptor out(::openat(folder.get(), ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600));
  if (out.get() < 0) {
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL && errno != ENOENT) {
      throw SystemError("write", path, errno);
    }
    temp = TemporaryName();
    guard.Set(temp);
    out.Reset(::openat(folder.get(), temp.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0600));
    if (out.get() < 0) throw SystemError("write", path, errno);
  }
  size_t done = 0;
  while (done < content.size()) {
    const ssize_t put = ::write(out.get(), content.data() + done, content.size() - done);
    if (put < 0) {
      if (errno == EINTR) continue;
      throw SystemError("write", path, errno);
    }
    done += static_cast<size_t>(put);
  }
  if (::fchmod(out.get(), mode) != 0) throw SystemError("write", path, errno);
  if (::fsync(out.get()) != 0) throw SystemError("write", path, errno);
  if (temp.empty()) {
    temp = TemporaryName();
    guard.Set(temp);
    if (const int code = NameUnnamed(out.get(), folder.get(), temp); code != 0) {
      throw SystemError("write", path, code);
    }
  }
  if (const int code = out.Close(); code != 0) throw SystemError("write", path, code);
  if (::renameat(folder.get(), temp.c_str(), folder.get(), base.c_str()) != 0) {
    throw SystemError("write", path, errno);
  }
  guard.Release();
  ::fsync(folder.get());
}

void SplitPath(const std::string& path, std::string& folder, std::string& base) {
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) {
    // assign, not "= \".\"": GCC 12 warns falsely of an overlap (-Wrestrict) in the latter.
    folder.assign(1, '.');
    base = path;
  } else {
    folder = slash == 0 ? "/" : path.substr(0, slash);
    base = path.substr(slash + 1);
  }
}

}  // namespace

// ---- Root ----

Root::Root() : impl_(std::make_shared<Impl>()) {
  auto impl = std::const_pointer_cast<Impl>(impl_);
  impl->refusal = std::strerror(ENOENT);
  impl->code = ENOENT;
}
Root::~Root() = default;
Root::Root(const Root&) = default;
Root& Root::operator=(const Root&) = default;

Root Root::Open(const std::string& path) {
  auto impl = std::make_shared<Impl>();
  impl->path = path;
  std::unique_ptr<char, decltype(&std::free)> real(::realpath(path.c_str(), nullptr), &std::free);
  int fd = real ? ::open(real.get(), O_PATH | O_DIRECTORY | O_CLOEXEC) : -1;
  struct stat st {};
  if (fd >= 0 && ::fstat(fd, &st) != 0) {
    const int code = errno;
    ::close(fd);
    fd = -1;
    errno = code;
  }
  if (fd < 0) {
    impl->code = errno;
    impl->refusal = std::strerror(impl->code);
  } else {
    impl->fd = fd;
    impl->real = real.get();
    impl->identity = IdentityOf(st);
    impl->medium = MediumOf(fd);
    if (const std::string pseudo = PseudoFileSystem(fd); !pseudo.empty()) {
      impl->refused = true;
      impl->code = EINVAL;
      impl->refusal = "The folder lies on the " + pseudo +
                      " file system, whose files have no real size, so it is never compared";
    }
  }
  Root root;
  root.impl_ = std::move(impl);
  return root;
}

const std::string& Root::path() const { return impl_->path; }
const std::string& Root::resolved() const { return impl_->real; }
bool Root::IsOpen() const { return impl_->fd >= 0 && !impl_->refused; }
const std::string& Root::refusal() const {
  static const std::string none;
  return IsOpen() ? none : impl_->refusal;
}
bool Root::refused() const { return impl_->refused; }
Identity Root::identity() const { return impl_->identity; }
const Medium& Root::medium() const { return impl_->medium; }

std::string Root::Join(std::string_view relative) const {
  std::string joined = impl_->path;
  while (!relative.empty() && relative.front() == '/' && !joined.empty() && joined.back() == '/') {
    relative.remove_prefix(1);
  }
  if (!relative.empty() && relative.front() != '/' && !joined.empty() && joined.back() != '/') {
    joined += '/';
  }
  joined += relative;
  return joined;
}

void Root::CheckUnchanged() const {
  const Impl& impl = *impl_;
  if (impl.fd < 0) return;  // never opened: its operations fail by themselves
  struct stat now {
  }, held{};
  if (::stat(impl.real.c_str(), &now) != 0 || IdentityOf(now) != impl.identity ||
      ::fstat(impl.fd, &held) != 0 || held.st_nlink == 0) {
    throw RootChanged(impl.path);
  }
}

Listing Root::List(std::string_view relative, bool file_details) const {
  const Impl& impl = Checked(*this, "open folder", relative);
  const Descriptor folder(OpenBeneath(impl.fd, Clean(relative), O_RDONLY | O_DIRECTORY));
  if (folder.get() < 0) throw OpenError("open folder", Join(relative), errno);
  const int fd = folder.get();
  Listing listing;
  struct stat self {};
  if (::fstat(fd, &self) != 0) throw SystemError("open folder", Join(relative), errno);
  listing.identity = IdentityOf(self);
  // The records are read with getdents64 itself, into a buffer on the stack: a DIR would cost a
  // look at the folder and two fcntl calls (answered already by the open and the look above),
  // and an allocation of its own buffer, for each folder.
  alignas(struct dirent64) char buffer[32 * 1024];
  // Room for the items of a buffer, made before they are added (growing by half at least).
  const auto make_room = [](std::vector<Entry>& entries, size_t more) {
    const size_t needed = entries.size() + more;
    if (needed > entries.capacity()) {
      entries.reserve(std::max(needed, entries.capacity() + entries.capacity() / 2));
    }
  };
  for (;;) {
    const ssize_t got = ::getdents64(fd, buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) continue;
      throw SystemError("list folder", Join(relative), errno);
    }
    if (got == 0) break;
    size_t files = 0, folders = 0;
    for (ssize_t at = 0; at < got;) {
      const auto* item = reinterpret_cast<const struct dirent64*>(buffer + at);
      at += item->d_reclen;
      if (item->d_type == DT_DIR) {
        ++folders;
      } else {
        ++files;
      }
    }
    make_room(listing.files, files);
    make_room(listing.folders, folders);
    for (ssize_t at = 0; at < got;) {
      const auto* item = reinterpret_cast<const struct dirent64*>(buffer + at);
      at += item->d_reclen;
      if (item->d_ino == 0) continue;  // a removed item's record, as readdir skips it
      const char* name = item->d_name;
      if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) continue;
      const unsigned char type = item->d_type;
      if (type != DT_UNKNOWN && type != DT_REG && type != DT_DIR && type != DT_LNK) {
        continue;  // FIFOs, sockets, devices: never opened
      }
      // The copier's own leftovers are files or links whose names bear its seal (or version
      // 1.0's seal of this folder).
      const bool ours = name[0] == '.' &&
                        (IsOurTemporary(name) || IsVersion1Temporary(name, listing.identity.device,
                                                                     listing.identity.inode));
      if (ours && (type == DT_REG || type == DT_LNK)) {
        listing.stale_temporaries.emplace_back(name);
        continue;
      }
      if (type == DT_REG && !file_details) {
        listing.files.emplace_back().name = name;
        continue;
      }
      struct stat st {};
      if (::fstatat(fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) continue;  // gone since the folder was read
        throw SystemError("list folder", Join(relative), errno);
      }
      if (S_ISREG(st.st_mode) || S_ISLNK(st.st_mode)) {
        if (ours) {
          listing.stale_temporaries.emplace_back(name);
          continue;
        }
        Entry& entry = listing.files.emplace_back();
        entry.name = name;
        SetDetails(entry, st);
      } else if (S_ISDIR(st.st_mode)) {
        if (st.st_dev != self.st_dev) {
          // A mount point: a file system of the kernel's own views is treated as not there.
          Descriptor mounted(::openat(fd, name, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
          if (mounted.get() < 0 || !PseudoFileSystem(mounted.get()).empty()) continue;
        }
        Entry& entry = listing.folders.emplace_back();
        entry.name = name;
        SetDetails(entry, st);
      }
    }
  }
  return listing;
}

std::optional<Entry> Root::Look(std::string_view relative) const {
  const Impl& impl = Checked(*this, "read the details of", relative);
  if (HasDotDot(relative)) return std::nullopt;  // nothing is reached through one
  const Split split = SplitRelative(relative);
  struct stat st {};
  if (split.name.empty()) {
    if (::fstat(impl.fd, &st) != 0) throw SystemError("read the details of", Join(relative), errno);
  } else {
    Descriptor folder(OpenBeneath(impl.fd, split.parent, O_PATH | O_DIRECTORY));
    if (folder.get() < 0) {
      if (errno == ENOENT || errno == ENOTDIR || errno == ELOOP || errno == EXDEV) {
        return std::nullopt;
      }
      throw OpenError("read the details of", Join(relative), errno);
    }
    if (::fstatat(folder.get(), split.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT || errno == ENOTDIR) return std::nullopt;
      throw SystemError("read the details of", Join(relative), errno);
    }
  }
  Entry entry;
  entry.name = split.name;
  if (!S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode) && !S_ISDIR(st.st_mode)) {
    return std::nullopt;  // neither a file nor a folder
  }
  SetDetails(entry, st);
  return entry;
}

Identity Root::CreateFolder(std::string_view relative) const {
  CheckUnchanged();
  const Split split = SplitRelative(relative);
  const std::string path = Join(relative);
  const Descriptor folder = OpenFolder(*this, split.parent, "create folder", relative);
  if (split.name.empty()) throw SystemError("create folder", path, EEXIST);
  if (::mkdirat(folder.get(), split.name.c_str(), 0777) != 0) {
    if (errno == EEXIST) throw Taken("create folder", folder.get(), split.name, path);
    throw NameFailure("create folder", path, split.name, errno);
  }
  return FolderIdentityOf(folder.get(), "create folder", path);
}

// ---- The fail-safe copy ----

namespace {

struct PosixCopy final : StagedCopy::State {
  std::string target_relative;               // below to, as given
  std::string folder_relative;               // of the target's folder, below to
  std::shared_ptr<const HeldFolder> folder;  // the target's folder, where the copy was staged
  Descriptor reached;  // the same folder, as the commit reached it from the root
  Identity folder_id;
  std::string name;  // of the target in folder
  TargetState before;
  Descriptor replaced;       // the target as it was, held (O_PATH) until this goes
  Descriptor content;        // an unnamed temporary holding a file's new content
  std::string temp;          // the temporary's name, once it has one
  Descriptor source_folder;  // the source's folder, to see that its name still leads there
  std::string source_name;   // of the source in source_folder
  Descriptor source_file;    // the source file that is read
  struct stat opened {};     // the source as it was opened
  struct stat source_st {};  // the source as it was read (a link: as its text was read)

  ~PosixCopy() override {
    if (temp.empty()) return;
    if (folder) ::unlinkat(folder->fd, temp.c_str(), 0);
    ReleaseTemporaryName(temp);
  }
};

PosixCopy& Own(StagedCopy::State& state) { return static_cast<PosixCopy&>(state); }
const PosixCopy& Own(const StagedCopy::State& state) {
  return static_cast<const PosixCopy&>(state);
}

// Whether the source's name still leads to what was read, as it was: a source deleted, renamed
// or replaced since (the file's times may not show it within the clock's tick) is not copied.
bool SourceKeptAt(int folder, const std::string& name, const struct stat& read) noexcept {
  struct stat now {};
  return ::fstatat(folder, name.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 && SameState(now, read);
}

}  // namespace

namespace copy_steps {

std::unique_ptr<StagedCopy::State> NewState() { return std::make_unique<PosixCopy>(); }

void OpenSource(StagedCopy::State& state, std::string_view source_relative) {
  PosixCopy& st = Own(state);
  const std::string& source = st.source;
  const Split source_split = SplitRelative(source_relative);
  if (source_split.name.empty()) throw SystemError("copy", source, EISDIR);

  // The source is looked at before it is opened, so that a FIFO or a device is never opened (a
  // FIFO would block, a device may act on being opened); the opened file is checked again.
  st.source_folder = OpenFolder(st.from, source_split.parent, "copy", source_relative);
  st.source_name = source_split.name;
  const Descriptor& source_folder = st.source_folder;
  struct stat& from_st = st.opened;
  if (::fstatat(source_folder.get(), source_split.name.c_str(), &from_st, AT_SYMLINK_NOFOLLOW) !=
      0) {
    throw SystemError("copy", source, errno);
  }
  if (S_ISDIR(from_st.st_mode)) throw SystemError("copy", source, EISDIR);
  if (!S_ISREG(from_st.st_mode) && !S_ISLNK(from_st.st_mode)) {
    throw FsError("copy", source, "Not a file", EINVAL);
  }
  if (S_ISREG(from_st.st_mode)) {
    st.source_file.Reset(::openat(source_folder.get(), source_split.name.c_str(),
                                  O_RDONLY | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW | O_CLOEXEC));
    if (st.source_file.get() < 0) throw OpenError("copy", source, errno);
    if (::fstat(st.source_file.get(), &from_st) != 0) throw SystemError("copy", source, errno);
    if (!S_ISREG(from_st.st_mode)) throw FsError("copy", source, "Not a file", EINVAL);
    ::fcntl(st.source_file.get(), F_SETFL, 0);
  }
}

void OpenTarget(StagedCopy::State& state, std::string_view target_relative) {
  PosixCopy& st = Own(state);
  const std::string& target = st.target;
  const Split target_split = SplitRelative(target_relative);
  if (target_split.name.empty()) throw SystemError("copy to", target, EISDIR);
  st.target_relative = target_relative;
  st.folder_relative = target_split.parent;
  st.name = target_split.name;
  st.folder = FolderToStageIn(st.to, target_split.parent, target_relative, target);
  st.folder_id = st.folder->identity;
  const int folder = st.folder->fd;
  const Root::Impl& to_impl = st.to.impl();
  const auto device = static_cast<dev_t>(st.folder_id.device);
  // A new file's name is looked at before the content is written where the medium may take it
  // for another's (one that ignores case); elsewhere the commit, which puts it in place only
  // where no name is taken, is the look (on a network folder each look is a round trip).
  if (st.mode == CopyMode::kReplace || !HasTrait(to_impl, device, kCaseSensitive)) {
    try {
      st.before = LookAtTarget(folder, st.name, st.mode, target, st.replaced);
    } catch (const FsError&) {
      ForgetHeldFolder(to_impl, st.folder_relative, st.folder);  // the next copy opens it anew
      throw;
    }
    if (st.before.exists) st.found = EntryOf(st.name, st.before.st);
  }
}

static void WriteInto(PosixCopy& st, const std::function<bool()>& go_on);

void WriteContent(StagedCopy::State& state, const std::function<bool()>& go_on) {
  PosixCopy& st = Own(state);
  try {
    WriteInto(st, go_on);
  } catch (const FsError&) {
    ForgetHeldFolder(st.to.impl(), st.folder_relative, st.folder);  // the next copy opens it anew
    throw;
  }
}

// WriteContent's steps, in the folder that the copy holds.
static void WriteInto(PosixCopy& st, const std::function<bool()>& go_on) {
  const std::string& source = st.source;
  const std::string& target = st.target;
  const struct stat& from_st = st.opened;
  const int folder = st.folder->fd;
  const Root::Impl& to_impl = st.to.impl();
  const auto device = static_cast<dev_t>(st.folder_id.device);

  if (S_ISLNK(from_st.st_mode)) {
    // A link is made anew with the same text and the source link's own date.
    std::string text(static_cast<size_t>(from_st.st_size) + 1, '\0');
    const ssize_t got =
        ::readlinkat(st.source_folder.get(), st.source_name.c_str(), text.data(), text.size());
    if (got < 0) throw SystemError("copy", source, errno);
    if (static_cast<uint64_t>(got) != static_cast<uint64_t>(from_st.st_size)) {
      throw FsError("copy", source, "The link changed while it was copied", EAGAIN);
    }
    text.resize(static_cast<size_t>(got));
    st.source_st = from_st;
    CheckLinksHeld(to_impl, device, folder, target);
    st.temp = TemporaryName();
    const std::string& temp = st.temp;
    if (::symlinkat(text.c_str(), folder, temp.c_str()) != 0) {
      throw SystemError("copy to", target, errno);
    }
    if (st.before.exists) {
      (void)!::fchownat(folder, temp.c_str(), st.before.st.st_uid, st.before.st.st_gid,
                        AT_SYMLINK_NOFOLLOW);  // where the process may
    }
    const struct timespec times[2] = {from_st.st_atim, from_st.st_mtim};
    if (::utimensat(folder, temp.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0) {
      throw SystemError("copy to", target, errno);
    }
    return;
  }

  // Refused before a byte is written.
  if (static_cast<uint64_t>(from_st.st_size) > to_impl.medium.largest_file) {
    throw FsError("copy to", target, TooLarge(to_impl.medium), EFBIG);
  }
  // Made with the source's permission bits, which then need no call of their own.
  const mode_t bits = from_st.st_mode & 0777;
  if (!HasTrait(to_impl, device, kNoUnnamedFiles)) {
    st.content.Reset(::openat(folder, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, bits));
    if (st.content.get() < 0) {
      if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL && errno != ENOENT) {
        throw SystemError("copy to", target, errno);
      }
      NoteTrait(to_impl, device, kNoUnnamedFiles);
    }
  }
  if (st.content.get() < 0) {
    const auto create = [&](const std::string& name) {
      st.content.Reset(
          ::openat(folder, name.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, bits));
      return st.content.get() >= 0 ? 0 : errno;
    };
    if (MayBeRefused(st.name) && TemporaryNameSize(st.name.size()) <= NAME_MAX) {
      // The temporary bears the target's name at its end, so that a medium that refuses the
      // name's characters or its ending refuses it here, before the content is written. (Not
      // where the two are too long together: a network folder may not say that this is why.)
      st.temp = TemporaryName(st.name);
      if (const int code = create(st.temp); code != 0) {
        ReleaseTemporaryName(st.temp);
        st.temp.clear();
        if (code != ENAMETOOLONG) {  // too long with it: the plain temporary then
          if (!RefusesNames(code)) throw SystemError("copy to", target, code);
          // Refused with the name: a plain temporary tells whether the name is the cause.
          const std::string plain = TemporaryName();
          const int plain_code = create(plain);
          if (plain_code == 0) ::unlinkat(folder, plain.c_str(), 0);
          ReleaseTemporaryName(plain);
          st.content.Reset();
          if (plain_code != 0) throw SystemError("copy to", target, plain_code);
          throw FsError("copy to", target, NameRefusal(st.name), code);
        }
      }
    }
    if (st.temp.empty()) {
      st.temp = TemporaryName();
      if (const int code = create(st.temp); code != 0) throw SystemError("copy to", target, code);
    }
    if (!HasTrait(to_impl, device, kCaseTried)) {
      // Once per medium: the temporary's name in capitals finds it where case is ignored.
      std::string capitals = st.temp;
      for (char& c : capitals) c = c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
      struct stat found {};
      if (::fstatat(folder, capitals.c_str(), &found, AT_SYMLINK_NOFOLLOW) == 0) {
        NoteTrait(to_impl, device, kCaseTried);
      } else if (errno == ENOENT) {
        NoteTrait(to_impl, device, kCaseTried | kCaseSensitive);
      }
    }
  }
  const int in = st.source_file.get();
  const int out = st.content.get();
  CopyBytes(in, out, from_st, to_impl, device, source, target, go_on);
  struct stat after {};
  if (::fstat(in, &after) != 0) throw SystemError("read", source, errno);
  if (after.st_size != from_st.st_size || after.st_mtim.tv_sec != from_st.st_mtim.tv_sec ||
      after.st_mtim.tv_nsec != from_st.st_mtim.tv_nsec) {
    throw FsError("copy", source, "The file changed while it was copied", EAGAIN);
  }
  st.source_st = after;
  // The owner first: changing it clears the set-user-ID and set-group-ID bits.
  if (st.before.exists) (void)!::fchown(out, st.before.st.st_uid, st.before.st.st_gid);
  // The date after the last write, which would stamp its own; read back with the rest, since a
  // medium may keep another date than the one set (FAT keeps 1980 to 2107, in 2 s steps).
  const struct timespec times[2] = {from_st.st_atim, from_st.st_mtim};
  const auto date_failure = [&](int code) {
    return FsError("copy to", target,
                   std::string("The file's date could not be set: ") + std::strerror(code), code);
  };
  struct stat written {};
  if (st.temp.empty()) {
    if (::futimens(out, times) != 0) throw date_failure(errno);
    if (::fstat(out, &written) != 0) throw SystemError("copy to", target, errno);
  } else {
    // A named temporary is closed first, since some media date a file when it is closed
    // (fusefat); a network medium reports a failed write there too. It is then looked at by its
    // name, in the folder that only the copier writes to under such names.
    if (const int code = st.content.Close(); code != 0) throw SystemError("copy to", target, code);
    if (::utimensat(folder, st.temp.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0) {
      throw date_failure(errno);
    }
    if (::fstatat(folder, st.temp.c_str(), &written, AT_SYMLINK_NOFOLLOW) != 0) {
      throw SystemError("copy to", target, errno);
    }
    if (!S_ISREG(written.st_mode)) throw FsError("copy to", target, "Not a file", EINVAL);
  }
  if (written.st_size != from_st.st_size) {
    throw FsError("copy", source, "The file changed while it was copied", EAGAIN);
  }
  const int64_t date_off = static_cast<int64_t>(written.st_mtim.tv_sec) - from_st.st_mtim.tv_sec;
  if (date_off >= to_impl.medium.date_step || -date_off >= to_impl.medium.date_step) {
    throw FsError("copy to", target, kDateNotKept, EINVAL);
  }
  // Permission bits where the medium holds them: FAT and exFAT hold none, and that is no
  // failure of the copy (the content and the date are what it keeps).
  const mode_t held_mode = from_st.st_mode & 07777;
  if ((written.st_mode & 07777) != held_mode && !HasTrait(to_impl, device, kNoModes)) {
    Descriptor reopened;
    if (!st.temp.empty()) {
      reopened.Reset(::openat(folder, st.temp.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
      if (reopened.get() < 0) throw SystemError("copy to", target, errno);
    }
    const int fd = st.temp.empty() ? out : reopened.get();
    if (::fchmod(fd, held_mode) != 0) {
      if (errno != EPERM && errno != ENOSYS && errno != EOPNOTSUPP && errno != EINVAL) {
        throw SystemError("copy to", target, errno);
      }
      NoteTrait(to_impl, device, kNoModes);
    } else if (!HasTrait(to_impl, device, kModesTried)) {
      // Once per medium: one that takes a mode and keeps none is not asked again.
      NoteTrait(to_impl, device, kModesTried);
      if (::fstat(fd, &written) == 0 && (written.st_mode & 07777) != held_mode) {
        NoteTrait(to_impl, device, kNoModes);
      }
    }
  }
  // A file renamed over another has its writing out begun by ext4 in that rename: begun here
  // instead, the rename at the commit is quick.
  if (st.before.exists && st.content.get() >= 0) {
    ::sync_file_range(out, 0, 0, SYNC_FILE_RANGE_WRITE);
  }
}

bool SourceKept(const StagedCopy::State& state) noexcept {
  const PosixCopy& st = Own(state);
  return SourceKeptAt(st.source_folder.get(), st.source_name, st.source_st);
}

}  // namespace copy_steps

Identity CommitCopy(StagedCopy& staged, bool source_checked) {
  if (!staged.state_) throw std::logic_error("CommitCopy of an empty StagedCopy");
  // A failure drops the staged copy; a success leaves in it the replaced target and the
  // descriptors that the copy opened, held: they are let go where the staged copy goes.
  std::unique_ptr<StagedCopy::State> state = std::move(staged.state_);
  PosixCopy& st = Own(*state);
  const std::string& target = st.target;
  // The source root was checked when the content was read; where the content goes is checked
  // now.
  st.to.CheckUnchanged();
  // The folder is reached again from the root, without a link on the way: a folder moved away
  // or replaced meanwhile gets nothing.
  // A folder found replaced (or gone, or a link) is forgotten, so that the copies staged from
  // now on open the one that is there.
  try {
    st.reached = OpenFolder(st.to, st.folder_relative, "copy to", st.target_relative);
    if (FolderIdentityOf(st.reached.get(), "copy to", target) != st.folder_id) {
      throw FsError("copy to", target, "The folder was replaced while the copy was made", EAGAIN);
    }
  } catch (const FsError&) {
    ForgetHeldFolder(st.to.impl(), st.folder_relative, st.folder);
    throw;
  }
  const Descriptor& now = st.reached;
  if (!source_checked && !SourceKeptAt(st.source_folder.get(), st.source_name, st.source_st)) {
    struct stat source_now {};
    if (::fstatat(st.source_folder.get(), st.source_name.c_str(), &source_now,
                  AT_SYMLINK_NOFOLLOW) != 0) {
      throw SystemError("copy", st.source, errno);
    }
    throw FsError("copy", st.source, "The file changed while it was copied", EAGAIN);
  }
  const int folder = now.get();
  if (st.content.get() >= 0 && st.temp.empty()) {
    if (st.mode == CopyMode::kNew) {
      // An unnamed file gets its final name in one step, which fails where a name exists.
      if (const int code = NameUnnamed(st.content.get(), folder, st.name); code != 0) {
        if (code == EEXIST) throw Taken("copy to", folder, st.name, target);
        throw NameFailure("copy to", target, st.name, code);
      }
      if (const int code = st.content.Close(); code != 0) {
        ::unlinkat(folder, st.name.c_str(), 0);
        throw SystemError("copy to", target, code);
      }
      const Identity into = st.folder_id;
      staged.state_ = std::move(state);
      return into;
    }
    // A name for the new content, then the target's last look and at once the rename: the name
    // is there only between those calls, for a kill to leave behind. (The file systems with
    // unnamed temporaries report no write failure at a close.)
    st.temp = TemporaryName();
    if (const int code = NameUnnamed(st.content.get(), folder, st.temp); code != 0) {
      throw SystemError("copy to", target, code);
    }
    CheckTargetKept(folder, st.name, st.before, target);
    if (::renameat(folder, st.temp.c_str(), folder, st.name.c_str()) != 0) {
      throw SystemError("copy to", target, errno);
    }
    ReleaseTemporaryName(st.temp);
    st.temp.clear();
    st.content.Reset();
    const Identity into = st.folder_id;
    staged.state_ = std::move(state);
    return into;
  }
  if (const int code = st.content.Close(); code != 0) throw SystemError("copy to", target, code);
  const Root::Impl& to = st.to.impl();
  const auto device = static_cast<dev_t>(st.folder_id.device);
  if (!PutInPlace(to, device, folder, st.temp, st.name, st.before, st.mode == CopyMode::kNew,
                  target)) {
    ReleaseTemporaryName(st.temp);
    st.temp.clear();
  }
  if (S_ISREG(st.source_st.st_mode) && to.medium.fuse && !HasTrait(to, device, kRenameKeepsDates)) {
    KeepDateAfterRename(to, device, folder, st.name, st.source_st, target);
  }
  const Identity into = st.folder_id;
  staged.state_ = std::move(state);
  return into;
}

void RemoveStaleTemporary(const Root& root, std::string_view relative,
                          const std::string& name) noexcept {
  // A name held by this process belongs to a copy being made, perhaps through another path to
  // the same folder.
  if (!root.IsOpen() || name.find('/') != std::string::npos || IsHeldTemporaryName(name)) return;
  const Descriptor folder(OpenBeneath(root.impl().fd, Clean(relative), O_PATH | O_DIRECTORY));
  if (folder.get() < 0) return;
  if (!IsOurTemporary(name)) {
    struct stat self {};
    if (::fstat(folder.get(), &self) != 0) return;
    const Identity id = IdentityOf(self);
    if (!IsVersion1Temporary(name, id.device, id.inode)) return;
  }
  struct stat item {};
  if (::fstatat(folder.get(), name.c_str(), &item, AT_SYMLINK_NOFOLLOW) != 0) return;
  if (S_ISREG(item.st_mode) || S_ISLNK(item.st_mode)) ::unlinkat(folder.get(), name.c_str(), 0);
}

// ---- By path ----

Listing ListFolder(const std::string& path, bool file_details) {
  return Root::Open(path).List("", file_details);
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
  return IdentityOf(st);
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
  if (::unlink(path.c_str()) != 0) throw SystemError("delete", path, errno);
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
  ReplaceData(folder, base, path, content, mode);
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
