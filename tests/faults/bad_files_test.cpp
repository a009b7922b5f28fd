// Damaged, odd and huge data files, a LOG that is a file, a read-only program folder: none
// crashes or hangs, and each outcome is the specified one or is clearly reported.
#include <filesystem>
#include <random>

#include "tests/engine/engine_fixture.h"

namespace kestrand::testing {
namespace {

std::string Record(const std::string& text) { return RecordBytes(text); }

std::string RandomBytes(size_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(random() & 0xFF);
  return bytes;
}

class BadFileTest : public EngineTest {
 protected:
  // Runs a pre-scan and, when it listed actions, the update; returns whether the program ended.
  bool Run() {
    if (EndsProgram([&] { engine.Command1Click(); })) return true;
    if (window.caption(Control::kCommand1) != "Update Now") return false;
    return EndsProgram([&] { engine.Command1Click(); });
  }
};

TEST_F(BadFileTest, PairListsOfEveryDamagedShape) {
  MakeTree(dir.path(), {{"A/x.txt", "x"}});
  const std::string pair = Record(a) + Record(b);
  std::string over(128, '\0');
  over[0] = 127;
  struct Case {
    const char* name;
    std::string bytes;
    bool compares;  // the pair of A and B is compared
  };
  const Case cases[] = {
      {"empty", "", false},
      {"truncated in the first pair", pair.substr(0, 200), false},
      {"odd-sized after a whole pair", pair + std::string(77, 'z'), true},
      {"a length field above 126 after a pair", pair + over + over, true},
      {"random bytes", RandomBytes(4096, 1), false},
      {"random bytes of an odd size", RandomBytes(1000, 2), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(prog + "/comp.dat", c.bytes);
    window.messages.clear();
    window.list2.clear();
    const bool ended = Run();
    if (c.compares) {
      EXPECT_FALSE(ended);
      EXPECT_TRUE(fs::FileExists(Native(b + "/x.txt")));
      fs::RemoveFile(Native(b + "/x.txt"));
    }
    if (ended) {
      // Only a pair naming a folder that cannot be opened ends the program, and it says so.
      ASSERT_FALSE(window.messages.empty());
      EXPECT_NE(window.messages.back().text.find("Not Found, Quitting Program."),
                std::string::npos);
    }
    engine.Command5Click();
  }
}

TEST_F(BadFileTest, OptionFilesOfEveryDamagedShape) {
  MakeTree(dir.path(), {{"A/x.txt", "x"}});
  std::string over = Record("TRUE");
  over[0] = static_cast<char>(200);
  struct Case {
    const char* name;
    std::string bytes;
    bool copies;  // missing files are transferred
  };
  const Case cases[] = {
      {"empty", "", false},
      {"truncated in record 2", Record("FALSE") + Record("TRUE").substr(0, 60), false},
      {"odd-sized", Record("FALSE") + Record("TRUE") + "xyz", true},
      {"a length field above 126 in record 1", over + Record("TRUE"), true},
      {"random bytes", RandomBytes(896, 3), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(prog + "/options.dat", c.bytes);
    window.messages.clear();
    EXPECT_FALSE(Run());
    EXPECT_EQ(fs::FileExists(Native(b + "/x.txt")), c.copies);
    if (fs::FileExists(Native(b + "/x.txt"))) fs::RemoveFile(Native(b + "/x.txt"));
    engine.Command5Click();
  }
}

TEST_F(BadFileTest, SkipFilesOfEveryShape) {
  MakeTree(dir.path(), {{"A/x.txt", "x"}});
  const std::string action = Native("COPY FILE " + a + "/x.txt TO " + b + "/x.txt");
  struct Case {
    const char* name;
    std::string bytes;
    bool skips;
  };
  const Case cases[] = {
      {"empty", "", false},
      {"only line ends", "\r\n\n\r\r\n", false},
      {"the action without a line end", action, true},
      {"the action cut short", action.substr(0, action.size() - 1), false},
      {"random bytes around the action",
       RandomBytes(5000, 4) + "\n" + action + "\r\n" + RandomBytes(5000, 5), true},
      {"NUL bytes in lines", std::string("a\0b\r\n", 5) + action + "\r\n", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteSkipFile(c.bytes);
    window.messages.clear();
    window.list2.clear();
    EXPECT_FALSE(EndsProgram([&] { engine.Command1Click(); }));
    EXPECT_EQ(window.list2.empty(), c.skips);
    engine.Command5Click();
  }
}

TEST_F(BadFileTest, AMillionLineSkipFileCountsEveryLine) {
  MakeTree(dir.path(), {{"A/first.txt", "1"}, {"A/last.txt", "2"}, {"A/kept.txt", "3"}});
  std::string lines;
  lines.reserve(60 << 20);
  lines += Native("COPY FILE " + a + "/first.txt TO " + b + "/first.txt\r\n");
  for (int i = 0; i < 1'000'000; ++i) lines += "COPY FILE /elsewhere/" + std::to_string(i) + "\r\n";
  lines += Native("COPY FILE " + a + "/last.txt TO " + b + "/last.txt");
  WriteSkipFile(lines);
  PreScan();
  EXPECT_EQ(Pending(),
            std::set<std::string>{Native("COPY FILE " + a + "/kept.txt TO " + b + "/kept.txt")});
  EXPECT_EQ(engine.state().Skips.SkipCount(), 1'000'002u);
}

TEST_F(BadFileTest, ALogPathThatIsAFileIsReportedAtStartAndStopsALoggedUpdate) {
  std::filesystem::remove_all(prog + "/LOG");
  WriteFile(prog + "/LOG", "not a folder");
  MakeTree(dir.path(), {{"A/x.txt", "x"}});
  SetOptions({.keep_log = true});
  EXPECT_FALSE(EndsProgram([&] { engine.Form1Load(); }));
  ASSERT_FALSE(window.messages.empty());
  EXPECT_EQ(window.messages[0].text,
            "The log folder " + Native(prog + "/LOG") + " could not be created.");
  window.messages.clear();
  PreScan();
  Update();
  EXPECT_EQ(window.messages[0].text,
            "The update log " + LogPath() + " cannot be written, so the update does not run.");
  EXPECT_FALSE(fs::FileExists(Native(b + "/x.txt")));
  EXPECT_EQ(ReadFile(prog + "/LOG"), "not a folder");
}

TEST_F(BadFileTest, AReadOnlyProgramFolderIsReported) {
  MakeTree(dir.path(), {{"A/x.txt", "x"}});
  TempMount read_only = TempMount::ReadOnlyBind(prog, prog);
  if (!read_only.mounted()) GTEST_SKIP() << read_only.failure();
  EXPECT_FALSE(EndsProgram([&] { engine.Form1Load(); }));
  ASSERT_FALSE(window.messages.empty());
  EXPECT_EQ(window.messages[0].text, "The log folder " + Native(prog + "/LOG") +
                                         " cannot be written, so no update log can be kept.");
  window.messages.clear();
  // skip.dat is missing and cannot be created: the run stops before its walk and says so.
  PreScan();
  ASSERT_EQ(window.messages.size(), 1u);
  EXPECT_EQ(window.messages[0].text, "The permanent skips in " + Native(prog + "/skip.dat") +
                                         " cannot be read, so the pre-scan does not run.");
  EXPECT_NE(window.messages[0].detail.find("Read-only file system"), std::string::npos);
}

}  // namespace
}  // namespace kestrand::testing
