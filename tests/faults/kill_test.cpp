// The automatic run as a real process, killed (SIGKILL) at many moments while it copies a large
// file: the target is always the old or the new complete file, the next pre-scan lists nothing
// of the copier's own, and the next run finishes the work.
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <thread>

#include "platform/temporary_name.h"
#include "tests/engine/engine_fixture.h"
#include "tests/support/waiting.h"

namespace kestrand::testing {
namespace {

constexpr size_t kNewSize = 96u << 20;
constexpr size_t kOldSize = 40u << 20;

// What is at path: "old", "new", or a description of anything else.
std::string Classify(const std::string& path) {
  const std::string content = ReadFile(path);
  if (content.size() == kOldSize && content.find_first_not_of('o') == std::string::npos) {
    return "old";
  }
  if (content.size() == kNewSize && content.find_first_not_of('n') == std::string::npos) {
    return "new";
  }
  return "a file of " + std::to_string(content.size()) + " bytes that is neither";
}

class KillTest : public EngineTest {
 protected:
  KillTest() : program(prog + "/kestrand") {
    std::filesystem::copy_file(KESTRAND_PROGRAM, program);
    ::chmod(program.c_str(), 0755);
  }

  // Starts the automatic run; returns its process id.
  pid_t Start() { return StartProgramOffscreen(program, true); }

  // Runs the automatic run to its end; returns its exit status.
  int RunToEnd() {
    const pid_t pid = Start();
    int status = 0;
    ::waitpid(pid, &status, 0);
    return status;
  }

  // Whether the process pid holds an unnamed temporary file in folder open: a copy into the
  // folder under way (its new content is written there before it takes the target's place).
  static bool CopyUnderWay(pid_t pid, const std::string& folder) {
    const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
    std::error_code error;
    for (const auto& fd : std::filesystem::directory_iterator(fds, error)) {
      const std::string held = std::filesystem::read_symlink(fd.path(), error).string();
      if (held.rfind(folder + "/#", 0) == 0) return true;
    }
    return false;
  }

  std::string program;
};

TEST_F(KillTest, AKilledCopyLeavesTheOldOrTheNewFileAndTheNextRunFinishes) {
  WriteFile(a + "/big.bin", std::string(kNewSize, 'n'));
  WriteFile(b + "/big.bin", std::string(kOldSize, 'o'));
  SetMtime(a + "/big.bin", 2'000'000);
  SetMtime(b + "/big.bin", 1'000'000);
  SetOptions({.auto_run = true, .keep_log = true});
  WriteSkipFile("");

  // Kills after a time from the start, and kills as soon as the copy is seen under way (its new
  // content being written into B), which must land inside the copy.
  struct KillPoint {
    bool under_way;  // wait until the copy is seen under way first
    int delay_ms;
  };
  std::vector<KillPoint> points;
  for (int delay_ms : {0, 5, 15, 30, 50, 80, 120, 170, 230, 300, 400, 550}) {
    points.push_back({false, delay_ms});
  }
  for (int i = 0; i < 4; ++i) points.push_back({true, 0});
  std::map<std::string, int> outcomes;
  int inside = 0;  // kills sent while the copy was seen under way that left the old file
  for (const KillPoint& point : points) {
    SCOPED_TRACE(::testing::Message() << "killed after " << point.delay_ms << " ms"
                                      << (point.under_way ? " once the copy was under way" : ""));
    if (Classify(b + "/big.bin") == "new") {
      WriteFile(b + "/big.bin", std::string(kOldSize, 'o'));  // start again from the old one
      SetMtime(b + "/big.bin", 1'000'000);
    }
    const pid_t pid = Start();
    bool seen_under_way = false;
    if (point.under_way) {
      seen_under_way = WaitUntil([&] {
                         int status = 0;
                         return CopyUnderWay(pid, b) || ::waitpid(pid, &status, WNOHANG) == pid;
                       }) &&
                       CopyUnderWay(pid, b);
      EXPECT_TRUE(seen_under_way) << "the run ended or never began the copy";
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(point.delay_ms));
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    const std::string state = Classify(b + "/big.bin");
    EXPECT_TRUE(state == "old" || state == "new") << state;
    ++outcomes[state];
    inside += seen_under_way && state == "old";
    EXPECT_EQ(Classify(a + "/big.bin") == "new" ? "whole" : "damaged", "whole") << "the source";
  }
  EXPECT_GT(inside, 0) << "no kill landed while the copy was under way";
  std::string seen;
  for (const auto& [state, count] : outcomes) seen += state + " " + std::to_string(count) + "  ";
  std::printf("outcomes of the killed runs: %s(%d killed inside the copy)\n", seen.c_str(), inside);

  // The next pre-scan lists nothing of the copier's own: only the real file, if still old.
  SetOptions({.keep_log = true});
  PreScan();
  for (const std::string& line : window.Texts(ListId::kList2)) {
    EXPECT_EQ(line, "TRANSFER NEWER FILE " + a + "/big.bin TO " + b + "/big.bin");
  }
  if (window.caption(Control::kCommand1) == "Update Now") engine.Command5Click();

  // The next run finishes the work and leaves nothing behind.
  SetOptions({.auto_run = true, .keep_log = true});
  const int status = RunToEnd();
  EXPECT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(Classify(b + "/big.bin"), "new");
  EXPECT_EQ(AllNames(b), std::set<std::string>{"big.bin"});
}

// An update whose copies are staged ahead, killed at many moments: every file of B is its old or
// its new content. The one other name a kill can leave is the sealed temporary of the replacement
// being put in place (named just before it is renamed over the old file, since no call names new
// content over an existing name); the next run removes it.
TEST_F(KillTest, AKilledStagedUpdateLeavesOldOrNewFilesAndAtMostOneSealedTemporary) {
  constexpr int kFiles = 300;
  const auto content = [](int i) { return std::string(64 << 10, static_cast<char>('a' + i % 26)); };
  std::set<std::string> names;
  for (int i = 0; i < kFiles; ++i) {
    const std::string name = "f" + std::to_string(i);
    names.insert(name);
    WriteFile(a + "/" + name, content(i));
    SetMtime(a + "/" + name, 2'000'000);
  }
  SetOptions({.auto_run = true, .missing_folders = false});
  WriteSkipFile("");
  // Kills after a time from the start, and kills once so many of B's files are seen new.
  struct KillPoint {
    int files_done;  // wait until this many files of B hold their new content (0: not)
    int delay_ms;
  };
  std::vector<KillPoint> points;
  for (int delay_ms :
       {0, 2, 5, 10, 15, 20, 30, 40, 50, 60, 80, 100, 120, 150, 180, 220, 260, 300, 350, 400}) {
    points.push_back({0, delay_ms});
  }
  for (int files_done : {1, 20, 100, 200}) points.push_back({files_done, 0});
  const auto new_files = [&] {
    int done = 0;
    for (int i = 0; i < kFiles; ++i) {
      struct stat st {};
      const std::string path = b + "/f" + std::to_string(i);
      done += ::stat(path.c_str(), &st) == 0 && st.st_mtime == 2'000'000;
    }
    return done;
  };
  int partly = 0;  // kills that left B partly updated: inside the update
  for (const KillPoint& point : points) {
    const int delay_ms = point.delay_ms;
    SCOPED_TRACE(::testing::Message()
                 << "killed after " << delay_ms << " ms, " << point.files_done << " files done");
    // Half of B is older copies, half is missing.
    std::filesystem::remove_all(b);
    std::filesystem::create_directory(b);
    for (int i = 0; i < kFiles; i += 2) {
      WriteFile(b + "/f" + std::to_string(i), "old");
      SetMtime(b + "/f" + std::to_string(i), 1'000'000);
    }
    const pid_t pid = Start();
    if (point.files_done > 0) {
      EXPECT_TRUE(WaitUntil([&] {
        int status = 0;
        return new_files() >= point.files_done || ::waitpid(pid, &status, WNOHANG) == pid;
      }));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    const int done = new_files();
    partly += done > 0 && done < kFiles;
    int temporaries = 0;
    for (const std::string& name : AllNames(b)) {
      if (fs::IsOurTemporary(name)) {
        ++temporaries;
        continue;
      }
      ASSERT_TRUE(names.count(name)) << name << " is left in B";
      const std::string held = ReadFile(b + "/" + name);
      const int i = std::stoi(name.substr(1));
      EXPECT_TRUE(held == content(i) || (held == "old" && i % 2 == 0)) << name << " holds a part";
    }
    EXPECT_LE(temporaries, 1);
  }
  EXPECT_GT(partly, 0) << "no kill landed inside the update";
  std::printf("killed staged updates: %d of %zu left B partly updated\n", partly, points.size());
  const int status = RunToEnd();
  EXPECT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(ReadTree(b), ReadTree(a));
}

}  // namespace
}  // namespace kestrand::testing
