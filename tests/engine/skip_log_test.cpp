// The skip list (ticked lines, skip.dat, "Always SKIP Checked Files") and the update log.
#ifndef _WIN32
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>

#include "tests/support/fuse_mount.h"
#endif

#include "common/skip_lines.h"
#include "tests/engine/engine_fixture.h"

namespace kestrand::testing {
namespace {

#ifndef _WIN32
// Fills the file system that holds folder with a file of its own, so that room bytes stay free.
void LeaveRoom(const std::string& folder, uint64_t room) {
  struct statvfs disk {};
  ASSERT_EQ(::statvfs(folder.c_str(), &disk), 0);
  const uint64_t free = uint64_t{disk.f_bavail} * disk.f_frsize;
  ASSERT_GT(free, room);
  WriteFile(folder + "/filler", std::string(free - room, 'f'));
}
#endif

class SkipListTest : public EngineTest {
 protected:
  // Puts the program folder's files (LOG, comp.dat, options.dat) into prog again, after a file
  // system was mounted on it.
  void RemakeProgramFolder() {
    MakeTree(dir.path(), {{"prog/LOG/", {}}});
    WritePairs({{a, b}});
    SetOptions({});
  }
};

TEST_F(SkipListTest, TickedLinesAreSkippedAndTheRestPerformed) {
  MakeTree(dir.path(), {{"A/1.txt", "1"}, {"A/2.txt", "2"}, {"A/3.txt", "3"}, {"A/d/", {}}});
  PreScan();
  const std::string one = Native("COPY FILE " + a + "/1.txt TO " + b + "/1.txt");
  const std::string folder = Native("COPY FOLDER " + a + "/d TO " + b + "/d");
  Tick({one, folder});
  SetOptions({.keep_log = true});
  Update();
  EXPECT_FALSE(fs::FileExists(Native(b + "/1.txt")));
  EXPECT_FALSE(fs::FolderExists(Native(b + "/d")));
  EXPECT_TRUE(fs::FileExists(Native(b + "/2.txt")) && fs::FileExists(Native(b + "/3.txt")));
  EXPECT_EQ(Done(), (std::set<std::string>{
                        Native("SKIPPED: TRANSFERRED " + a + "/1.txt TO " + b + "/1.txt"),
                        Native("TRANSFERRED " + a + "/2.txt TO " + b + "/2.txt"),
                        Native("TRANSFERRED " + a + "/3.txt TO " + b + "/3.txt"),
                        Native("SKIPPED: COPY FOLDER " + a + "/d TO " + b + "/d"),
                    }));
  const std::string log = ReadFile(LogPath());
  EXPECT_NE(log.find(Native("SKIPPED: TRANSFERRED: " + a + "/1.txt TO " + b + "/1.txt\r\n")),
            std::string::npos);
  EXPECT_NE(log.find(Native("SKIPPED: Created Folder: " + b + "/d\r\n")), std::string::npos);
  EXPECT_TRUE(window.list2.empty());
}

TEST_F(SkipListTest, SkipFileLinesMatchOnlyTheExactText) {
  MakeTree(dir.path(), {{"A/x.txt", "x"}, {"A/y.txt", "y"}, {"A/z.txt", "z"}});
  const std::string x = Native("COPY FILE " + a + "/x.txt TO " + b + "/x.txt");
  const std::string y = Native("COPY FILE " + a + "/y.txt TO " + b + "/y.txt");
  const std::string z = Native("COPY FILE " + a + "/z.txt TO " + b + "/z.txt");
  std::string lower = y;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // Exact, in another case, with a trailing blank; blank lines and LF-only ends in between.
  WriteSkipFile(x + "\r\n\r\n" + lower + "\n" + z + " \r    \r\n");
  PreScan();
  EXPECT_EQ(Pending(), (std::set<std::string>{y, z}));
  Update();
  EXPECT_EQ(Done().count(Native("SKIPPED: TRANSFERRED " + a + "/x.txt TO " + b + "/x.txt")), 1u);
  EXPECT_FALSE(fs::FileExists(Native(b + "/x.txt")));
}

TEST_F(SkipListTest, EveryEntryCountsBeyondTheOldTableSize) {
  MakeTree(dir.path(), {{"A/last.txt", "x"}});
  std::string lines;
  for (int i = 0; i < 40000; ++i) lines += "COPY FILE /nothing/" + std::to_string(i) + "\r\n";
  const std::string last = Native("COPY FILE " + a + "/last.txt TO " + b + "/last.txt");
  WriteSkipFile(lines + last);
  EXPECT_FALSE(Click());
  EXPECT_EQ(window.MessageTexts(), std::vector<std::string>{"Your files are already up to date."});
  EXPECT_EQ(engine.state().Skips.SkipCount(), 40001u);
}

TEST_F(SkipListTest, AMissingSkipFileIsCreatedEmpty) {
  PreScan();
  EXPECT_TRUE(fs::FileExists(Native(prog + "/skip.dat")));
  EXPECT_EQ(engine.state().Skips.SkipCount(), 0u);
  EXPECT_TRUE(engine.NotSkipped("anything"));
}

TEST_F(SkipListTest, ASkipFileThatCannotBeReadStopsTheRunBeforeItsWalk) {
  MakeTree(dir.path(), {{"A/x.txt", "x"}, {"prog/skip.dat/", {}}});
  PreScan();
  ASSERT_EQ(window.messages.size(), 1u);
  EXPECT_EQ(window.messages[0].text, "The permanent skips in " + Native(prog + "/skip.dat") +
                                         " cannot be read, so the pre-scan does not run.");
  EXPECT_TRUE(window.list2.empty());
  EXPECT_EQ(window.caption(Control::kCommand1), "Pre-Scan");
  EXPECT_TRUE(window.enabled(Control::kCommand2));
}

TEST_F(SkipListTest, AlwaysSkipMovesCheckedLinesToTheFileTopFirst) {
  MakeTree(dir.path(), {{"A/1.txt", "1"}, {"A/2.txt", "2"}, {"A/3.txt", "3"}});
  WriteSkipFile("earlier line\r\n");
  PreScan();
  const auto lines = window.Texts(ListId::kList2);
  ASSERT_EQ(lines.size(), 3u);
  window.list2[0].checked = true;
  window.list2[2].checked = true;
  engine.Command6Click();
  EXPECT_EQ(window.Texts(ListId::kList2), std::vector<std::string>{lines[1]});
  EXPECT_EQ(ReadFile(prog + "/skip.dat"),
            "earlier line\r\n" + lines[0] + "\r\n" + lines[2] + "\r\n");
  EXPECT_EQ(window.MessageTexts().back(),
            "The files that were checked will now always be skipped.  If you want to changed the "
            "skipped items list, choose skipped items in the options menu.");
  EXPECT_EQ(window.caption(Control::kCommand1), "Update Now") << "the run state is unchanged";

  engine.Command5Click();
  PreScan();
  EXPECT_EQ(window.Texts(ListId::kList2), std::vector<std::string>{lines[1]});
}

TEST_F(SkipListTest, AlwaysSkipWithNothingCheckedOnlyCreatesTheFile) {
  MakeTree(dir.path(), {{"A/1.txt", "1"}});
  PreScan();
  fs::RemoveFile(Native(prog + "/skip.dat"));
  engine.Command6Click();
  EXPECT_EQ(ReadFile(prog + "/skip.dat"), "");
  EXPECT_EQ(window.list2.size(), 1u);
  EXPECT_EQ(window.messages.size(), 1u);
}

#ifndef _WIN32
// Windows names cannot hold a line break, so no action text has one there.
TEST_F(SkipListTest, AlwaysSkipKeepsALineWithALineBreakCheckedAndSaysWhy) {
  const std::string name = "two\nlines.txt";
  WriteFile(a + "/" + name, "x");
  WriteFile(a + "/plain.txt", "x");
  PreScan();
  for (auto& line : window.list2) line.checked = true;
  engine.Command6Click();
  ASSERT_EQ(window.list2.size(), 1u);
  EXPECT_TRUE(window.list2[0].checked);
  EXPECT_NE(window.list2[0].text.find(name), std::string::npos);
  EXPECT_EQ(ReadFile(prog + "/skip.dat"),
            Native("COPY FILE " + a + "/plain.txt TO " + b + "/plain.txt\r\n"));
  EXPECT_EQ(window.messages.size(), 2u);
  EXPECT_NE(window.messages[0].text.find("cannot be skipped permanently"), std::string::npos);
  // Named on a line of its own, its line break shown as the lists show it.
  EXPECT_NE(
      window.messages[0].text.find("\nCOPY FILE " + Native(a + "/two\xE2\x86\xB5lines.txt TO ")),
      std::string::npos);
}
#endif

TEST_F(SkipListTest, AlwaysSkipThatCannotWriteLeavesTheListAsItWas) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows has no file on which every write fails, as /dev/full is on POSIX";
#else
  MakeTree(dir.path(), {{"A/1.txt", "1"}});
  PreScan();
  for (auto& line : window.list2) line.checked = true;
  fs::RemoveFile(Native(prog + "/skip.dat"));
  // A device, where every write fails: no data file, so never written.
  ASSERT_EQ(::symlink("/dev/full", (prog + "/skip.dat").c_str()), 0);
  engine.Command6Click();
  EXPECT_EQ(window.list2.size(), 1u);
  ASSERT_EQ(window.messages.size(), 1u);
  EXPECT_EQ(window.messages[0].text, "The checked actions could not be saved in " + prog +
                                         "/skip.dat, so they will not always be skipped. The "
                                         "list is unchanged.");
  EXPECT_NE(window.messages[0].detail.find("Not a file"), std::string::npos);
#endif
}

TEST_F(SkipListTest, AlwaysSkipThatCannotOpenTheFileLeavesTheListAsItWas) {
  MakeTree(dir.path(), {{"A/1.txt", "1"}});
  PreScan();
  for (auto& line : window.list2) line.checked = true;
  fs::RemoveFile(Native(prog + "/skip.dat"));
  MakeTree(dir.path(), {{"prog/skip.dat/", {}}});  // a folder in its place
  engine.Command6Click();
  EXPECT_EQ(window.list2.size(), 1u);
  EXPECT_TRUE(window.list2[0].checked);
  ASSERT_EQ(window.messages.size(), 1u);
  EXPECT_EQ(window.messages[0].text, "The checked actions could not be saved in " +
                                         Native(prog + "/skip.dat") +
                                         ", so they will not always be skipped. The list is "
                                         "unchanged.");
  EXPECT_FALSE(window.messages[0].detail.empty());
}

TEST_F(SkipListTest, AlwaysSkipStartsItsLinesAfterALastLineWithoutItsEnd) {
  MakeTree(dir.path(), {{"A/1.txt", "1"}});
  struct Case {
    std::string before, kept;
  };
  // A last line typed by hand without its end; one ended by a lone CR is a whole line.
  for (const Case& c : {Case{"typed by hand", "typed by hand\r\n"}, Case{"ends\r", "ends\r"}}) {
    SCOPED_TRACE(c.before);
    WriteSkipFile(c.before);
    PreScan();
    ASSERT_EQ(window.list2.size(), 1u);
    const std::string line = window.list2[0].text;
    window.list2[0].checked = true;
    engine.Command6Click();
    EXPECT_EQ(ReadFile(prog + "/skip.dat"), c.kept + line + "\r\n");
    engine.Command5Click();
    PreScan();
    EXPECT_TRUE(window.list2.empty()) << "the line is skipped from now on";
    engine.Command5Click();
  }
}

TEST_F(SkipListTest, AlwaysSkipOnADiskThatFillsPartWaySavesNothingAndSaysSo) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows cannot mount a small file system for a test";
#else
  TempMount small = TempMount::Tmpfs(prog, 32 * 4096);
  if (!small.mounted()) GTEST_SKIP() << small.failure();
  RemakeProgramFolder();
  WriteSkipFile("earlier line\r\n");
  // Forty lines of about 500 bytes: some 20 KiB, of which 8 KiB fit.
  for (int i = 0; i < 40; ++i) WriteFile(a + "/" + std::string(200, 'n') + std::to_string(i), "x");
  PreScan();
  ASSERT_EQ(window.list2.size(), 40u);
  for (auto& line : window.list2) line.checked = true;
  LeaveRoom(prog, 2 * 4096);
  engine.Command6Click();
  EXPECT_EQ(ReadFile(prog + "/skip.dat"), "earlier line\r\n") << "the file is as it was";
  EXPECT_EQ(window.list2.size(), 40u);
  ASSERT_EQ(window.messages.size(), 1u);
  EXPECT_EQ(window.messages[0].text, "The checked actions could not be saved in " + prog +
                                         "/skip.dat, so they will not always be skipped. The "
                                         "list is unchanged.");
  EXPECT_NE(window.messages[0].detail.find("No space left on device"), std::string::npos);
  EXPECT_EQ(ReadTree(prog).count("filler"), 1u) << "no temporary left: " << ReadTree(prog).size();
  EXPECT_EQ(ReadTree(prog).size(), 5u) << "LOG/, comp.dat, options.dat, skip.dat, filler";

  // With room again every line is saved, and the list says so.
  fs::RemoveFile(prog + "/filler");
  window.messages.clear();
  engine.Command6Click();
  EXPECT_TRUE(window.list2.empty());
  EXPECT_EQ(window.MessageTexts().back().rfind("The files that were checked will now always", 0),
            0u);
  size_t lines = 0;
  ForEachSkipLine(ReadFile(prog + "/skip.dat"), [&](std::string_view) { ++lines; });
  EXPECT_EQ(lines, 41u);
#endif
}

TEST_F(SkipListTest, AlwaysSkipWhoseSyncOrCloseFailsSavesNothingAndSaysSo) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows has no file system that a test can make fail at a close";
#else
  MakeTree(dir.path(), {{"A/1.txt", "1"}, {"A/2.txt", "2"}});
  struct Case {
    int close_error, sync_error;
  };
  for (const Case c : {Case{EIO, 0}, Case{0, EIO}}) {
    SCOPED_TRACE(::testing::Message() << "close " << c.close_error << " sync " << c.sync_error);
    FuseMount share(prog);
    if (!share.mounted()) GTEST_SKIP() << share.failure();
    RemakeProgramFolder();
    WriteSkipFile("earlier line\r\n");
    window.messages.clear();
    PreScan();
    ASSERT_EQ(window.list2.size(), 2u);
    for (auto& line : window.list2) line.checked = true;
    share.FailWrittenFiles(c.close_error, c.sync_error);
    engine.Command6Click();
    EXPECT_EQ(ReadFile(prog + "/skip.dat"), "earlier line\r\n");
    EXPECT_EQ(window.list2.size(), 2u);
    ASSERT_EQ(window.messages.size(), 1u);
    EXPECT_EQ(window.messages[0].text.rfind("The checked actions could not be saved in ", 0), 0u);
    EXPECT_NE(window.messages[0].detail.find("Input/output error"), std::string::npos);
    EXPECT_EQ(ReadTree(prog).size(), 4u) << "no temporary left";
    engine.Command5Click();
  }
#endif
}

class UpdateLogTest : public EngineTest {};

std::string Header(const std::string& auto_run) {
  return "Kestrand Log file Generated on 03-07-2024 at 14:05:09\r\n"
         "Program Options at time of Generation:\r\n"
         "     Automatic Program Execution: " +
         auto_run +
         "\r\n"
         "     Transfer Missing Files: ON\r\n"
         "     Transfer Missing Folders: OFF\r\n"
         "     Transfer Newer Files: ON\r\n"
         "     Keep Log: ON\r\n"
         "\r\n"
         "Actions Preformed:\r\n"
         "\r\n";
}

TEST_F(UpdateLogTest, HeaderBodyAndTrailerOfTwoUpdatesOnOneDay) {
  MakeTree(dir.path(), {{"A/new.txt", "n"}, {"A/f.txt", "newer"}, {"B/f.txt", "old"}});
  SetMtime(a + "/f.txt", 2'000'000);
  SetMtime(b + "/f.txt", 1'000'000);
  SetOptions({.missing_folders = false, .keep_log = true});
  PreScan();
  Update();
  PreScan();  // nothing left to do
  EXPECT_EQ(window.MessageTexts().back(), "Your files are already up to date.");
  SetUpdateNow();  // an update with nothing to do
  Update();
  const std::string body_new = Native("TRANSFERRED: " + a + "/new.txt TO " + b + "/new.txt\r\n");
  const std::string body_newer =
      Native("TRANSFERRED NEWER FILE: " + a + "/f.txt TO " + b + "/f.txt\r\n");
  const std::string log = ReadFile(LogPath());
  const std::string first = Header("OFF");
  ASSERT_EQ(log.rfind(first, 0), 0u) << log;
  const std::string body = log.substr(first.size(), body_new.size() + body_newer.size());
  EXPECT_TRUE(body == body_new + body_newer || body == body_newer + body_new) << body;
  EXPECT_EQ(log.substr(first.size() + body.size()), "\r\n" + first + "\r\n");
}

TEST_F(UpdateLogTest, TheFileNameAndTheHeaderTakeTheDateSeparately) {
  // Just before midnight: the name is taken first, the header line a moment later.
  std::time_t now = LocalTime(2024, 12, 31, 23, 59, 59);
  clock = [&] { return now++; };
  SetOptions({.keep_log = true});
  SetUpdateNow();
  Update();
  const std::string log = ReadFile(prog + "/LOG/LOG-12-31-2024.txt");
  EXPECT_EQ(log.rfind("Kestrand Log file Generated on 01-01-2025 at 00:00:00\r\n", 0), 0u) << log;
}

TEST_F(UpdateLogTest, AStoppedUpdateHasNoTrailer) {
  MakeTree(dir.path(), {{"A/1.txt", "1"}, {"A/2.txt", "2"}});
  SetOptions({.keep_log = true});
  PreScan();
  window.on_yield = [&](size_t) {
    if (!window.list1.empty()) engine.Command1Click();
  };
  Update();
  const std::string log = ReadFile(LogPath());
  EXPECT_EQ(log.substr(log.size() - 6), ".txt\r\n");
}

TEST_F(UpdateLogTest, ALogThatCannotBeOpenedStopsTheUpdateBeforeItsWalk) {
  MakeTree(dir.path(), {{"A/1.txt", "1"}, {"prog/LOG/LOG-03-07-2024.txt/", {}}});
  SetOptions({.keep_log = true});
  PreScan();
  Update();
  EXPECT_FALSE(fs::FileExists(Native(b + "/1.txt")));
  ASSERT_GE(window.messages.size(), 2u);
  EXPECT_EQ(window.messages[0].text,
            "The update log " + LogPath() + " cannot be written, so the update does not run.");
  EXPECT_EQ(window.messages[1].text, "Operation Canceled.");
}

TEST_F(UpdateLogTest, AFailedLogWriteIsReportedOnceAndTheUpdateGoesOn) {
  // The log folder on a one-page file system: the header fits, the body soon does not.
  TempMount small = TempMount::Tmpfs(Native(prog + "/LOG"), 4096);
  if (!small.mounted()) GTEST_SKIP() << small.failure();
  const std::string long_name(200, 'n');
  for (int i = 0; i < 20; ++i) WriteFile(a + "/" + long_name + std::to_string(i), "x");
  SetOptions({.keep_log = true});
  PreScan();
  Update();
  EXPECT_EQ(ReadTree(b).size(), 20u) << "the update goes on";
  EXPECT_EQ(window.list1.size(), 20u) << "the list is complete";
  size_t reports = 0;
  for (const auto& m : window.messages) {
    if (m.text == "The update log " + LogPath() +
                      " could not be written. The update goes on; the list shows every action.") {
      ++reports;
      EXPECT_NE(m.detail.find("No space left on device"), std::string::npos);
    }
  }
  EXPECT_EQ(reports, 1u);
  EXPECT_EQ(window.MessageTexts().back(), "Completed  20 actions.");
}

TEST_F(UpdateLogTest, AHeaderStartsALineOfItsOwnAfterALogCutShort) {
  SetOptions({.missing_folders = false, .keep_log = true});
  struct Case {
    std::string before, end_added;
  };
  for (const Case& c : {Case{"", ""}, Case{"whole\r\n", ""}, Case{"whole\n", ""},
                        Case{"cut sho", "\r\n"}, Case{"cut\r", "\n"}}) {
    SCOPED_TRACE(c.before);
    WriteFile(LogPath(), c.before);
    SetUpdateNow();
    Update();
    EXPECT_EQ(ReadFile(LogPath()), c.before + c.end_added + Header("OFF") + "\r\n");
  }
}

TEST_F(UpdateLogTest, ALineThatDoesNotFitIsLeftOutWholeAndTheNextHeaderStartsALine) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows cannot mount a small file system for a test";
#else
  // The log folder on a file system of two pages, one taken: the header fits, some lines do.
  TempMount small = TempMount::Tmpfs(Native(prog + "/LOG"), 2 * 4096);
  if (!small.mounted()) GTEST_SKIP() << small.failure();
  LeaveRoom(prog + "/LOG", 4096);
  const std::string long_name(200, 'n');
  for (int i = 0; i < 20; ++i) WriteFile(a + "/" + long_name + std::to_string(i), "x");
  SetOptions({.missing_folders = false, .keep_log = true});
  PreScan();
  Update();
  EXPECT_EQ(ReadTree(b).size(), 20u) << "the update goes on";
  EXPECT_EQ(window.CountMessages("The update log " + LogPath() +
                                 " could not be written. The update goes on; the list shows "
                                 "every action."),
            1u);
  const std::string first = ReadFile(LogPath());
  ASSERT_EQ(first.rfind(Header("OFF"), 0), 0u) << first;
  ASSERT_GE(first.size(), 2u);
  EXPECT_EQ(first.substr(first.size() - 2), "\r\n") << "no part of a line: " << first;

  // A second update once there is room: its header starts a line of its own.
  fs::RemoveFile(prog + "/LOG/filler");
  WriteFile(a + "/late.txt", "x");
  PreScan();
  Update();
  const std::string log = ReadFile(LogPath());
  ASSERT_EQ(log.rfind(first, 0), 0u);
  EXPECT_EQ(log.substr(first.size()),
            Header("OFF") + "TRANSFERRED: " + a + "/late.txt TO " + b + "/late.txt\r\n\r\n");
  // Every line of the first update is one whole line of an action it performed.
  size_t body_lines = 0;
  for (size_t at = Header("OFF").size(); at < first.size();) {
    const size_t end = first.find("\r\n", at);
    if (end == std::string::npos) break;  // a part of a line, failed above
    const std::string line = first.substr(at, end - at);
    EXPECT_EQ(line.rfind("TRANSFERRED: " + a + "/" + long_name, 0), 0u) << line;
    EXPECT_NE(line.find(" TO " + b + "/" + long_name), std::string::npos) << line;
    ++body_lines;
    at = end + 2;
  }
  EXPECT_GT(body_lines, 0u);
  EXPECT_LT(body_lines, 20u);
#endif
}

TEST_F(UpdateLogTest, TheLogIsSyncedOnceAsTheUpdateEnds) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows has no file system on which a test can count the syncs";
#else
  FuseMount share(Native(prog + "/LOG"));
  if (!share.mounted()) GTEST_SKIP() << share.failure();
  for (int i = 0; i < 20; ++i) WriteFile(a + "/" + std::to_string(i) + ".txt", "x");
  SetOptions({.keep_log = true});
  PreScan();
  Update();
  EXPECT_EQ(window.MessageTexts().back(), "Completed  20 actions.");
  EXPECT_EQ(share.Syncs("LOG-03-07-2024.txt"), 1) << "once, not for every line";
  size_t lines = 0;
  for (const char c : ReadFile(LogPath())) lines += c == '\n';
  EXPECT_EQ(lines, 10u + 20u + 1u) << "header, actions, trailer";
#endif
}

TEST_F(UpdateLogTest, ALogThatCannotBeSavedAsTheUpdateEndsIsReported) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows has no file system that a test can make fail at a close";
#else
  FuseMount share(Native(prog + "/LOG"));
  if (!share.mounted()) GTEST_SKIP() << share.failure();
  SetOptions({.keep_log = true});
  struct Case {
    int close_error, sync_error;
  };
  for (const Case c : {Case{EIO, 0}, Case{0, EIO}}) {
    SCOPED_TRACE(::testing::Message() << "close " << c.close_error << " sync " << c.sync_error);
    share.FailWrittenFiles(c.close_error, c.sync_error);
    WriteFile(a + "/" + std::to_string(c.close_error) + ".txt", "x");
    window.messages.clear();
    PreScan();
    Update();
    ASSERT_EQ(window.messages.size(), 2u);
    EXPECT_EQ(window.messages[0].text, "The update log " + LogPath() +
                                           " could not be saved to the disk whole. The list "
                                           "shows every action.");
    EXPECT_NE(window.messages[0].detail.find("Input/output error"), std::string::npos);
    EXPECT_EQ(window.messages[1].text, "Completed  1 actions.");
  }
#endif
}

}  // namespace
}  // namespace kestrand::testing
