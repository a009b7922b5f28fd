#include "tests/media/medium.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/loop.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "tests/support/temp_tree.h"

namespace kestrand::testing {
namespace {

using Clock = std::chrono::steady_clock;

std::string Errno(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

bool IsProgram(const std::string& path) { return ::access(path.c_str(), X_OK) == 0; }

// Starts argv[0] with its output in log; it is killed when this thread ends (a killed test ends
// what it started). Returns its process id, or -1.
pid_t Start(const std::vector<std::string>& argv, const std::string& log) {
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid != 0) return pid;
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (::getppid() != parent) ::_exit(126);  // the test ended already
  const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  const int null = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (out >= 0) {
    ::dup2(out, 1);
    ::dup2(out, 2);
  }
  if (null >= 0) ::dup2(null, 0);
  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  ::execv(args[0], args.data());
  ::_exit(127);
}

// Runs argv to its end; returns its exit status (-1 when it did not end by itself).
int Run(const std::vector<std::string>& argv, const std::string& log) {
  const pid_t pid = Start(argv, log);
  if (pid < 0) return -1;
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Ends the process pid: signal, then SIGKILL when it has not ended within a few seconds.
void End(pid_t& pid, int signal) noexcept {
  if (pid <= 0) return;
  ::kill(pid, signal);
  const auto deadline = Clock::now() + std::chrono::seconds(5);
  int status = 0;
  while (::waitpid(pid, &status, WNOHANG) == 0) {
    if (Clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  pid = -1;
}

std::string Tail(const std::string& log) {
  std::ifstream in(log);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (text.size() > 400) text = "..." + text.substr(text.size() - 400);
  return text;
}

bool IsMountPoint(const std::string& path) {
  std::ifstream mounts("/proc/self/mountinfo");
  std::string line;
  while (std::getline(mounts, line)) {
    std::istringstream fields(line);
    std::string id, parent, device, root, point;
    if (fields >> id >> parent >> device >> root >> point && point == path) return true;
  }
  return false;
}

uint64_t DeviceOf(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? static_cast<uint64_t>(st.st_dev) : 0;
}

// A free loop device configured with image, detached by the kernel once its last user lets it go.
// Returns its descriptor (the caller holds it until the driver has opened the device) or -1;
// a moment without a free device is waited out (tests on loop devices may run side by side).
int AttachLoop(const std::string& image, std::string& device, std::string& why) {
  const int control = ::open("/dev/loop-control", O_RDWR | O_CLOEXEC);
  if (control < 0) {
    why = Errno("cannot open /dev/loop-control");
    return -1;
  }
  const auto deadline = Clock::now() + std::chrono::seconds(30);
  int fd = -1;
  while (fd < 0) {
    const int n = ::ioctl(control, LOOP_CTL_GET_FREE);
    if (n < 0) {
      why = Errno("no free loop device");
    } else {
      device = "/dev/loop" + std::to_string(n);
      fd = ::open(device.c_str(), O_RDWR | O_CLOEXEC);
      const int file = ::open(image.c_str(), O_RDWR | O_CLOEXEC);
      loop_config config{};
      config.fd = static_cast<__u32>(file);
      config.info.lo_flags = LO_FLAGS_AUTOCLEAR;
      if (fd >= 0 && file >= 0 && ::ioctl(fd, LOOP_CONFIGURE, &config) == 0) {
        ::close(file);
        break;
      }
      why = Errno(("cannot attach " + device).c_str());
      if (file >= 0) ::close(file);
      if (fd >= 0) ::close(fd);
      fd = -1;
    }
    if (Clock::now() > deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  ::close(control);
  return fd;
}

std::string UserName() {
  const passwd* user = ::getpwuid(::geteuid());
  return user ? user->pw_name : "root";
}

// A port on 127.0.0.1 that nothing listens on now.
int FreePort() {
  const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  int port = 0;
  if (::bind(s, reinterpret_cast<sockaddr*>(&address), size) == 0 &&
      ::getsockname(s, reinterpret_cast<sockaddr*>(&address), &size) == 0) {
    port = ntohs(address.sin_port);
  }
  ::close(s);
  return port;
}

bool Listens(int port) {
  const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(port));
  const bool up = ::connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(s);
  return up;
}

}  // namespace

std::string InMountNamespace() {
  if (::geteuid() != 0) return "not root";
  if (::unshare(CLONE_NEWNS) != 0) return Errno("unshare");
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return Errno("mount");
  return {};
}

const char* Medium::Name(Kind kind) {
  switch (kind) {
    case Kind::kExfat:
      return "exFAT";
    case Kind::kFat32:
      return "FAT32";
    case Kind::kNtfs:
      return "NTFS";
    case Kind::kSshfs:
      return "sshfs";
  }
  return "?";
}

Medium::Medium(Kind kind, std::string work, uint64_t image_bytes)
    : kind_(kind), work_(std::move(work)), mount_point_(work_ + "/mnt") {
  std::filesystem::create_directories(mount_point_);
  const int fuse = ::open("/dev/fuse", O_RDWR | O_CLOEXEC);
  if (fuse < 0) {
    failure_ = Errno("FUSE cannot be used by this user (/dev/fuse)");
    return;
  }
  ::close(fuse);
  if (::geteuid() != 0) {
    // An ordinary user mounts through the setuid fusermount, whose mounts do not end with a
    // killed test: the media tests need root.
    failure_ = "mounting media that end with the test needs root";
    return;
  }
  const char* tools[][2] = {{"/usr/sbin/mkfs.exfat", "/usr/sbin/mount.exfat-fuse"},
                            {"/usr/sbin/mkfs.fat", "/usr/bin/fusefat"},
                            {"/usr/sbin/mkfs.ntfs", "/usr/bin/ntfs-3g"},
                            {"/usr/bin/ssh-keygen", "/usr/bin/sshfs"}};
  for (const char* tool : tools[static_cast<int>(kind)]) {
    if (!IsProgram(tool)) {
      failure_ = std::string(tool) + " is not installed (scripts/setup.sh installs it)";
      return;
    }
  }
  const std::string log = work_ + "/make.log";
  if (kind == Kind::kSshfs) {
    server_ = work_ + "/server";
    std::filesystem::create_directories(server_ + "/sync");
    if (!IsProgram("/usr/sbin/sshd")) {
      failure_ = "/usr/sbin/sshd is not installed (scripts/setup.sh installs it)";
      return;
    }
    if (!StartSshd()) return;
  } else {
    image_ = work_ + "/medium.img";
    { std::ofstream(image_).close(); }
    std::filesystem::resize_file(image_, image_bytes);
    const std::vector<std::vector<std::string>> make = {
        {"/usr/sbin/mkfs.exfat", image_},
        {"/usr/sbin/mkfs.fat", "-F", "32", image_},
        {"/usr/sbin/mkfs.ntfs", "-F", "-Q", image_}};
    if (Run(make[static_cast<int>(kind)], log) != 0) {
      failure_ = "cannot format the image: " + Tail(log);
      return;
    }
  }
  if (!Mount()) return;
  std::filesystem::create_directories(folder());
}

Medium::~Medium() {
  Unmount();
  End(sshd_, SIGTERM);
  for (const std::string& spare : spares_) ::umount2(spare.c_str(), MNT_DETACH);
  for (int fd : spare_loops_) ::close(fd);
}

uint64_t Medium::device() const { return DeviceOf(mount_point_); }

bool Medium::StartSshd() {
  const std::string keys = work_ + "/ssh";
  std::filesystem::create_directories(keys);
  const std::string log = keys + "/log";
  for (const char* key : {"host", "user"}) {
    if (Run({"/usr/bin/ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", keys + "/" + key},
            log) != 0) {
      failure_ = "ssh-keygen failed: " + Tail(log);
      return false;
    }
  }
  std::filesystem::copy_file(keys + "/user.pub", keys + "/authorized_keys");
  for (int attempt = 0; attempt < 5; ++attempt) {
    port_ = FreePort();
    {
      std::ofstream config(keys + "/sshd_config");
      config << "Port " << port_ << "\nListenAddress 127.0.0.1\nHostKey " << keys
             << "/host\nAuthorizedKeysFile " << keys
             << "/authorized_keys\nPasswordAuthentication no\nKbdInteractiveAuthentication no\n"
                "UsePAM no\nStrictModes no\nPermitRootLogin prohibit-password\nPidFile none\n"
                "Subsystem sftp internal-sftp\n";
    }
    // sshd keeps an empty folder of its own for the part of it that gives up its rights.
    std::filesystem::create_directories("/run/sshd");
    sshd_ = Start({"/usr/sbin/sshd", "-D", "-e", "-f", keys + "/sshd_config"}, log);
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    while (Clock::now() < deadline && !Listens(port_)) {
      if (::waitpid(sshd_, nullptr, WNOHANG) == sshd_) {
        sshd_ = -1;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (sshd_ > 0 && Listens(port_)) return true;
    End(sshd_, SIGTERM);  // perhaps the port was taken meanwhile: another one
  }
  failure_ = "the sshd did not start: " + Tail(log);
  return false;
}

bool Medium::Mount() {
  const std::string log = work_ + "/driver.log";
  std::vector<std::string> argv;
  switch (kind_) {
    case Kind::kExfat: {
      // It takes a block device only; the loop device goes when the driver lets it go.
      std::string device;
      loop_ = AttachLoop(image_, device, failure_);
      if (loop_ < 0) {
        failure_ = "no loop device: " + failure_;
        return false;
      }
      // -d keeps it in the foreground (its debug output is thrown away).
      argv = {"/usr/sbin/mount.exfat-fuse", "-d", device, mount_point_};
      break;
    }
    case Kind::kFat32:
      // Without rw+ it mounts read-only (it calls its writing experimental).
      argv = {"/usr/bin/fusefat", "-f", "-o", "rw+", image_, mount_point_};
      break;
    case Kind::kNtfs:
      argv = {"/usr/bin/ntfs-3g", "-o", "no_detach", image_, mount_point_};
      break;
    case Kind::kSshfs:
      argv = {"/usr/bin/sshfs",
              "-f",
              "-p",
              std::to_string(port_),
              "-o",
              "IdentityFile=" + work_ +
                  "/ssh/user,StrictHostKeyChecking=no,"
                  "UserKnownHostsFile=/dev/null,BatchMode=yes",
              UserName() + "@127.0.0.1:" + server_,
              mount_point_};
      break;
  }
  driver_ = Start(argv, kind_ == Kind::kExfat ? "/dev/null" : log);
  const auto deadline = Clock::now() + std::chrono::seconds(15);
  while (!IsMountPoint(mount_point_)) {
    if (::waitpid(driver_, nullptr, WNOHANG) == driver_ || Clock::now() > deadline) {
      End(driver_, SIGKILL);
      failure_ = std::string(Name(kind_)) + " did not mount: " + Tail(log);
      if (loop_ >= 0) ::close(loop_);
      loop_ = -1;
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (loop_ >= 0) ::close(loop_);  // the driver holds it now
  loop_ = -1;
  mounted_ = true;
  return true;
}

void Medium::Unmount() noexcept {
  // Lazily only where something still holds it.
  if (mounted_ && ::umount2(mount_point_.c_str(), 0) != 0) {
    ::umount2(mount_point_.c_str(), MNT_DETACH);
  }
  mounted_ = false;
  // A driver whose mount went ends by itself, once it has written out what it held.
  pid_t& driver = driver_;
  if (driver > 0) {
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    while (::waitpid(driver, nullptr, WNOHANG) == 0 && Clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    End(driver, SIGKILL);
  }
}

void Medium::Remount() {
  Unmount();
  ASSERT_TRUE(Mount()) << failure_;
}

void Medium::PullOut() {
  ASSERT_TRUE(mounted_);
  pulled_device_ = device();
  ::kill(driver_, SIGKILL);
  ::waitpid(driver_, nullptr, 0);
  driver_ = -1;
  ::umount2(mount_point_.c_str(), MNT_DETACH);
  mounted_ = false;
}

void Medium::PlugIn() {
  ASSERT_FALSE(mounted_);
  if (kind_ == Kind::kExfat) {
    // The kernel lets the loop device go once the medium's last user has.
    const std::string device = "/dev/loop" + std::to_string(minor(pulled_device_));
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    loop_info64 info{};
    for (;;) {
      const int fd = ::open(device.c_str(), O_RDONLY | O_CLOEXEC);
      const bool busy = fd >= 0 && ::ioctl(fd, LOOP_GET_STATUS64, &info) == 0;
      if (fd >= 0) ::close(fd);
      if (!busy || Clock::now() > deadline) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  // Spares take the lowest free numbers, one of which the medium had: made until one holds it.
  for (int i = 0; i < 16; ++i) {
    const std::string spare = work_ + "/spare" + std::to_string(i);
    uint64_t held = 0;
    if (kind_ == Kind::kExfat) {
      { std::ofstream(spare).close(); }
      std::filesystem::resize_file(spare, 1 << 20);
      std::string device, why;
      const int fd = AttachLoop(spare, device, why);
      ASSERT_GE(fd, 0) << why;
      spare_loops_.push_back(fd);
      struct stat st {};
      if (::fstat(fd, &st) == 0) held = st.st_rdev;
    } else {
      std::filesystem::create_directories(spare);
      ASSERT_EQ(::mount("spare", spare.c_str(), "tmpfs", 0, "size=64k"), 0) << Errno("tmpfs");
      spares_.push_back(spare);
      held = DeviceOf(spare);
    }
    if (held == pulled_device_) break;
  }
  ASSERT_TRUE(Mount()) << failure_;
  ASSERT_NE(device(), pulled_device_) << "the medium got the device number it had";
}

}  // namespace kestrand::testing
