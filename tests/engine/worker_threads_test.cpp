// The engine's workers are sized by the CPUs the process may use, not by the CPUs the machine
// has: a process pinned to two CPUs, or held to two CPUs' time by its control group, runs the
// workers for two CPUs (three listing, four staging), counted in /proc/self/task during a run.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <thread>

#include "kestrand/engine/engine.h"
#include "platform/cpus.h"
#include "tests/engine/engine_fixture.h"
#include "tests/engine/fake_window.h"
#include "tests/support/temp_tree.h"

namespace kestrand::testing {
namespace {

size_t ThreadsNow() {
  size_t threads = 0;
  if (DIR* tasks = ::opendir("/proc/self/task")) {
    while (const dirent* item = ::readdir(tasks)) threads += item->d_name[0] != '.';
    ::closedir(tasks);
  }
  return threads;
}

bool WriteText(const std::string& path, const std::string& text) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  return ::close(fd) == 0 && written;
}

size_t MachineCpus() {
  const long online = ::sysconf(_SC_NPROCESSORS_ONLN);
  return online > 0 ? static_cast<size_t>(online) : 1;
}

class WorkerThreadsTest : public ::testing::Test {
 protected:
  WorkerThreadsTest() : prog(dir / "prog"), a(dir / "A"), b(dir / "B") {
    std::vector<TreeItem> items = {{"prog/LOG/", {}}, {"B/", {}}};
    for (int i = 0; i < 20; ++i) {
      items.push_back({"A/d" + std::to_string(i) + "/f.txt", "x"});
      items.push_back({"B/d" + std::to_string(i) + "/g.txt", "y"});
    }
    MakeTree(dir.path(), items);
    WritePairList(prog, {{a, b}});
    WriteOptions(prog, {});
  }

  // In a child process: limit (which returns why it could not, or ""), then a pre-scan by an
  // engine with the default workers, checked there. Returns why the child could not limit
  // itself (for a skip), or "".
  std::string RunLimited(const std::function<std::string()>& limit) {
    return RunInChild(limit, [this] { CheckRun(); });
  }

  void CheckRun() {
    EXPECT_EQ(UsableCpus(), 2u);
    // Threads that are not the engine's (a sanitizer's own) are there before it: ThreadSanitizer
    // starts its own thread in a forked child with the child's first thread.
    std::thread([] {}).join();
    const size_t before = ThreadsNow();
    FakeWindow window;
    Engine engine(window, prog);
    size_t during = 0;
    window.on_yield = [&](size_t) { during = std::max(during, ThreadsNow()); };
    engine.Command1Click();  // Pre-Scan
    EXPECT_EQ(window.Texts(ListId::kList2).size(), 40u);
    EXPECT_EQ(during - before, 7u) << "three listing workers and four staging workers";
  }

  TempDir dir;
  std::string prog, a, b;
};

TEST_F(WorkerThreadsTest, AProcessPinnedToTwoCpusRunsTheWorkersForTwo) {
  if (MachineCpus() < 2) GTEST_SKIP() << "this machine has one CPU";
  const std::string why = RunLimited([]() -> std::string {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) != 0) return "sched_getaffinity failed";
    // The first two CPUs the process may use.
    cpu_set_t two;
    CPU_ZERO(&two);
    for (int cpu = 0, kept = 0; cpu < CPU_SETSIZE && kept < 2; ++cpu) {
      if (CPU_ISSET(cpu, &set)) {
        CPU_SET(cpu, &two);
        ++kept;
      }
    }
    if (CPU_COUNT(&two) < 2) return "the process may use only one CPU";
    if (::sched_setaffinity(0, sizeof two, &two) != 0) {
      return std::string("sched_setaffinity: ") + std::strerror(errno);
    }
    return {};
  });
  if (!why.empty()) GTEST_SKIP() << why;
}

// A control group of its own, made below the mounted root of the cgroup hierarchy that holds the
// cpu controller (v2, or v1 where the cpu controller is there), with a quota of two CPUs.
class CpuQuotaGroup {
 public:
  CpuQuotaGroup() {
    const std::string name = "/kestrand-test-" + std::to_string(::getpid());
    if (HasCpuController("/sys/fs/cgroup")) {
      Make("/sys/fs/cgroup" + name, "cpu.max", "200000 100000");
    } else {
      for (const char* v1 : {"/sys/fs/cgroup/cpu", "/sys/fs/cgroup/cpu,cpuacct"}) {
        if (::access((std::string(v1) + "/cpu.cfs_quota_us").c_str(), F_OK) == 0) {
          Make(v1 + name, "cpu.cfs_period_us", "100000");
          if (why_.empty() && !WriteText(path_ + "/cpu.cfs_quota_us", "200000")) {
            why_ = "cannot set the quota: " + std::string(std::strerror(errno));
          }
          break;
        }
      }
    }
    if (path_.empty() && why_.empty()) why_ = "no cgroup hierarchy with the cpu controller";
  }
  ~CpuQuotaGroup() {
    if (!path_.empty()) ::rmdir(path_.c_str());
  }
  CpuQuotaGroup(const CpuQuotaGroup&) = delete;
  CpuQuotaGroup& operator=(const CpuQuotaGroup&) = delete;

  // Why the group could not be made ("" when it is there).
  const std::string& why() const { return why_; }
  // Moves the calling process into the group; why it could not, or "".
  std::string Join() const {
    if (!WriteText(path_ + "/cgroup.procs", std::to_string(::getpid()))) {
      return "cannot join the group: " + std::string(std::strerror(errno));
    }
    return {};
  }

 private:
  static bool HasCpuController(const std::string& root) {
    FILE* in = std::fopen((root + "/cgroup.subtree_control").c_str(), "r");
    if (in == nullptr) return false;
    char word[64];
    bool cpu = false;
    while (std::fscanf(in, "%63s", word) == 1) cpu = cpu || std::strcmp(word, "cpu") == 0;
    std::fclose(in);
    return cpu;
  }
  void Make(const std::string& path, const std::string& file, const std::string& text) {
    if (::mkdir(path.c_str(), 0755) != 0) {
      why_ = "cannot make a control group (" + path + "): " + std::strerror(errno);
      return;
    }
    path_ = path;
    if (!WriteText(path_ + "/" + file, text)) {
      why_ = "cannot set the quota: " + std::string(std::strerror(errno));
    }
  }

  std::string path_;
  std::string why_;
};

TEST_F(WorkerThreadsTest, AProcessHeldToTwoCpusByItsControlGroupRunsTheWorkersForTwo) {
  if (MachineCpus() < 3) GTEST_SKIP() << "this machine has fewer than three CPUs";
  if (::geteuid() != 0) GTEST_SKIP() << "making a control group with a CPU quota needs root";
  const CpuQuotaGroup group;
  if (!group.why().empty()) GTEST_SKIP() << group.why();
  const std::string why = RunLimited([&] { return group.Join(); });
  if (!why.empty()) GTEST_SKIP() << why;
}

}  // namespace
}  // namespace kestrand::testing
