// The media a user syncs to, made for one test: an image file formatted exFAT (mounted with
// exfat-fuse on a loop device), FAT32 (fusefat) or NTFS (ntfs-3g), or a network folder (sshfs to
// an sshd that the medium starts on 127.0.0.1, with keys of its own). What a medium starts ends
// with it, by process id; its drivers also end with the test process however that ends, and as
// root the test's mounts live in a mount namespace of the process's own (see InMountNamespace).
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "platform/fs.h"

namespace kestrand::testing {

// Moves the calling process (single-threaded, at the start of main) into a mount namespace of
// its own when it may (root), so that its mounts end with it. Returns why not, or "".
std::string InMountNamespace();

class Medium {
 public:
  enum class Kind { kExfat, kFat32, kNtfs, kSshfs };
  static const char* Name(Kind kind);

  // Makes the medium in work, an existing empty folder in the temporary folder, and mounts it
  // on work/mnt; failure() says why it could not. An image holds image_bytes.
  Medium(Kind kind, std::string work, uint64_t image_bytes = uint64_t{256} << 20);
  // Unmounts, ends every process it started and lets its loop device go.
  ~Medium();
  Medium(const Medium&) = delete;
  Medium& operator=(const Medium&) = delete;

  Kind kind() const { return kind_; }
  bool mounted() const { return mounted_; }
  const std::string& failure() const { return failure_; }
  // The folder to sync with: "sync" on the medium (FAT lists its volume label at the top).
  std::string folder() const { return mount_point_ + "/sync"; }
  // The same folder as the sshd's files hold it (sshfs only).
  std::string server_folder() const { return server_ + "/sync"; }
  // The device number of the mounted medium.
  uint64_t device() const;

  // Unmounted as a user ejects it, then mounted again: what a later run finds, with nothing
  // left in the kernel's caches. Fails the test when it cannot.
  void Remount();
  // The medium pulled out: its driver killed (SIGKILL), and the mount it leaves taken away.
  void PullOut();
  // Plugged in again: mounted as before, after spare mounts that hold the device number it had,
  // so that it gets another (as a stick plugged in again does). Fails the test when it cannot.
  void PlugIn();

 private:
  bool Mount();
  bool StartSshd();
  void Unmount() noexcept;

  Kind kind_;
  std::string work_;
  std::string image_;        // the image file (not sshfs)
  std::string server_;       // the sshd's folder (sshfs)
  std::string mount_point_;  // work/mnt
  bool mounted_ = false;
  std::string failure_;
  pid_t driver_ = -1;  // the FUSE driver
  pid_t sshd_ = -1;
  int port_ = 0;
  uint64_t pulled_device_ = 0;       // the device number it had when it was pulled out
  int loop_ = -1;                    // the loop device, held until the driver has it (exFAT)
  std::vector<int> spare_loops_;     // loop devices that hold the numbers the medium had
  std::vector<std::string> spares_;  // spare mounts that hold device numbers
};

}  // namespace kestrand::testing
