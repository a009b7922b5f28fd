// The FUSE file system of the tests: one thread answers the kernel's requests from a tree held in
// memory. Nothing is cached by the kernel (every timeout is 0), so each call of a test reaches
// the server, and a sync or a close is seen as the kernel sends it.
#include "tests/support/fuse_mount.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fuse.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace kestrand::testing {

struct FuseMount::Server {
  struct Node {
    bool folder = false;
    uint32_t mode = 0;  // permission bits
    std::string data;
    std::map<std::string, uint64_t> children;
    timespec atime{}, mtime{}, ctime{};
    int syncs = 0;
  };
  struct Handle {
    uint64_t node = 0;
    bool writes = false;  // opened for writing
  };

  int device = -1;
  int stop = -1;  // an eventfd that ends the serving thread
  std::thread thread;
  uid_t uid = ::geteuid();
  gid_t gid = ::getegid();

  mutable std::mutex mutex;  // guards everything below
  std::map<uint64_t, Node> nodes;
  std::map<uint64_t, Handle> handles;
  uint64_t next_node = FUSE_ROOT_ID + 1;
  uint64_t next_handle = 1;
  int close_error = 0;
  int sync_error = 0;

  Server() {
    Node root;
    root.folder = true;
    root.mode = 0755;
    Touch(root);
    nodes.emplace(FUSE_ROOT_ID, std::move(root));
  }

  static void Touch(Node& node) {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    node.atime = node.mtime = node.ctime = now;
  }

  fuse_attr AttrOf(uint64_t id) const {
    const Node& node = nodes.at(id);
    fuse_attr attr{};
    attr.ino = id;
    attr.size = node.folder ? 0 : node.data.size();
    attr.blocks = (attr.size + 511) / 512;
    attr.atime = static_cast<uint64_t>(node.atime.tv_sec);
    attr.atimensec = static_cast<uint32_t>(node.atime.tv_nsec);
    attr.mtime = static_cast<uint64_t>(node.mtime.tv_sec);
    attr.mtimensec = static_cast<uint32_t>(node.mtime.tv_nsec);
    attr.ctime = static_cast<uint64_t>(node.ctime.tv_sec);
    attr.ctimensec = static_cast<uint32_t>(node.ctime.tv_nsec);
    attr.mode = (node.folder ? S_IFDIR : S_IFREG) | (node.mode & 07777);
    attr.nlink = node.folder ? 2 : 1;
    attr.uid = uid;
    attr.gid = gid;
    attr.blksize = 4096;
    return attr;
  }

  fuse_entry_out EntryOf(uint64_t id) const {
    fuse_entry_out entry{};
    entry.nodeid = id;
    entry.generation = 1;
    entry.attr = AttrOf(id);
    return entry;
  }

  fuse_attr_out AttrOutOf(uint64_t id) const {
    fuse_attr_out out{};
    out.attr = AttrOf(id);
    return out;
  }

  void Reply(uint64_t unique, int error, const void* data = nullptr, size_t size = 0) const {
    fuse_out_header header{};
    header.len = static_cast<uint32_t>(sizeof header + (error == 0 ? size : 0));
    header.error = -error;
    header.unique = unique;
    iovec parts[2] = {{&header, sizeof header}, {const_cast<void*>(data), size}};
    // A reply to a request the kernel has given up (ENOENT) is of no further use.
    (void)!::writev(device, parts, error == 0 && size > 0 ? 2 : 1);
  }
  template <typename T>
  void ReplyWith(uint64_t unique, const T& value) const {
    Reply(unique, 0, &value, sizeof value);
  }

  // The child named name of the folder parent: 0 when there is none.
  uint64_t Child(uint64_t parent, const std::string& name) const {
    const auto folder = nodes.find(parent);
    if (folder == nodes.end() || !folder->second.folder) return 0;
    const auto it = folder->second.children.find(name);
    return it == folder->second.children.end() ? 0 : it->second;
  }

  uint64_t Make(uint64_t parent, const std::string& name, bool folder, uint32_t mode) {
    Node node;
    node.folder = folder;
    node.mode = mode & 07777;
    Touch(node);
    const uint64_t id = next_node++;
    nodes.emplace(id, std::move(node));
    nodes.at(parent).children[name] = id;
    Touch(nodes.at(parent));
    return id;
  }

  void Serve(const fuse_in_header& in, const char* arg, size_t size);
  void Run();
};

void FuseMount::Server::Serve(const fuse_in_header& in, const char* arg, size_t size) {
  const std::lock_guard<std::mutex> lock(mutex);
  const uint64_t unique = in.unique;
  const auto name_at = [&](size_t offset) {
    return offset < size ? std::string(arg + offset, ::strnlen(arg + offset, size - offset))
                         : std::string();
  };
  const auto exists = [&](uint64_t id) { return nodes.count(id) > 0; };
  switch (in.opcode) {
    case FUSE_INIT: {
      fuse_init_in init{};
      std::memcpy(&init, arg, std::min(size, sizeof init));
      fuse_init_out out{};
      out.major = FUSE_KERNEL_VERSION;
      out.minor = FUSE_KERNEL_MINOR_VERSION;
      out.max_readahead = init.max_readahead;
      out.max_background = 16;
      out.congestion_threshold = 12;
      out.max_write = 1 << 17;
      out.time_gran = 1;
      ReplyWith(unique, out);
      return;
    }
    case FUSE_DESTROY:
      Reply(unique, 0);
      return;
    case FUSE_FORGET:
    case FUSE_BATCH_FORGET:
    case FUSE_INTERRUPT:
      return;  // no reply
    case FUSE_LOOKUP: {
      const uint64_t id = Child(in.nodeid, name_at(0));
      if (id == 0) return Reply(unique, ENOENT);
      return ReplyWith(unique, EntryOf(id));
    }
    case FUSE_GETATTR:
      if (!exists(in.nodeid)) return Reply(unique, ENOENT);
      return ReplyWith(unique, AttrOutOf(in.nodeid));
    case FUSE_SETATTR: {
      if (!exists(in.nodeid)) return Reply(unique, ENOENT);
      fuse_setattr_in set{};
      std::memcpy(&set, arg, std::min(size, sizeof set));
      Node& node = nodes.at(in.nodeid);
      timespec now{};
      ::clock_gettime(CLOCK_REALTIME, &now);
      if (set.valid & FATTR_MODE) node.mode = set.mode & 07777;
      if (set.valid & FATTR_SIZE) {
        node.data.resize(set.size);
        node.mtime = now;
      }
      if (set.valid & FATTR_ATIME) {
        node.atime = {static_cast<time_t>(set.atime), static_cast<long>(set.atimensec)};
      }
      if (set.valid & FATTR_ATIME_NOW) node.atime = now;
      if (set.valid & FATTR_MTIME) {
        node.mtime = {static_cast<time_t>(set.mtime), static_cast<long>(set.mtimensec)};
      }
      if (set.valid & FATTR_MTIME_NOW) node.mtime = now;
      node.ctime = now;
      return ReplyWith(unique, AttrOutOf(in.nodeid));
    }
    case FUSE_MKDIR: {
      fuse_mkdir_in make{};
      std::memcpy(&make, arg, std::min(size, sizeof make));
      const std::string name = name_at(sizeof make);
      if (Child(in.nodeid, name) != 0) return Reply(unique, EEXIST);
      return ReplyWith(unique, EntryOf(Make(in.nodeid, name, true, make.mode)));
    }
    case FUSE_CREATE: {
      fuse_create_in create{};
      std::memcpy(&create, arg, std::min(size, sizeof create));
      const std::string name = name_at(sizeof create);
      uint64_t id = Child(in.nodeid, name);
      if (id != 0 && (create.flags & O_EXCL)) return Reply(unique, EEXIST);
      if (id == 0) id = Make(in.nodeid, name, false, create.mode);
      if (create.flags & O_TRUNC) nodes.at(id).data.clear();
      const uint64_t fh = next_handle++;
      handles[fh] = {id, (create.flags & O_ACCMODE) != O_RDONLY};
      struct {
        fuse_entry_out entry;
        fuse_open_out open;
      } out{};
      out.entry = EntryOf(id);
      out.open.fh = fh;
      return ReplyWith(unique, out);
    }
    case FUSE_UNLINK:
    case FUSE_RMDIR: {
      const std::string name = name_at(0);
      const uint64_t id = Child(in.nodeid, name);
      if (id == 0) return Reply(unique, ENOENT);
      const Node& node = nodes.at(id);
      if (in.opcode == FUSE_UNLINK && node.folder) return Reply(unique, EISDIR);
      if (in.opcode == FUSE_RMDIR && !node.folder) return Reply(unique, ENOTDIR);
      if (in.opcode == FUSE_RMDIR && !node.children.empty()) return Reply(unique, ENOTEMPTY);
      nodes.at(in.nodeid).children.erase(name);
      return Reply(unique, 0);  // the node stays for handles still open on it
    }
    case FUSE_RENAME:
    case FUSE_RENAME2: {
      uint64_t new_parent = 0;
      uint32_t flags = 0;
      size_t names = 0;
      if (in.opcode == FUSE_RENAME) {
        fuse_rename_in rename{};
        std::memcpy(&rename, arg, std::min(size, sizeof rename));
        new_parent = rename.newdir;
        names = sizeof rename;
      } else {
        fuse_rename2_in rename{};
        std::memcpy(&rename, arg, std::min(size, sizeof rename));
        new_parent = rename.newdir;
        flags = rename.flags;
        names = sizeof rename;
      }
      const std::string old_name = name_at(names);
      const std::string new_name = name_at(names + old_name.size() + 1);
      const uint64_t id = Child(in.nodeid, old_name);
      if (id == 0) return Reply(unique, ENOENT);
      if (!exists(new_parent) || !nodes.at(new_parent).folder) return Reply(unique, ENOENT);
      if (flags & ~static_cast<uint32_t>(RENAME_NOREPLACE)) return Reply(unique, EINVAL);
      const uint64_t there = Child(new_parent, new_name);
      if (there != 0 && (flags & RENAME_NOREPLACE)) return Reply(unique, EEXIST);
      if (there != 0 && nodes.at(there).folder) return Reply(unique, EISDIR);
      nodes.at(in.nodeid).children.erase(old_name);
      nodes.at(new_parent).children[new_name] = id;
      return Reply(unique, 0);
    }
    case FUSE_OPEN:
    case FUSE_OPENDIR: {
      if (!exists(in.nodeid)) return Reply(unique, ENOENT);
      fuse_open_in open{};
      std::memcpy(&open, arg, std::min(size, sizeof open));
      const uint64_t fh = next_handle++;
      handles[fh] = {in.nodeid, (open.flags & O_ACCMODE) != O_RDONLY};
      fuse_open_out out{};
      out.fh = fh;
      return ReplyWith(unique, out);
    }
    case FUSE_READ: {
      fuse_read_in read{};
      std::memcpy(&read, arg, std::min(size, sizeof read));
      const auto handle = handles.find(read.fh);
      if (handle == handles.end()) return Reply(unique, EBADF);
      const std::string& data = nodes.at(handle->second.node).data;
      if (read.offset >= data.size()) return Reply(unique, 0);
      const size_t count = std::min<size_t>(read.size, data.size() - read.offset);
      return Reply(unique, 0, data.data() + read.offset, count);
    }
    case FUSE_WRITE: {
      fuse_write_in write{};
      std::memcpy(&write, arg, std::min(size, sizeof write));
      const auto handle = handles.find(write.fh);
      if (handle == handles.end()) return Reply(unique, EBADF);
      if (sizeof write + write.size > size) return Reply(unique, EINVAL);
      Node& node = nodes.at(handle->second.node);
      if (node.data.size() < write.offset + write.size) node.data.resize(write.offset + write.size);
      node.data.replace(write.offset, write.size, arg + sizeof write, write.size);
      Touch(node);
      fuse_write_out out{};
      out.size = write.size;
      return ReplyWith(unique, out);
    }
    case FUSE_READDIR: {
      fuse_read_in read{};
      std::memcpy(&read, arg, std::min(size, sizeof read));
      const auto handle = handles.find(read.fh);
      if (handle == handles.end()) return Reply(unique, EBADF);
      const Node& folder = nodes.at(handle->second.node);
      std::vector<std::pair<std::string, uint64_t>> items = {{".", handle->second.node},
                                                             {"..", FUSE_ROOT_ID}};
      for (const auto& child : folder.children) items.push_back(child);
      std::vector<char> out;
      for (size_t i = read.offset; i < items.size(); ++i) {
        const auto& [name, id] = items[i];
        const size_t length = FUSE_DIRENT_ALIGN(FUSE_NAME_OFFSET + name.size());
        if (out.size() + length > read.size) break;
        std::vector<char> record(length, '\0');
        fuse_dirent dirent{};
        dirent.ino = id;
        dirent.off = i + 1;
        dirent.namelen = static_cast<uint32_t>(name.size());
        dirent.type = nodes.at(id).folder ? DT_DIR : DT_REG;
        std::memcpy(record.data(), &dirent, FUSE_NAME_OFFSET);
        std::memcpy(record.data() + FUSE_NAME_OFFSET, name.data(), name.size());
        out.insert(out.end(), record.begin(), record.end());
      }
      return Reply(unique, 0, out.data(), out.size());
    }
    case FUSE_FLUSH: {
      fuse_flush_in flush{};
      std::memcpy(&flush, arg, std::min(size, sizeof flush));
      const auto handle = handles.find(flush.fh);
      const bool writes = handle != handles.end() && handle->second.writes;
      return Reply(unique, writes ? close_error : 0);
    }
    case FUSE_FSYNC: {
      fuse_fsync_in sync{};
      std::memcpy(&sync, arg, std::min(size, sizeof sync));
      const auto handle = handles.find(sync.fh);
      if (handle == handles.end()) return Reply(unique, EBADF);
      if (handle->second.writes && sync_error != 0) return Reply(unique, sync_error);
      ++nodes.at(handle->second.node).syncs;
      return Reply(unique, 0);
    }
    case FUSE_RELEASE:
    case FUSE_RELEASEDIR: {
      fuse_release_in release{};
      std::memcpy(&release, arg, std::min(size, sizeof release));
      handles.erase(release.fh);
      return Reply(unique, 0);
    }
    case FUSE_FSYNCDIR:
    case FUSE_ACCESS:
      return Reply(unique, 0);
    case FUSE_STATFS: {
      fuse_statfs_out out{};
      out.st.blocks = out.st.bfree = out.st.bavail = 1 << 20;
      out.st.files = out.st.ffree = 1 << 20;
      out.st.bsize = out.st.frsize = 4096;
      out.st.namelen = 255;
      return ReplyWith(unique, out);
    }
    default:
      // Links, extended attributes, locks, unnamed temporaries: the kernel then does without.
      return Reply(unique, ENOSYS);
  }
}

void FuseMount::Server::Run() {
  std::vector<char> buffer((1 << 17) + (1 << 16));
  for (;;) {
    pollfd waits[2] = {{device, POLLIN, 0}, {stop, POLLIN, 0}};
    if (::poll(waits, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (waits[1].revents != 0) return;
    if (waits[0].revents & (POLLERR | POLLHUP | POLLNVAL)) return;
    const ssize_t got = ::read(device, buffer.data(), buffer.size());
    if (got < 0) {
      if (errno == EINTR || errno == ENOENT || errno == EAGAIN) continue;
      return;  // ENODEV: unmounted
    }
    if (static_cast<size_t>(got) < sizeof(fuse_in_header)) continue;
    fuse_in_header in{};
    std::memcpy(&in, buffer.data(), sizeof in);
    const size_t length = std::min<size_t>(in.len, static_cast<size_t>(got));
    Serve(in, buffer.data() + sizeof in, length - sizeof in);
  }
}

FuseMount::FuseMount(const std::string& mount_point) : mount_point_(mount_point) {
  const std::string temp =
      std::filesystem::canonical(std::filesystem::temp_directory_path()).string() + "/";
  if (mount_point.compare(0, temp.size(), temp) != 0) {
    // On stderr: what the test printed on stdout may be lost with the abort.
    std::fprintf(stderr, "refusing to mount outside the temporary folder: %s\n",
                 mount_point.c_str());
    std::fflush(stderr);
    std::abort();
  }
  auto server = std::make_unique<Server>();
  server->device = ::open("/dev/fuse", O_RDWR | O_CLOEXEC);
  if (server->device < 0) {
    failure_ = std::string("cannot open the FUSE device /dev/fuse: ") + std::strerror(errno);
    return;
  }
  const std::string options = "fd=" + std::to_string(server->device) +
                              ",rootmode=40000,user_id=" + std::to_string(server->uid) +
                              ",group_id=" + std::to_string(server->gid);
  if (::mount("kestrand-test", mount_point.c_str(), "fuse", MS_NOSUID | MS_NODEV,
              options.c_str()) != 0) {
    failure_ = "cannot mount a FUSE file system on " + mount_point + ": " + std::strerror(errno);
    ::close(server->device);
    return;
  }
  server->stop = ::eventfd(0, EFD_CLOEXEC);
  Server* serving = server.get();
  server->thread = std::thread([serving] { serving->Run(); });
  server_ = std::move(server);
  mounted_ = true;
}

FuseMount::~FuseMount() {
  if (!server_) return;
  if (::umount(mount_point_.c_str()) != 0) ::umount2(mount_point_.c_str(), MNT_DETACH);
  const uint64_t one = 1;
  (void)!::write(server_->stop, &one, sizeof one);
  server_->thread.join();
  // Closing the device ends the connection: a file still open there fails from now on.
  ::close(server_->device);
  ::close(server_->stop);
}

void FuseMount::FailWrittenFiles(int close_error, int sync_error) {
  const std::lock_guard<std::mutex> lock(server_->mutex);
  server_->close_error = close_error;
  server_->sync_error = sync_error;
}

int FuseMount::Syncs(const std::string& relative) const {
  const std::lock_guard<std::mutex> lock(server_->mutex);
  uint64_t id = FUSE_ROOT_ID;
  size_t start = 0;
  while (start <= relative.size()) {
    const size_t end = std::min(relative.find('/', start), relative.size());
    const std::string part = relative.substr(start, end - start);
    if (!part.empty()) id = server_->Child(id, part);
    if (id == 0) return -1;
    start = end + 1;
  }
  const Server::Node& node = server_->nodes.at(id);
  return node.folder ? -1 : node.syncs;
}

}  // namespace kestrand::testing
