#include "tests/support/temp_tree.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace kestrand::testing {
namespace stdfs = std::filesystem;

namespace {

std::string TempRoot() {
  static const std::string root = stdfs::canonical(stdfs::temp_directory_path()).string();
  return root;
}

void RefuseOutsideTemp(const std::string& path) {
  const std::string temp = TempRoot();
  if (path.compare(0, temp.size() + 1, temp + "/") != 0) {
    ADD_FAILURE() << "refusing to touch a folder outside the temporary folder: " << path;
    std::abort();
  }
}

}  // namespace

TempDir::TempDir() {
  std::string pattern = TempRoot() + "/kestrand-test-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) std::abort();
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ec;
  // Make everything writable again first, so read-only fixtures can be removed.
  for (auto it = stdfs::recursive_directory_iterator(path_, ec);
       !ec && it != stdfs::recursive_directory_iterator(); it.increment(ec)) {
    if (!it->is_symlink(ec)) ::chmod(it->path().c_str(), 0755);
  }
  stdfs::remove_all(path_, ec);
}

void MakeTree(const std::string& root, const std::vector<TreeItem>& items) {
  RefuseOutsideTemp(root);
  for (const TreeItem& item : items) {
    const std::string path = root + "/" + item.path;
    if (!item.path.empty() && item.path.back() == '/') {
      stdfs::create_directories(path);
    } else {
      stdfs::create_directories(stdfs::path(path).parent_path());
      WriteFile(path, item.content);
    }
  }
}

std::map<std::string, std::string> ReadTree(const std::string& root) {
  std::map<std::string, std::string> tree;
  for (const auto& entry : stdfs::recursive_directory_iterator(root)) {
    const std::string relative = entry.path().string().substr(root.size() + 1);
    if (entry.is_directory()) {
      tree[relative + "/"] = "";
    } else if (entry.is_regular_file()) {
      tree[relative] = ReadFile(entry.path().string());
    }
  }
  return tree;
}

void WriteFile(const std::string& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
  if (!out) ADD_FAILURE() << "cannot write " << path;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void SetMtime(const std::string& path, int64_t seconds) {
  const struct timespec times[2] = {{static_cast<time_t>(seconds), 0},
                                    {static_cast<time_t>(seconds), 0}};
  if (::utimensat(AT_FDCWD, path.c_str(), times, 0) != 0) ADD_FAILURE() << "utimensat " << path;
}

int64_t Mtime(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return -1;
  return st.st_mtim.tv_sec;
}

TempMount::TempMount(std::string mount_point) : mount_point_(std::move(mount_point)) {
  RefuseOutsideTemp(mount_point_);
}

TempMount TempMount::Tmpfs(const std::string& mount_point, uint64_t size_bytes) {
  TempMount result(mount_point);
  const std::string options = "size=" + std::to_string(size_bytes);
  if (::mount("tmpfs", mount_point.c_str(), "tmpfs", MS_NOSUID, options.c_str()) == 0) {
    result.mounted_ = true;
  } else {
    result.failure_ = "cannot mount a tmpfs on " + mount_point + ": " + std::strerror(errno);
  }
  return result;
}

TempMount TempMount::ReadOnlyBind(const std::string& folder, const std::string& mount_point) {
  TempMount result(mount_point);
  RefuseOutsideTemp(folder);
  if (::mount(folder.c_str(), mount_point.c_str(), nullptr, MS_BIND, nullptr) != 0) {
    result.failure_ = "cannot bind " + folder + " on " + mount_point + ": " + std::strerror(errno);
    return result;
  }
  if (::mount(nullptr, mount_point.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) !=
      0) {
    result.failure_ = "cannot make " + mount_point + " read-only: " + std::strerror(errno);
    ::umount(mount_point.c_str());
    return result;
  }
  result.mounted_ = true;
  return result;
}

TempMount::TempMount(TempMount&& other) noexcept
    : mount_point_(std::move(other.mount_point_)),
      mounted_(other.mounted_),
      failure_(std::move(other.failure_)) {
  other.mounted_ = false;
}

TempMount::~TempMount() {
  // A lazy unmount as the fallback, so that a file a test left open cannot keep the mount.
  if (mounted_ && ::umount(mount_point_.c_str()) != 0) ::umount2(mount_point_.c_str(), MNT_DETACH);
}

}  // namespace kestrand::testing
