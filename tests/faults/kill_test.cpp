// The automatic run as a real process, killed (SIGKILL) at many moments while it copies a large
// file: the target is always the old or the new complete file, the next pre-scan lists nothing
// of the copier's own, and the next run finishes the work.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "tests/engine/engine_fixture.h"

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

std::vector<std::string> AllNames(const std::string& folder) {
  std::vector<std::string> names;
  DIR* dir = ::opendir(folder.c_str());
  while (dir != nullptr) {
    const dirent* item = ::readdir(dir);
    if (item == nullptr) break;
    const std::string name = item->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  if (dir != nullptr) ::closedir(dir);
  return names;
}

class KillTest : public EngineTest {
 protected:
  KillTest() : program(prog + "/kestrand") {
    std::filesystem::copy_file(KESTRAND_PROGRAM, program);
    ::chmod(program.c_str(), 0755);
  }

  // Starts the automatic run; returns its process id.
  pid_t Start() {
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
      const int null = ::open("/dev/null", O_WRONLY);
      ::dup2(null, 1);
      ::dup2(null, 2);
      ::execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    return pid;
  }

  // Runs the automatic run to its end; returns its exit status.
  int RunToEnd() {
    const pid_t pid = Start();
    int status = 0;
    ::waitpid(pid, &status, 0);
    return status;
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

  std::map<std::string, int> outcomes;
  for (int delay_ms : {0, 5, 15, 30, 50, 80, 120, 170, 230, 300, 400, 550}) {
    SCOPED_TRACE("killed after " + std::to_string(delay_ms) + " ms");
    if (Classify(b + "/big.bin") == "new") {
      WriteFile(b + "/big.bin", std::string(kOldSize, 'o'));  // start again from the old one
      SetMtime(b + "/big.bin", 1'000'000);
    }
    const pid_t pid = Start();
    std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    const std::string state = Classify(b + "/big.bin");
    EXPECT_TRUE(state == "old" || state == "new") << state;
    ++outcomes[state];
    EXPECT_EQ(Classify(a + "/big.bin") == "new" ? "whole" : "damaged", "whole") << "the source";
  }
  std::string seen;
  for (const auto& [state, count] : outcomes) seen += state + " " + std::to_string(count) + "  ";
  std::printf("outcomes of the killed runs: %s\n", seen.c_str());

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
  EXPECT_EQ(AllNames(b), std::vector<std::string>{"big.bin"});
}

}  // namespace
}  // namespace kestrand::testing
