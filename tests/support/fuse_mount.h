// A small file system held in memory, served by the test process itself through the kernel's
// FUSE device and mounted on a folder of the temporary folder for one test (POSIX only). It
// stands for the file systems that write at a close or a sync and can fail there (network
// shares, FUSE mounts): a test makes those calls fail and counts the syncs that reach the disk.
#pragma once

#include <memory>
#include <string>

namespace kestrand::testing {

class FuseMount {
 public:
  // Mounts an empty file system on mount_point, an existing empty folder in the temporary
  // folder. Needs the right to open the FUSE device and to mount (root); failure() says why not.
  explicit FuseMount(const std::string& mount_point);
  // Unmounts (lazily when a file is still open).
  ~FuseMount();
  FuseMount(const FuseMount&) = delete;
  FuseMount& operator=(const FuseMount&) = delete;

  bool mounted() const { return mounted_; }
  // Why the mount failed (for GTEST_SKIP), empty when mounted.
  const std::string& failure() const { return failure_; }

  // From now on every close (errno close_error) and every sync (errno sync_error) of a handle
  // opened for writing fails; 0 lets that call succeed. Handles opened for reading never fail.
  void FailWrittenFiles(int close_error, int sync_error);

  // How many syncs the file at relative ("/"-separated, below the mount point) has had, whatever
  // names it had when they came (a file written under a temporary name and renamed keeps its
  // count); -1 when there is no file there.
  int Syncs(const std::string& relative) const;

 private:
  struct Server;
  std::unique_ptr<Server> server_;
  std::string mount_point_;
  bool mounted_ = false;
  std::string failure_;
};

}  // namespace kestrand::testing
