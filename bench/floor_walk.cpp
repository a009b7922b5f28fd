// floor_walk: the least that a walk which sees every item of two trees must ask of the kernel,
// as a line of the benchmark's table: each folder opened once and read with getdents64, each
// item looked at once with statx relative to its folder's descriptor, by THREADS threads that
// take folders from one queue. It decides nothing and copies nothing.
// Usage: floor_walk THREADS FOLDER...   (prints the items seen and their bytes)
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

// The head of one record that getdents64 writes; the name follows it, ended by a NUL.
struct LinuxDirent64 {
  uint64_t d_ino;
  int64_t d_off;
  unsigned short d_reclen;
  unsigned char d_type;
};
constexpr size_t kNameAt = offsetof(LinuxDirent64, d_type) + 1;

class Walk {
 public:
  explicit Walk(unsigned threads) : threads_(threads) {}

  void Add(int folder) {
    std::lock_guard lock(mutex_);
    folders_.push_back(folder);
    ++pending_;
  }

  void Run() {
    std::vector<std::thread> workers;
    for (unsigned i = 1; i < threads_; ++i) workers.emplace_back([this] { Work(); });
    Work();
    for (std::thread& worker : workers) worker.join();
  }

  uint64_t items() const { return items_; }
  uint64_t failures() const { return failures_; }
  uint64_t bytes() const { return bytes_; }

 private:
  void Work() {
    std::vector<char> buffer(64 << 10);
    uint64_t items = 0, bytes = 0;
    for (;;) {
      int folder = -1;
      {
        std::unique_lock lock(mutex_);
        more_.wait(lock, [this] { return !folders_.empty() || pending_ == 0; });
        if (folders_.empty()) break;
        // The newest first: the folders open at once stay as few as the tree is deep.
        folder = folders_.back();
        folders_.pop_back();
      }
      std::vector<int> found;
      for (;;) {
        const long got = ::syscall(SYS_getdents64, folder, buffer.data(), buffer.size());
        if (got <= 0) break;
        for (long at = 0; at < got;) {
          const auto* item = reinterpret_cast<const LinuxDirent64*>(buffer.data() + at);
          at += item->d_reclen;
          const char* name = reinterpret_cast<const char*>(item) + kNameAt;
          if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) continue;
          struct statx st {};
          if (::statx(folder, name, AT_SYMLINK_NOFOLLOW,
                      STATX_TYPE | STATX_MODE | STATX_SIZE | STATX_MTIME | STATX_INO, &st) != 0) {
            continue;
          }
          ++items;
          bytes += st.stx_size;
          if (S_ISDIR(st.stx_mode)) {
            const int sub = ::openat(folder, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (sub >= 0) {
              found.push_back(sub);
            } else {
              failures_.fetch_add(1, std::memory_order_relaxed);
            }
          }
        }
      }
      ::close(folder);
      std::lock_guard lock(mutex_);
      for (int sub : found) folders_.push_back(sub);
      pending_ += found.size();
      --pending_;
      if (!found.empty() || pending_ == 0) more_.notify_all();
    }
    items_ += items;
    bytes_ += bytes;
  }

  const unsigned threads_;
  std::mutex mutex_;
  std::condition_variable more_;
  std::deque<int> folders_;  // opened, not yet read
  size_t pending_ = 0;       // folders queued or being read
  std::atomic<uint64_t> items_{0};
  std::atomic<uint64_t> bytes_{0};
  std::atomic<uint64_t> failures_{0};  // folders that could not be opened
};

}  // namespace

int main(int argc, char** argv) {
  const long threads = argc >= 3 ? std::strtol(argv[1], nullptr, 10) : 0;
  if (threads < 1 || threads > 256) {
    std::fprintf(stderr, "usage: floor_walk THREADS FOLDER...\n");
    return 2;
  }
  // Every folder of the queue is held open: room for as many as a wide tree may need.
  struct rlimit files {};
  if (::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
    files.rlim_cur = files.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &files);
  }
  Walk walk(static_cast<unsigned>(threads));
  for (int i = 2; i < argc; ++i) {
    const int folder = ::open(argv[i], O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0) {
      std::fprintf(stderr, "floor_walk: %s: %s\n", argv[i], std::strerror(errno));
      return 1;
    }
    walk.Add(folder);
  }
  walk.Run();
  std::printf("%llu items, %llu bytes\n", static_cast<unsigned long long>(walk.items()),
              static_cast<unsigned long long>(walk.bytes()));
  if (walk.failures() > 0) {
    std::fprintf(stderr, "floor_walk: %llu folders could not be opened\n",
                 static_cast<unsigned long long>(walk.failures()));
    return 1;
  }
  return 0;
}
