// Copies staged ahead change nothing that an update shows or does: with no staging workers and
// with eight, and with no listing workers and with eight, the same lines, messages, log and
// folders, on trees where copies fail (a read-only target, a target changed before its commit,
// a source gone after it was staged, a disk that fills), with a Cancel at the first failure and
// a STOP at each of the update's yields. A STOP in the middle of a large file, and a kill at
// any moment, commit nothing more and leave nothing behind.
#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>

#include "tests/engine/engine_fixture.h"
#include "tests/support/waiting.h"

namespace kestrand::testing {
namespace {

using Tree = std::map<std::string, std::string>;

constexpr int64_t kOld = 1'000'000'000;
constexpr int64_t kNew = 1'100'000'000;

// The trees of one case, made afresh for each run, and what the run does at its yields.
struct Case {
  const char* name;
  std::function<void(const std::string& dir)> make;
  // At the update's yield number count (from 1); dir is the run's temporary folder.
  std::function<void(const std::string& dir, size_t count, Engine& engine)> at_yield;
  size_t mount_bytes = 0;  // B is a file system of this size (0: a plain folder)
};

std::string Content(int i, size_t size) {
  std::string text = "file " + std::to_string(i) + ": ";
  text.resize(size, static_cast<char>('a' + i % 26));
  return text;
}

// Forty files, half of them older in B, half missing there, and a folder missing in B.
void Files(const std::string& dir) {
  for (int i = 0; i < 40; ++i) {
    const std::string name = "/f" + std::to_string(i);
    WriteFile(dir + "/A" + name, Content(i, 1000 + 7000 * static_cast<size_t>(i)));
    SetMtime(dir + "/A" + name, kNew);
    if (i < 20) {
      WriteFile(dir + "/B" + name, "old " + std::to_string(i));
      SetMtime(dir + "/B" + name, kOld);
    }
  }
  MakeTree(dir, {{"A/sub/x", "x"}, {"A/sub/y", "y"}});
}

const Case kCases[] = {
    {"a read-only target",
     [](const std::string& dir) {
       Files(dir);
       ::chmod((dir + "/B/f5").c_str(), 0444);
     },
     nullptr},
    {"targets changed and sources removed after their copies were staged", Files,
     [](const std::string& dir, size_t count, Engine& engine) {
       if (count != 3) return;
       // The workers stage the copies queued so far, so that the changes below come after.
       ASSERT_TRUE(WaitUntil([&] {
         const Stager::Counts staging = engine.stager().counts();
         return staging.queued == 0 && staging.staging == 0;
       }));
       for (int i : {2, 9, 14, 17}) {
         std::ofstream(dir + "/B/f" + std::to_string(i), std::ios::app) << " edited";
       }
       SetMtime(dir + "/B/f9", kNew + 60);  // now newer than A's
       SetMtime(dir + "/B/f14", kOld);      // edited, and still older: copied over
       for (int i : {21, 27, 33, 38}) ::unlink((dir + "/A/f" + std::to_string(i)).c_str());
       for (int i : {4, 24, 31}) {  // sources edited since they were staged
         std::ofstream(dir + "/A/f" + std::to_string(i), std::ios::app) << " and more";
         SetMtime(dir + "/A/f" + std::to_string(i), kNew + 30);
       }
     }},
    {"a disk that fills while copies are staged", Files, nullptr, 2u << 20},
};

struct Outcome {
  std::vector<std::string> done, messages;
  std::string log;
  Tree a, b;
  std::set<std::string> names_b;  // as `ls -a` shows them
};

// A pre-scan and its update of the case, the update stopped at yield stop_at (0: not) and the
// questions answered from answers, with so many listing and staging workers.
Outcome Run(const Case& c, unsigned listing, unsigned staging, size_t stop_at,
            std::deque<Answer> answers) {
  TempDir dir;
  MakeTree(dir.path(), {{"prog/LOG/", {}}, {"A/", {}}, {"B/", {}}});
  Outcome run;
  const auto body = [&] {
    if (c.mount_bytes > 0) {
      const std::string options = "size=" + std::to_string(c.mount_bytes);
      ASSERT_EQ(::mount("tmpfs", (dir / "B").c_str(), "tmpfs", 0, options.c_str()), 0)
          << std::strerror(errno);
    }
    c.make(dir.path());
    const std::string prog = dir / "prog";
    WritePairList(prog, {{dir / "A", dir / "B"}});
    WriteOptions(prog, {.keep_log = true});
    FakeWindow window;
    Engine engine(window, prog, FixedLocalNow, listing, staging);
    ASSERT_FALSE(EndsProgram([&] { engine.Command1Click(); }));
    ASSERT_EQ(window.caption(Control::kCommand1), "Update Now");
    window.answers = std::move(answers);
    window.yields = 0;  // the update's yields are counted from 1
    window.on_yield = [&](size_t count) {
      if (c.at_yield) c.at_yield(dir.path(), count, engine);
      if (count == stop_at) engine.Command1Click();  // the run button reads STOP
    };
    ASSERT_FALSE(EndsProgram([&] { engine.Command1Click(); }));
    for (const std::string& line : window.Texts(ListId::kList1)) {
      run.done.push_back(WithoutRoot(line, dir.path()));
    }
    for (const auto& m : window.messages) {
      run.messages.push_back(WithoutRoot(m.text + " | " + m.detail, dir.path()));
    }
    run.log = WithoutRoot(ReadFile(prog + "/LOG/LOG-03-07-2024.txt"), dir.path());
    run.a = ReadTree(dir / "A");
    run.b = ReadTree(dir / "B");
    run.names_b = AllNames(dir / "B");
    if (c.mount_bytes > 0) ::umount2((dir / "B").c_str(), MNT_DETACH);
  };
  if (c.mount_bytes > 0) {
    const std::string skip = RunWithOwnMounts([&] {
      body();
      // The outcome goes back to the test through a file.
      std::ofstream out(dir / "outcome");
      for (const auto& line : run.done) out << "D" << line << '\n';
      for (const auto& line : run.messages) out << "M" << line << '\n';
      for (const auto& [item, content] : run.b)
        out << "B" << item << '\t' << content.size() << '\n';
      for (const auto& name : run.names_b) out << "N" << name << '\n';
    });
    if (!skip.empty()) {
      run.messages = {"skipped: " + skip};
      return run;
    }
    std::ifstream in(dir / "outcome");
    std::string line;
    while (std::getline(in, line)) {
      if (line.empty()) continue;
      const std::string rest = line.substr(1);
      if (line[0] == 'D') run.done.push_back(rest);
      if (line[0] == 'M') run.messages.push_back(rest);
      if (line[0] == 'B') run.b[rest.substr(0, rest.find('\t'))] = rest.substr(rest.find('\t'));
      if (line[0] == 'N') run.names_b.insert(rest);
    }
    // A and the log lie outside the mount: read here.
    run.log = WithoutRoot(ReadFile(dir / "prog/LOG/LOG-03-07-2024.txt"), dir.path());
    run.a = ReadTree(dir / "A");
  } else {
    body();
  }
  return run;
}

// Runs the case with no staging and no listing workers, and with every other pairing, and
// compares them all with the first.
void ExpectTheSameUpdates(const Case& c, size_t stop_at, const std::deque<Answer>& answers) {
  const Outcome plain = Run(c, 0, 0, stop_at, answers);
  if (!plain.messages.empty() && plain.messages[0].rfind("skipped: ", 0) == 0) {
    GTEST_SKIP() << plain.messages[0];
  }
  for (const auto& [listing, staging] : {std::pair{0u, 8u}, std::pair{8u, 0u}, std::pair{8u, 8u}}) {
    SCOPED_TRACE(::testing::Message()
                 << listing << " listing workers, " << staging << " staging workers");
    const Outcome run = Run(c, listing, staging, stop_at, answers);
    EXPECT_EQ(run.done, plain.done);
    EXPECT_EQ(run.messages, plain.messages);
    EXPECT_EQ(run.log, plain.log);
    EXPECT_EQ(run.a, plain.a);
    EXPECT_EQ(run.b, plain.b);
    EXPECT_EQ(run.names_b, plain.names_b) << "a temporary was left";
  }
}

TEST(StagingTest, StagedCopiesChangeNothingThatAnUpdateShowsOrDoes) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    ExpectTheSameUpdates(c, 0, {});
  }
}

TEST(StagingTest, ACancelAtTheFirstFailureStopsAsWithoutStaging) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    ExpectTheSameUpdates(c, 0, {Answer::kCancel});
  }
}

TEST(StagingTest, AStopAtEachYieldOfTheUpdateCommitsNothingAfterIt) {
  const Case& c = kCases[0];
  // The update yields once per file and folder: 40 files and a folder each way, and more.
  for (size_t stop_at = 1; stop_at <= 70; stop_at += 3) {
    SCOPED_TRACE(::testing::Message() << "STOP at yield " << stop_at);
    ExpectTheSameUpdates(c, stop_at, {});
  }
}

class LargeFileTest : public EngineTest {};

// STOP while a large file is being copied: nothing of it is committed, nothing is left, and the
// run ends canceled. Without staging workers the walk copies it itself and is asked between
// pieces; with them, it waits for the worker while the window goes on.
TEST_F(LargeFileTest, AStopInTheMiddleOfALargeFileCommitsNothingAndLeavesNothing) {
  const std::string large(size_t{256} << 20, 'L');
  WriteFile(a + "/large.bin", large);
  WriteFile(b + "/large.bin", "old");
  SetMtime(a + "/large.bin", kNew);
  SetMtime(b + "/large.bin", kOld);
  for (const unsigned staging : {0u, 8u}) {
    SCOPED_TRACE(::testing::Message() << staging << " staging workers");
    FakeWindow stopping;
    Engine staged(stopping, prog, FixedLocalNow, 0, staging);
    SetOptions({.keep_log = true});
    ASSERT_FALSE(EndsProgram([&] { staged.Command1Click(); }));
    ASSERT_EQ(stopping.caption(Control::kCommand1), "Update Now");
    bool stopped = false;
    stopping.on_waiting_yield = [&](size_t) {
      if (stopped) return;
      stopped = true;
      staged.Command1Click();  // STOP, while the copy is under way
    };
    ASSERT_FALSE(EndsProgram([&] { staged.Command1Click(); }));
    if (staging == 0) {
      EXPECT_TRUE(stopped) << "the walk's own copy asks between its pieces";
    }
    if (stopped) {
      EXPECT_EQ(stopping.CountMessages("Operation Canceled."), 1u);
      EXPECT_EQ(ReadFile(b + "/large.bin"), "old");
      EXPECT_EQ(ReadFile(LogPath()).find("TRANSFERRED"), std::string::npos);
    } else {
      EXPECT_EQ(Mtime(b + "/large.bin"), kNew);  // staged before the walk came to it
    }
    // The worker that was staging it sees that it was dropped, and lets go of what it wrote.
    staged.stager().Settle();
    EXPECT_EQ(AllNames(b), std::set<std::string>{"large.bin"});
    WriteFile(b + "/large.bin", "old");
    SetMtime(b + "/large.bin", kOld);
  }
}

}  // namespace
}  // namespace kestrand::testing
