// The pre-scan and the update over real folders: both directions, missing folders and files,
// the newer-file rule, the guards and the list limits.
#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <filesystem>

#include "tests/engine/engine_fixture.h"

#ifdef _WIN32
// After the engine's headers: <windows.h> makes macros of names they use (Yield, CopyFile).
#ifndef NOMINMAX
#define NOMINMAX
#endif
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#undef CopyFile
#undef Yield
#endif

namespace kestrand::testing {
namespace {

using Texts = std::set<std::string>;

class PassesTest : public EngineTest {};

TEST_F(PassesTest, PreScanListsBothDirectionsAndChangesNothing) {
  MakeTree(dir.path(), {{"A/only-a.txt", "a"},
                        {"A/sub-a/x.txt", "x"},
                        {"A/both/in-a.txt", "1"},
                        {"B/only-b.txt", "b"},
                        {"B/sub-b/", {}},
                        {"B/both/in-b.txt", "2"}});
  const auto before_a = ReadTree(a), before_b = ReadTree(b);
  PreScan();
  EXPECT_EQ(Pending(), (Texts{
                           Native("COPY FILE " + a + "/only-a.txt TO " + b + "/only-a.txt"),
                           Native("COPY FOLDER " + a + "/sub-a TO " + b + "/sub-a"),
                           Native("COPY FILE " + a + "/both/in-a.txt TO " + b + "/both/in-a.txt"),
                           Native("COPY FILE " + b + "/only-b.txt TO " + a + "/only-b.txt"),
                           Native("COPY FOLDER " + b + "/sub-b TO " + a + "/sub-b"),
                           Native("COPY FILE " + b + "/both/in-b.txt TO " + a + "/both/in-b.txt"),
                       }));
  // The second direction's lines come after (above) all of the first direction's.
  const auto lines = window.Texts(ListId::kList2);
  ASSERT_EQ(lines.size(), 6u);
  for (size_t i = 0; i < 6; ++i) {
    const std::string from = Native((i < 3 ? b : a) + "/");
    EXPECT_NE(lines[i].find(" " + from), std::string::npos) << i << ": " << lines[i];
    EXPECT_LT(lines[i].find(" " + from), lines[i].find(" TO ")) << i << ": " << lines[i];
  }
  EXPECT_EQ(ReadTree(a), before_a);
  EXPECT_EQ(ReadTree(b), before_b);
  EXPECT_EQ(window.caption(Control::kCommand1), "Update Now");
}

TEST_F(PassesTest, UpdateMakesBothSidesEqual) {
  MakeTree(dir.path(), {{"A/only-a.txt", "a"},
                        {"A/sub-a/x.txt", "x"},
                        {"B/only-b.txt", "b"},
                        {"B/sub-b/deep/y.txt", "y"}});
  PreScan();
  Update();
  EXPECT_EQ(ReadTree(a), ReadTree(b));
  EXPECT_EQ(ReadTree(a).size(), 7u);
  EXPECT_EQ(Done(),
            (Texts{
                Native("TRANSFERRED " + a + "/only-a.txt TO " + b + "/only-a.txt"),
                Native("TRANSFERRED " + a + "/sub-a/x.txt TO " + b + "/sub-a/x.txt"),
                Native("TRANSFERRED " + b + "/only-b.txt TO " + a + "/only-b.txt"),
                Native("TRANSFERRED " + b + "/sub-b/deep/y.txt TO " + a + "/sub-b/deep/y.txt"),
            }));
  EXPECT_EQ(window.messages.back().text, "Completed  4 actions.");
  EXPECT_EQ(window.messages.back().icon, MessageIcon::kNone);
}

TEST_F(PassesTest, AMissingSubtreeIsOneActionThenCreatedLevelByLevel) {
  MakeTree(dir.path(), {{"A/t/u/v/w.txt", "w"}, {"A/t/u/file.txt", "f"}});
  SetOptions({.keep_log = true});
  PreScan();
  EXPECT_EQ(Pending(), Texts{Native("COPY FOLDER " + a + "/t TO " + b + "/t")});
  Update();
  EXPECT_EQ(ReadTree(b), ReadTree(a));
  const std::string log = ReadFile(LogPath());
  const size_t t = log.find(Native("Created Folder: " + b + "/t\r\n"));
  const size_t u = log.find(Native("Created Folder: " + b + "/t/u\r\n"));
  const size_t v = log.find(Native("Created Folder: " + b + "/t/u/v\r\n"));
  ASSERT_NE(t, std::string::npos);
  ASSERT_NE(u, std::string::npos);
  ASSERT_NE(v, std::string::npos);
  EXPECT_LT(t, u);
  EXPECT_LT(u, v);
  // A created folder has no line of its own in the list: only the files copied into it.
  EXPECT_EQ(Done(),
            (Texts{Native("TRANSFERRED " + a + "/t/u/v/w.txt TO " + b + "/t/u/v/w.txt"),
                   Native("TRANSFERRED " + a + "/t/u/file.txt TO " + b + "/t/u/file.txt")}));
}

TEST_F(PassesTest, TheOptionsSwitchEachKindOfActionOff) {
  MakeTree(dir.path(),
           {{"A/missing.txt", "m"}, {"A/sub/", {}}, {"A/same.txt", "new!"}, {"B/same.txt", "old"}});
  SetMtime(a + "/same.txt", 2000);
  SetMtime(b + "/same.txt", 1000);
  struct Case {
    const char* name;
    OptionFlags flags;
    Texts pending;
  };
  // A vector, not an array: GCC 12 at -O3 warns falsely that an array of these may be read
  // uninitialized.
  const std::vector<Case> cases = {
      {"all off", {.missing_files = false, .missing_folders = false, .newer_files = false}, {}},
      {"missing files",
       {.missing_folders = false, .newer_files = false},
       {Native("COPY FILE " + a + "/missing.txt TO " + b + "/missing.txt")}},
      {"missing folders",
       {.missing_files = false, .newer_files = false},
       {Native("COPY FOLDER " + a + "/sub TO " + b + "/sub")}},
      {"newer files",
       {.missing_files = false, .missing_folders = false},
       {Native("TRANSFER NEWER FILE " + a + "/same.txt TO " + b + "/same.txt")}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetOptions(c.flags);
    window.list2.clear();
    EndsProgram([&] { engine.Command1Click(); });
    EXPECT_EQ(Pending(), c.pending);
    if (window.caption(Control::kCommand1) == "Update Now") engine.Command5Click();
  }
}

struct NewerCase {
  const char* name;
  const char* margin;
  int64_t source_offset;  // seconds after the target's date
  bool same_size;
  bool newer;
  bool ignore_hour_shift = false;
};

constexpr NewerCase kNewerCases[] = {
    {"same size, 4 minutes later, margin 5", "5", 240, true, false},
    {"same size, exactly 5 minutes later, margin 5", "5", 300, true, false},
    {"same size, 6 minutes later, margin 5", "5", 360, true, true},
    {"same size, one second later, margin 0", "0", 1, true, true},
    {"same size, equal dates", "0", 0, true, false},
    {"fractional margin: 150 seconds is not later than 2.5 minutes", "2.5", 150, true, false},
    {"fractional margin: 151 seconds is", "2.5", 151, true, true},
    {"other size, one second later, margin 5", "5", 1, false, true},
    {"other size, equal dates", "5", 0, false, false},
    {"other size, one second earlier", "5", -1, false, false},
    {"a negative margin counts as none", "-10", -300, true, false},
    {"an unreadable margin counts as 0", "abc", 1, true, true},
    // Differences of exactly one hour between files of equal size, where they are ignored.
    {"same size, an hour later, not ignored", "0", 3600, true, true},
    {"same size, an hour later, ignored", "0", 3600, true, false, true},
    {"same size, an hour earlier, ignored", "0", -3600, true, false, true},
    {"same size, an hour and a second later, ignored", "0", 3601, true, true, true},
    {"same size, a second short of an hour later, ignored", "0", 3599, true, true, true},
    {"other size, an hour later, ignored", "0", 3600, false, true, true},
};

TEST_F(PassesTest, NewerRule) {
  for (const NewerCase& c : kNewerCases) {
    SCOPED_TRACE(c.name);
    WriteFile(a + "/f.txt", c.same_size ? "xx" : "xxx");
    WriteFile(b + "/f.txt", "yy");
    SetMtime(b + "/f.txt", 1'000'000);
    SetMtime(a + "/f.txt", 1'000'000 + c.source_offset);
    SetOptions({.missing_files = false,
                .missing_folders = false,
                .margin = c.margin,
                .ignore_hour_shift = c.ignore_hour_shift});
    window.list2.clear();
    EndsProgram([&] { engine.Command1Click(); });
    const std::string forward = Native("TRANSFER NEWER FILE " + a + "/f.txt TO " + b + "/f.txt");
    EXPECT_EQ(Pending().count(forward), c.newer ? 1u : 0u);
    EXPECT_LE(Pending().size(), 1u) << "never newer in both directions";
    if (window.caption(Control::kCommand1) == "Update Now") engine.Command5Click();
  }
}

TEST_F(PassesTest, ANewerFileCopiedOnceAndNeverBack) {
  MakeTree(dir.path(), {{"A/f.txt", "new content"}, {"B/f.txt", "old"}});
  SetMtime(a + "/f.txt", 2'000'000);
  SetMtime(b + "/f.txt", 1'000'000);
  PreScan();
  const size_t skips_before = engine.state().Skips.SkipCount();
  Update();
  EXPECT_EQ(ReadFile(b + "/f.txt"), "new content");
  EXPECT_EQ(Mtime(b + "/f.txt"), 2'000'000);
  EXPECT_EQ(window.Texts(ListId::kList1),
            std::vector<std::string>{
                Native("TRANSFERRED NEWER FILE " + a + "/f.txt TO " + b + "/f.txt")});
  EXPECT_FALSE(engine.NotSkipped(Native("TRANSFER NEWER FILE " + b + "/f.txt TO " + a + "/f.txt")));
  EXPECT_EQ(engine.state().Skips.SkipCount(), skips_before + 1);
}

TEST_F(PassesTest, TheReverseTextStopsACopyBackInTheSameUpdate) {
  // Different sizes: B's copy of the newer file keeps its date, and B has another file that is
  // newer than A's; in the same run the reverse text only protects the file just copied.
  MakeTree(dir.path(), {{"A/f.txt", "aaaa"}, {"B/f.txt", "bb"}});
  SetMtime(a + "/f.txt", 2'000'000);
  SetMtime(b + "/f.txt", 1'000'000);
  SetOptions({.missing_files = false, .missing_folders = false});
  PreScan();
  // Make B's copy newer again after the pre-scan, so that the second direction would find it.
  engine.mutable_state();
  window.on_yield = [&](size_t) {
    if (ReadFile(b + "/f.txt") == "aaaa" && Mtime(b + "/f.txt") == 2'000'000) {
      WriteFile(b + "/f.txt", "bbbbbb");
      SetMtime(b + "/f.txt", 3'000'000);
    }
  };
  Update();
  EXPECT_EQ(ReadFile(a + "/f.txt"), "aaaa") << "copied back over the source";
  EXPECT_EQ(Done().count(Native("SKIPPED: TRANSFER NEWER FILE " + b + "/f.txt TO " + a + "/f.txt")),
            1u);
}

TEST_F(PassesTest, AFileThatAppearsAtAMissingTargetIsNeverReplaced) {
  MakeTree(dir.path(), {{"A/x.txt", "from a"}, {"A/y.txt", "from a"}});
  SetOptions({.missing_folders = false, .newer_files = false});
  PreScan();
  // Once the update has looked at B (the label names the first file), someone saves files of
  // the same names there: the second file's copy must not replace the saved one.
  const size_t labels_before = window.label2_history.size();
  window.on_yield = [&](size_t) {
    bool looked = false;
    for (size_t i = labels_before; i < window.label2_history.size(); ++i) {
      looked |= window.label2_history[i].find(".txt <=> ") != std::string::npos;
    }
    if (!looked) return;
    for (const char* name : {"/x.txt", "/y.txt"}) {
      if (!fs::FileExists(Native(b + name))) WriteFile(b + name, "saved meanwhile");
    }
  };
  Update();
  size_t failed = 0;
  for (const char* name : {"/x.txt", "/y.txt"}) {
    if (Done().count(Native("TRANSFER FAILED: " + a + name + " to " + b + name))) {
      ++failed;
      EXPECT_EQ(ReadFile(b + name), "saved meanwhile");
    }
  }
  EXPECT_EQ(failed, 1u);
}

TEST_F(PassesTest, ATargetChangedSinceItWasListedIsNotOverwritten) {
  MakeTree(dir.path(), {{"A/x.txt", "newer"}, {"B/x.txt", "older"}});
  SetMtime(a + "/x.txt", 2'000'000);
  SetMtime(b + "/x.txt", 1'000'000);
  SetOptions({.missing_files = false, .missing_folders = false});
  PreScan();
  bool edited = false;
  window.on_yield = [&](size_t) {
    if (!edited && window.caption(Control::kCommand1) == "STOP") {
      edited = true;
      WriteFile(b + "/x.txt", "edited just now");
      SetMtime(b + "/x.txt", 3'000'000);
    }
  };
  Update();
  EXPECT_EQ(ReadFile(b + "/x.txt"), "edited just now");
  EXPECT_EQ(Done().count(Native("TRANSFERRED NEWER FILE " + a + "/x.txt TO " + b + "/x.txt")), 0u);
}

TEST_F(PassesTest, ACopyFailureAnsweredOkIsListedAndTheNextFileIsCopied) {
  MakeTree(dir.path(),
           {{"A/a.txt", "new a"}, {"A/b.txt", "new b"}, {"B/a.txt", "old"}, {"B/b.txt", "old"}});
  for (const char* name : {"/a.txt", "/b.txt"}) {
    SetMtime(a + name, 2'000'000);
    SetMtime(b + name, 1'000'000);
  }
  MakeReadOnly(b + "/a.txt");  // a copy failure
  SetOptions({.keep_log = true});
  PreScan();
  Update();
  EXPECT_EQ(ReadFile(b + "/a.txt"), "old");
  EXPECT_EQ(ReadFile(b + "/b.txt"), "new b");
  EXPECT_EQ(window.CountMessages(Native("Can't Copy " + a + "/a.txt TO " + b +
                                        "/a.txt Click OK to continue with next file.")),
            1u);
  EXPECT_EQ(Done(), (Texts{Native("TRANSFER FAILED: " + a + "/a.txt to " + b + "/a.txt"),
                           Native("TRANSFERRED NEWER FILE " + a + "/b.txt TO " + b + "/b.txt")}));
  const std::string log = ReadFile(LogPath());
  EXPECT_NE(log.find(Native("\r\nTRANSFER FAILED: " + a + "/a.txt TO " + b + "/a.txt\r\n")),
            std::string::npos);
  EXPECT_EQ(window.messages.back().text, "Completed  2 actions.");
}

TEST_F(PassesTest, ACopyFailureAnsweredCancelStopsTheRun) {
  MakeTree(dir.path(), {{"A/a.txt", "new"}, {"B/a.txt", "old"}, {"A/z/", {}}});
  SetMtime(a + "/a.txt", 2'000'000);
  SetMtime(b + "/a.txt", 1'000'000);
  MakeReadOnly(b + "/a.txt");
  PreScan();
  window.answers = {Answer::kCancel};
  Update();
  EXPECT_TRUE(engine.state().StopRequested);
  EXPECT_EQ(window.CountMessages("Operation Canceled."), 1u);
  EXPECT_FALSE(fs::FolderExists(Native(b + "/z"))) << "the folder pass ran after a Cancel";
  EXPECT_EQ(window.caption(Control::kCommand1), "Pre-Scan");
  EXPECT_TRUE(window.list1.empty());
}

TEST_F(PassesTest, AFolderThatCannotBeCreatedIsListedAndTheNextOneIsCreated) {
  // A file where the folder should go: the folder counts as missing and its creation fails.
  MakeTree(dir.path(), {{"A/blocked/x.txt", "x"}, {"A/fine/y.txt", "y"}, {"B/blocked", "a file"}});
  SetOptions({.missing_files = false, .keep_log = true});
  PreScan();
  Tick({});
  Update();
  EXPECT_EQ(window.CountMessages(
                Native("Can't Copy " + a + "/blocked TO " + b + "/blocked Click OK to continue")),
            1u);
  EXPECT_EQ(Done().count(Native("COPY FAILED: " + a + "/blocked TO " + b + "/blocked")), 1u);
  EXPECT_TRUE(fs::FolderExists(Native(b + "/fine")));
  EXPECT_NE(
      ReadFile(LogPath()).find(Native("COPY FAILED: " + a + "/blocked TO " + b + "/blocked (")),
      std::string::npos)
      << "a failure that the list shows is in the log too";
}

TEST_F(PassesTest, AFolderCreationCanceledListsNothingAndStops) {
  MakeTree(dir.path(), {{"A/blocked/", {}}, {"B/blocked", "a file"}});
  SetOptions({.missing_files = false});
  PreScan();
  window.answers = {Answer::kCancel};
  Update();
  EXPECT_EQ(window.CountMessages("Operation Canceled."), 1u);
  EXPECT_EQ(window.CountMessages(
                Native("Can't Copy " + a + "/blocked TO " + b + "/blocked Click OK to continue")),
            1u);
}

TEST_F(PassesTest, FoldersThatCannotBeCountedAreReportedAndTheCountGoesOn) {
  MakeTree(dir.path(), {{"A/s1/x", ""}, {"A/s2/x", ""}, {"A/s3/x", ""}});
  // Two subfolders go away after the root was listed, before the count reaches them (with
  // no listings read ahead, which would have read them before they went).
  Engine serial(window, prog, FixedNow, 0);
  window.on_yield = [&](size_t count) {
    if (count != 1) return;
    std::rename(Native(a + "/s1").c_str(), (dir / "gone1").c_str());
    std::rename(Native(a + "/s2").c_str(), (dir / "gone2").c_str());
  };
  ASSERT_FALSE(EndsProgram([&] { serial.Command1Click(); }));
  for (const char* sub : {"/s1", "/s2"}) {
    EXPECT_EQ(window.CountMessages(
                  Native("Can not access " + a + sub + " You do not have the permissions.")),
              1u);
  }
  EXPECT_EQ(window.progress_max, 2) << "the file of s3 was still counted";
  EXPECT_EQ(Pending(), std::set<std::string>{Native("COPY FOLDER " + a + "/s3 TO " + b + "/s3")});
}

TEST_F(PassesTest, AMissingRootFolderEndsTheProgram) {
  WritePairs({{dir / "nowhere", b}});
  EXPECT_TRUE(Click());
  EXPECT_EQ(window.CountMessages("Can not access " + dir / "nowhere" +
                                 " You do not have the permissions."),
            1u);
  EXPECT_EQ(window.CountMessages("Folder " + dir / "nowhere" + " Not Found, Quitting Program."),
            1u);
  EXPECT_TRUE(window.ended);
}

TEST_F(PassesTest, AMissingTargetRootListsEveryFirstLevelFolder) {
  MakeTree(dir.path(), {{"A/x/", {}}, {"A/y/", {}}});
  WritePairs({{a, dir / "missing"}});
  window.answers = {};
  EXPECT_TRUE(Click()) << "the second direction cannot open the missing root";
  EXPECT_EQ(Pending(), (Texts{Native("COPY FOLDER " + a + "/x TO " + dir / "missing/x"),
                              Native("COPY FOLDER " + a + "/y TO " + dir / "missing/y")}));
}

TEST_F(PassesTest, ProgressMaximumGrowsWithTheCountOfEachPair) {
  MakeTree(dir.path(), {{"C/", {}}, {"D/", {}}});
  auto fill = [&](const std::string& folder, int n) {
    for (int i = 0; i < n; ++i) WriteFile(folder + "/f" + std::to_string(i), "");
  };
  fill(a, 10);
  fill(b, 20);
  fill(dir / "C", 30);
  MakeTree(dir / "D", {{"sub/", {}}});
  fill(dir / "D/sub", 40);
  WritePairs({{a, b}, {dir / "C", dir / "D"}});
  // A pre-scan with a kind of copy on walks (D's sub is listed); the files list nothing.
  SetOptions({.missing_files = false, .missing_folders = true, .newer_files = false});
  std::vector<int64_t> maxima;
  window.on_yield = [&](size_t) {
    if (maxima.empty() || maxima.back() != window.progress_max) {
      maxima.push_back(window.progress_max);
    }
  };
  EndsProgram([&] { engine.Command1Click(); });
  EXPECT_EQ(maxima, (std::vector<int64_t>{100, 31, 101}));
}

TEST_F(PassesTest, AllEmptyFoldersNeverSetTheProgressMaximum) {
  SetOptions({});
  EndsProgram([&] { engine.Command1Click(); });
  EXPECT_EQ(window.progress_max, 100);
  EXPECT_EQ(window.CountMessages("Your files are already up to date."), 1u);
}

TEST_F(PassesTest, UpdateKeepsTheProgressValueAtOrBelowItsMaximum) {
  for (int i = 0; i < 5; ++i) WriteFile(a + "/f" + std::to_string(i), "x");
  PreScan();  // counts 5 files: maximum 6
  // More files than were counted arrive before the update.
  for (int i = 5; i < 12; ++i) WriteFile(a + "/f" + std::to_string(i), "x");
  bool passed = false;
  window.on_yield = [&](size_t) { passed |= window.progress_value > window.progress_max; };
  Update();
  EXPECT_FALSE(passed);
  EXPECT_GE(window.progress_max, 12);
}

TEST_F(PassesTest, TheEmptyPairEndsTheWalks) {
  MakeTree(dir.path(), {{"A/one.txt", "1"}, {"C/three.txt", "3"}, {"D/", {}}});
  WritePairs({{a, b}, {dir / "X", ""}, {dir / "C", dir / "D"}});
  PreScan();
  EXPECT_EQ(Pending(), Texts{Native("COPY FILE " + a + "/one.txt TO " + b + "/one.txt")});
  // A pair list saved with the middle pair filled in before the update: the update still walks
  // only up to the first empty member.
  Update();
  EXPECT_FALSE(fs::FileExists(dir / "D/three.txt"));
}

TEST_F(PassesTest, AnEmptyOrMissingPairListComparesNothing) {
  for (bool missing : {false, true}) {
    SCOPED_TRACE(missing ? "missing" : "empty");
    if (missing) {
      fs::RemoveFile(Native(prog + "/comp.dat"));
    } else {
      WriteFile(prog + "/comp.dat", "");
    }
    window.messages.clear();
    EndsProgram([&] { engine.Command1Click(); });
    EXPECT_EQ(window.MessageTexts(),
              std::vector<std::string>{"Your files are already up to date."});
    EXPECT_TRUE(fs::FileExists(Native(prog + "/comp.dat")));
  }
}

TEST_F(PassesTest, ADamagedPairListIsReportedOnceWithItsRecordNumber) {
  MakeTree(dir.path(), {{"A/one.txt", "1"}});
  std::string bytes = ReadFile(prog + "/comp.dat");
  std::string damaged(128, '\0');
  damaged[0] = static_cast<char>(200);
  WriteFile(prog + "/comp.dat", bytes + damaged + bytes);
  PreScan();
  const std::string text = "The folder pair list " + Native(prog + "/comp.dat") +
                           " is damaged at record 3, so the pairs from there on are "
                           "not compared.";
  EXPECT_EQ(window.CountMessages(text), 1u);
  EXPECT_EQ(Pending(), Texts{Native("COPY FILE " + a + "/one.txt TO " + b + "/one.txt")});
  window.messages.clear();
  Update();
  EXPECT_EQ(window.CountMessages(text), 1u) << "the update says so too";
}

TEST_F(PassesTest, PreScanLimitAsksOnceAndNoEndsTheProgram) {
  for (int i = 0; i < 3; ++i) WriteFile(a + "/f" + std::to_string(i), "x");
  MakeTree(dir.path(), {{"A/sub/", {}}});
  const std::string question =
      "There are too many files that need updating.  If you choose to continue, you will only "
      "be able to confirm the first 32,766 actions, all other actions will be automatically "
      "confirmed.  You should consider reducing the number of folders you are comparing.  Do "
      "you wish to continue?";
  window.extra_lines[ListId::kList2] = 32766;
  PreScan();
  EXPECT_EQ(window.CountMessages(question), 1u);
  // Yes ended the file pass of A after its first line; the folder pass went on.
  EXPECT_EQ(Pending().size(), 2u);
  EXPECT_EQ(Pending().count(Native("COPY FOLDER " + a + "/sub TO " + b + "/sub")), 1u);

  engine.Command5Click();
  window.extra_lines[ListId::kList2] = 32766;
  window.answers = {Answer::kNo};
  EXPECT_TRUE(Click());
  EXPECT_TRUE(window.ended);
}

TEST_F(PassesTest, UpdateListLimitClearsOnYesAndStopsOnNo) {
  for (int i = 0; i < 3; ++i) WriteFile(a + "/f" + std::to_string(i), "x");
  const std::string question =
      "Too many items in list -- the list will be cleared. Do you want to continue?";
  PreScan();
  window.on_yield = [&](size_t) {
    if (window.list1.empty() && window.LineCount(ListId::kList1) == 0 &&
        window.extra_lines.empty()) {
      window.extra_lines[ListId::kList1] = 32766;
    }
  };
  window.answers = {Answer::kYes};
  Update();
  EXPECT_GE(window.CountMessages(question), 1u);
  EXPECT_EQ(ReadTree(a), ReadTree(b)) << "Yes goes on";

  for (int i = 3; i < 6; ++i) WriteFile(a + "/f" + std::to_string(i), "x");
  window.messages.clear();
  window.on_yield = nullptr;
  PreScan();
  window.on_yield = [&](size_t) {
    if (window.extra_lines.empty()) window.extra_lines[ListId::kList1] = 32766;
  };
  window.answers = {Answer::kNo};
  Update();
  EXPECT_EQ(window.CountMessages(question), 1u);
  EXPECT_EQ(window.CountMessages("Operation Canceled."), 1u);
  EXPECT_EQ(ReadTree(b).size(), 4u) << "No stopped after the first copy";
}

// Every list-full question of the update (after a skipped folder, with two blanks after the
// full stop; after a folder that could not be made and after a failed copy, with one) is asked
// in an update the user started. The automatic run at start-up, which nobody watches, answers
// them itself as a Yes: it clears the list and goes on, and the log keeps every line. The copy
// failures are asked in both.
TEST_F(PassesTest, AFullListIsAskedAboutByHandAndClearedUnaskedInTheAutomaticRun) {
  MakeTree(dir.path(), {{"A/skipped/x.txt", "x"}, {"A/clash/y.txt", "y"}, {"B/clash", "file"}});
  const std::string skipped = Native("COPY FOLDER " + a + "/skipped TO " + b + "/skipped");
  WriteSkipFile(skipped + "\r\n");
  const std::string folder_failed =
      Native("Can't Copy " + a + "/clash TO " + b + "/clash Click OK to continue");
  const std::string file_failed =
      Native("Can't Copy " + b + "/clash TO " + a + "/clash Click OK to continue with next file.");
  const std::string full_two_blanks =
      "Too many items in list -- the list will be cleared.  Do you want to continue?";
  const std::string full_one_blank =
      "Too many items in list -- the list will be cleared. Do you want to continue?";
  // List1 is full before every line of the update.
  window.on_yield = [&](size_t) {
    if (window.extra_lines.empty()) window.extra_lines[ListId::kList1] = 32766;
  };
  const auto questions = [&] {
    std::multiset<std::string> asked;
    for (const std::string& text : window.MessageTexts()) {
      if (text.rfind("Completed ", 0) != 0) asked.insert(text);
    }
    return asked;
  };
  const auto logged = [&](const std::string& line) {
    return ReadFile(LogPath()).find("\r\n" + Native(line)) != std::string::npos;
  };

  SetOptions({.keep_log = true});
  PreScan();
  Update();
  EXPECT_EQ(questions(), (std::multiset<std::string>{folder_failed, file_failed, full_two_blanks,
                                                     full_one_blank, full_one_blank}));
  EXPECT_EQ(window.caption(Control::kCommand1), "Pre-Scan") << "Yes went on to the end";

  window.messages.clear();
  std::filesystem::remove(LogPath());
  SetOptions({.auto_run = true, .keep_log = true});
  EXPECT_TRUE(EndsProgram([&] { engine.Form1Load(); })) << "it ends by itself";
  EXPECT_EQ(questions(), (std::multiset<std::string>{folder_failed, file_failed}));
  EXPECT_TRUE(logged("SKIPPED: Created Folder: " + b + "/skipped"));
  EXPECT_TRUE(logged("COPY FAILED: " + a + "/clash TO " + b + "/clash"));
  EXPECT_TRUE(logged("TRANSFER FAILED: " + b + "/clash TO " + a + "/clash"));
}

#ifndef _WIN32
// Under wine every file costs a good part of a millisecond: the case above holds there.
TEST_F(PassesTest, AnAutomaticRunOfMoreActionsThanTheListHoldsEndsByItselfWithEveryLineLogged) {
  constexpr int kFiles = 32800;
  std::vector<TreeItem> items;
  for (int i = 0; i < kFiles; ++i) items.push_back({"A/f" + std::to_string(i), ""});
  items.push_back({"A/newer.txt", "new"});
  items.push_back({"B/newer.txt", "old"});
  MakeTree(dir.path(), items);
  SetMtime(a + "/newer.txt", 2'000'000);
  SetMtime(b + "/newer.txt", 1'000'000);
  MakeReadOnly(b + "/newer.txt");  // a copy failure, which is still asked
  SetOptions({.auto_run = true, .keep_log = true});

  EXPECT_TRUE(EndsProgram([&] { engine.Form1Load(); })) << "it ends by itself";
  EXPECT_EQ(window.MessageTexts(),
            std::vector<std::string>{"Can't Copy " + a + "/newer.txt TO " + b +
                                     "/newer.txt Click OK to continue with next file."});
  EXPECT_EQ(ReadTree(b).size(), kFiles + 1u);
  const std::string log = ReadFile(LogPath());
  size_t transferred = 0;
  for (size_t at = log.find("\r\nTRANSFERRED: "); at != std::string::npos;
       at = log.find("\r\nTRANSFERRED: ", at + 1)) {
    ++transferred;
  }
  EXPECT_EQ(transferred, size_t{kFiles}) << "every copy is in the log";
  EXPECT_NE(log.find("\r\nTRANSFER FAILED: " + a + "/newer.txt TO " + b + "/newer.txt\r\n"),
            std::string::npos);
  // The list was cleared once, at its 32,767th line; it shows the lines after that.
  EXPECT_EQ(window.list1.size(), kFiles + 1u - 32767u);
}
#endif

#ifndef _WIN32
// Windows leaves links alone (fs_windows_test.cpp).
TEST_F(PassesTest, AFolderLinkIsCopiedAsALinkAndNeverWalked) {
  MakeTree(dir.path(), {{"A/d/x.txt", "x"}});
  ASSERT_EQ(MakeFolderLink(a, a + "/d/loop"), "");
  PreScan();
  EXPECT_EQ(Pending(), Texts{"COPY FOLDER " + a + "/d TO " + b + "/d"});
  Update();
  EXPECT_EQ(ReadTree(b), (std::map<std::string, std::string>{
                             {"d/", ""}, {"d/x.txt", "x"}, {"d/loop", "-> " + a}}));
  EXPECT_EQ(Done(), (Texts{"TRANSFERRED " + a + "/d/x.txt TO " + b + "/d/x.txt",
                           "TRANSFERRED " + a + "/d/loop TO " + b + "/d/loop"}));
}

class PassesWithOwnMountsTest : public ForkingEngineTest {};

TEST_F(PassesWithOwnMountsTest, AFolderMountedOnItsOwnWayIsNotThere) {
  MakeTree(dir.path(), {{"A/d/x.txt", "x"}, {"A/d/loop/", {}}});
  const std::string skip = RunWithOwnMounts([&] {
    EngineInChild();
    Bind(a, a + "/d/loop");
    PreScan();
    EXPECT_EQ(Pending(), Texts{"COPY FOLDER " + a + "/d TO " + b + "/d"});
    Update();
    EXPECT_EQ(ReadTree(b), (std::map<std::string, std::string>{{"d/", ""}, {"d/x.txt", "x"}}));
  });
  if (!skip.empty()) GTEST_SKIP() << skip;
}
#endif

TEST_F(PassesTest, AFolderBInsideAIsNeverCopiedIntoItself) {
  MakeTree(dir.path(), {{"A/top.txt", "t"}, {"A/sub/x.txt", "x"}, {"A/inner/", {}}});
  const std::string inner = Native(a + "/inner");
  WritePairs({{a, inner}});
  PreScan();
  EXPECT_EQ(Pending(), (Texts{Native("COPY FILE " + a + "/top.txt TO " + inner + "/top.txt"),
                              Native("COPY FOLDER " + a + "/sub TO " + inner + "/sub")}));
  Update();
  EXPECT_TRUE(fs::FileExists(Native(inner + "/sub/x.txt")));
  EXPECT_FALSE(fs::FolderExists(Native(inner + "/inner")));
}

TEST_F(PassesTest, FoldersMadeOnlyInsideAnInnerRootReachTheOuterOne) {
  MakeTree(dir.path(), {{"A/inner/only/x.txt", "x"}, {"A/inner/f.txt", "f"}});
  const std::string inner = Native(a + "/inner");
  WritePairs({{a, inner}});
  PreScan();
  EXPECT_EQ(Pending(), (Texts{Native("COPY FILE " + inner + "/f.txt TO " + a + "/f.txt"),
                              Native("COPY FOLDER " + inner + "/only TO " + a + "/only")}));
  Update();
  EXPECT_EQ(ReadFile(Native(a + "/only/x.txt")), "x");
  PreScan();
  EXPECT_EQ(window.CountMessages("Your files are already up to date."), 1u);
}

#ifndef _WIN32
// Windows has no FIFOs (its dangling links are in fs_windows_test.cpp).
TEST_F(PassesTest, SpecialFilesAreNeverListedOrCopiedAndADanglingLinkIsAFile) {
  MakeTree(dir.path(), {{"A/real.txt", "r"}});
  ASSERT_EQ(::mkfifo((a + "/fifo").c_str(), 0644), 0);
  ASSERT_EQ(::symlink((dir / "nowhere").c_str(), (a + "/dangling").c_str()), 0);
  PreScan();
  EXPECT_EQ(Pending(), (Texts{"COPY FILE " + a + "/real.txt TO " + b + "/real.txt",
                              "COPY FILE " + a + "/dangling TO " + b + "/dangling"}));
}
#endif

TEST_F(PassesTest, NamesThatAreNotUtf8KeepTheirBytes) {
#ifdef _WIN32
  // Windows keeps names in UTF-16: only the bytes of a single-byte ANSI code page map back.
  if (::GetACP() != 1252) GTEST_SKIP() << "needs the ANSI code page 1252, not " << ::GetACP();
#endif
  const std::string name = "caf\xe9 \xff.txt";
  WriteFile(a + "/" + name, "bytes");
  PreScan();
  const std::string pending = Native("COPY FILE " + a + "/" + name + " TO " + b + "/" + name);
  EXPECT_EQ(Pending(), Texts{pending});
  WriteSkipFile(pending + "\r\n");
  Update();
  EXPECT_EQ(Done(),
            Texts{Native("SKIPPED: TRANSFERRED " + a + "/" + name + " TO " + b + "/" + name)});
}

}  // namespace
}  // namespace kestrand::testing
