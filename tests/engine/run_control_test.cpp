// The run button's three states, STOP at the yields of each walk, Reset, start-up and close.
#include <filesystem>

#include "tests/engine/engine_fixture.h"

namespace kestrand::testing {
namespace {

class RunControlTest : public EngineTest {
 protected:
  void ExpectIdleButtons() {
    EXPECT_EQ(window.caption(Control::kCommand1), "Pre-Scan");
    for (Control c :
         {Control::kCommand1, Control::kCommand2, Control::kCommand3, Control::kCommand4}) {
      EXPECT_TRUE(window.visible(c));
      EXPECT_TRUE(window.enabled(c));
    }
    EXPECT_FALSE(window.visible(Control::kCommand5));
    EXPECT_FALSE(window.visible(Control::kCommand6));
    EXPECT_FALSE(window.visible(Control::kLabel1));
    EXPECT_FALSE(window.visible(Control::kLabel2));
    EXPECT_FALSE(window.visible(Control::kAnimation1));
  }
};

TEST_F(RunControlTest, ControlsFollowTheRunStates) {
  MakeTree(dir.path(), {{"A/x.txt", "x"}});
  bool checked_running = false;
  window.on_yield = [&](size_t) {
    if (checked_running) return;
    checked_running = true;
    EXPECT_EQ(window.caption(Control::kCommand1), "STOP");
    EXPECT_FALSE(window.visible(Control::kCommand2));
    EXPECT_FALSE(window.visible(Control::kCommand3));
    EXPECT_FALSE(window.visible(Control::kCommand4));
    EXPECT_FALSE(window.enabled(Control::kCommand2));
    EXPECT_TRUE(window.visible(Control::kLabel1));
    EXPECT_TRUE(window.visible(Control::kLabel2));
    EXPECT_TRUE(window.visible(Control::kList2));
    EXPECT_FALSE(window.visible(Control::kAnimation1));
  };
  PreScan();
  EXPECT_TRUE(checked_running);
  // Pending actions listed: Update Now, the other buttons shown but off, Reset and SKIP shown.
  EXPECT_EQ(window.caption(Control::kCommand1), "Update Now");
  for (Control c : {Control::kCommand2, Control::kCommand3, Control::kCommand4}) {
    EXPECT_TRUE(window.visible(c));
    EXPECT_FALSE(window.enabled(c));
  }
  EXPECT_TRUE(window.visible(Control::kCommand5));
  EXPECT_TRUE(window.visible(Control::kCommand6));
  EXPECT_FALSE(window.visible(Control::kLabel1));

  bool update_checked = false;
  window.on_yield = [&](size_t) {
    if (update_checked) return;
    update_checked = true;
    EXPECT_EQ(window.caption(Control::kCommand1), "STOP");
    EXPECT_TRUE(window.visible(Control::kList1));
    EXPECT_FALSE(window.visible(Control::kList2));
    EXPECT_TRUE(window.animation_playing);
    EXPECT_EQ(window.caption(Control::kLabel3), "The following actions have been preformed.");
  };
  Update();
  EXPECT_TRUE(update_checked);
  ExpectIdleButtons();
  EXPECT_TRUE(window.visible(Control::kList1));
  EXPECT_EQ(window.progress_value, window.progress_max);
  EXPECT_EQ(window.MessageTexts().back(), "Completed  1 actions.");
}

TEST_F(RunControlTest, APreScanThatFindsNothingSaysSoAndStaysIdle) {
  PreScan();
  EXPECT_EQ(window.MessageTexts(), std::vector<std::string>{"Your files are already up to date."});
  EXPECT_EQ(window.messages[0].icon, MessageIcon::kInformation);
  ExpectIdleButtons();
}

TEST_F(RunControlTest, AnUpdateWithNothingToDoSaysTheFoldersAreUpToDate) {
  MakeTree(dir.path(), {{"A/x.txt", "x"}});
  PreScan();
  fs::RemoveFile(a + "/x.txt");
  Update();
  EXPECT_EQ(window.MessageTexts().back(), "Your folders are up to date.");
  EXPECT_EQ(window.messages.back().icon, MessageIcon::kNone);
}

// With every kind of copy off (a new user's options) there is nothing a run may look for: it
// says so, in place of saying that the folders are up to date, and walks no folder.
TEST_F(RunControlTest, WithNoKindOfCopyOnARunSaysThatNothingWasLookedFor) {
  const std::string nothing_looked_for =
      "Nothing was looked for, because no kind of copy is turned on. Turn on Transfer Missing "
      "Files, Transfer Missing Folders or Transfer Newer Files in Set Options...";
  MakeTree(dir.path(), {{"A/x.txt", "x"}, {"A/sub/", {}}, {"B/y.txt", "y"}});
  SetOptions({.missing_files = false, .missing_folders = false, .newer_files = false});
  PreScan();
  EXPECT_EQ(window.MessageTexts(), std::vector<std::string>{nothing_looked_for});
  EXPECT_EQ(window.messages[0].icon, MessageIcon::kInformation);
  EXPECT_EQ(window.yields, 0u);
  EXPECT_TRUE(window.label2_history.empty());
  ExpectIdleButtons();

  // Each kind alone looks again: a pre-scan that finds nothing of its kind is up to date.
  SetOptions({.missing_files = false, .missing_folders = false, .newer_files = true});
  window.messages.clear();
  PreScan();
  EXPECT_EQ(window.MessageTexts(), std::vector<std::string>{"Your files are already up to date."});
  EXPECT_GT(window.yields, 0u);

  // Options turned off between the pre-scan and the update: the update copies nothing and
  // says why, instead of "Your folders are up to date.".
  SetOptions({});
  PreScan();
  ASSERT_EQ(window.list2.size(), 3u);
  SetOptions({.missing_files = false, .missing_folders = false, .newer_files = false});
  window.messages.clear();
  Update();
  EXPECT_EQ(window.MessageTexts(), std::vector<std::string>{nothing_looked_for});
  EXPECT_EQ(window.messages[0].icon, MessageIcon::kInformation);
  EXPECT_FALSE(fs::FileExists(b + "/x.txt"));
  EXPECT_FALSE(fs::FolderExists(b + "/sub"));
  ExpectIdleButtons();
}

// STOP clicked at the first yield at which the label shows a given step of the walk.
struct StopCase {
  const char* name;
  bool update;
  const char* label_prefix;  // the Label2 caption that marks the step
};

TEST_F(RunControlTest, StopAtAYieldOfEachWalkCancelsTheRun) {
  const StopCase cases[] = {
      {"counting", false, "Searching Folder: "}, {"pre-scan file pass", false, "FILE"},
      {"pre-scan folder pass", false, "FOLDER"}, {"update file pass", true, "FILE"},
      {"update folder pass", true, "FOLDER"},
  };
  MakeTree(dir.path(), {{"A/f1.txt", "1"},
                        {"A/f2.txt", "2"},
                        {"A/s1/x/", {}},
                        {"A/s2/", {}},
                        {"B/s1/", {}},
                        {"B/s2/", {}}});
  for (const StopCase& c : cases) {
    SCOPED_TRACE(c.name);
    const auto before = ReadTree(b);
    window.messages.clear();
    window.on_yield = nullptr;
    if (c.update) {
      PreScan();
      ASSERT_EQ(window.caption(Control::kCommand1), "Update Now");
    }
    const std::string prefix = c.label_prefix;
    bool stopped = false;
    window.on_yield = [&](size_t) {
      if (stopped) return;
      const std::string& label = window.caption(Control::kLabel2);
      const bool file_step = label.find(".txt <=> ") != std::string::npos;
      const bool folder_step =
          label.find(std::string(1, fs::kSeparator) + "s1 <=> ") != std::string::npos;
      if ((prefix == "FILE" && file_step) || (prefix == "FOLDER" && folder_step) ||
          label.rfind(prefix, 0) == 0) {
        stopped = true;
        engine.Command1Click();
      }
    };
    ASSERT_FALSE(Click());
    ASSERT_TRUE(stopped);
    EXPECT_EQ(window.CountMessages("Operation Canceled."), 1u);
    EXPECT_TRUE(window.list1.empty());
    EXPECT_TRUE(window.list2.empty());
    EXPECT_TRUE(engine.state().Canceled);
    ExpectIdleButtons();
    EXPECT_EQ(window.MessageTexts().back(), "Operation Canceled.") << "no message after it";
    if (!c.update) {
      EXPECT_EQ(ReadTree(b), before) << "a pre-scan changes nothing";
    }
  }
}

TEST_F(RunControlTest, StopDuringTheFirstFilePassSkipsTheRestOfThePair) {
  MakeTree(dir.path(), {{"A/f.txt", "1"}, {"A/sub/", {}}, {"B/g.txt", "2"}});
  window.on_yield = [&](size_t) {
    if (window.caption(Control::kCommand1) == "STOP" &&
        window.caption(Control::kLabel2).find("f.txt") != std::string::npos) {
      engine.Command1Click();
    }
  };
  PreScan();
  // Neither the folder pass nor the second direction ran: no label ever named them.
  for (const std::string& label : window.label2_history) {
    EXPECT_EQ(label.find("sub <=>"), std::string::npos) << label;
    EXPECT_EQ(label.find("g.txt"), std::string::npos) << label;
  }
}

TEST_F(RunControlTest, AClickDuringTheCancelMessageStartsNoSecondWalk) {
  MakeTree(dir.path(), {{"A/f1.txt", "1"}, {"A/f2.txt", "2"}});
  PreScan();
  bool stopped = false;
  window.on_yield = [&](size_t) {
    if (stopped || window.caption(Control::kLabel2).find("f") == std::string::npos) return;
    stopped = true;
    // The STOP click's "Operation Canceled." box is up; the user clicks "Pre-Scan" again.
    window.answers.clear();
    engine.Command1Click();
    engine.Command1Click();
  };
  Update();
  // A second walk would have listed or reported something after the cancel.
  EXPECT_EQ(window.MessageTexts(), std::vector<std::string>{"Operation Canceled."});
  EXPECT_TRUE(window.list2.empty());
  EXPECT_EQ(window.caption(Control::kCommand1), "Pre-Scan");
}

TEST_F(RunControlTest, CloseDuringAnUpdateEndsAtOnceWithTheLogOnDisk) {
  MakeTree(dir.path(), {{"A/f1.txt", "1"}, {"A/f2.txt", "2"}});
  SetOptions({.keep_log = true});
  PreScan();
  window.on_yield = [&](size_t) {
    if (!window.list1.empty()) engine.Form1Unload();
  };
  EXPECT_TRUE(Click());
  EXPECT_TRUE(window.ended);
  EXPECT_TRUE(engine.state().StopRequested);
  const std::string log = ReadFile(LogPath());
  EXPECT_NE(log.find("TRANSFERRED: "), std::string::npos);
  EXPECT_EQ(log.substr(log.size() - 6), ".txt\r\n") << "no trailer after a close";
}

TEST_F(RunControlTest, ResetThrowsAwayThePendingActions) {
  MakeTree(dir.path(), {{"A/x.txt", "x"}});
  engine.Command5Click();  // "Pre-Scan": nothing happens
  EXPECT_EQ(window.caption(Control::kCommand1), "Pre-Scan");
  PreScan();
  ASSERT_EQ(window.list2.size(), 1u);
  engine.Command5Click();
  EXPECT_TRUE(window.list2.empty());
  ExpectIdleButtons();
  EXPECT_TRUE(window.visible(Control::kList2));
  EXPECT_FALSE(fs::FileExists(b + "/x.txt"));
  PreScan();
  EXPECT_EQ(window.list2.size(), 1u) << "nothing was performed, so it is listed again";
}

TEST_F(RunControlTest, OptionsAreReadAtEveryClick) {
  MakeTree(dir.path(), {{"A/x.txt", "x"}});
  PreScan();
  SetOptions({.keep_log = true});  // changed by the options program before the update
  Update();
  EXPECT_TRUE(fs::FileExists(LogPath()));
}

class StartUpTest : public EngineTest {};

TEST_F(StartUpTest, TheFirstStartOnlyCreatesTheLogFolder) {
  std::filesystem::remove_all(prog + "/LOG");
  SetOptions({.auto_run = true});
  WriteRecords(prog + "/options.dat", {"TRUE"});
  ASSERT_FALSE(EndsProgram([&] { engine.Form1Load(); }));
  EXPECT_TRUE(fs::FolderExists(prog + "/LOG"));
  EXPECT_TRUE(window.readmes.empty());
  EXPECT_EQ(window.caption(Control::kCommand1), "Pre-Scan") << "AutoRun was not acted on";
  EXPECT_FALSE(fs::FileExists(prog + "/LOG/test"));
}

TEST_F(StartUpTest, TheReadMeIsShownOnce) {
  WriteRecords(prog + "/options.dat", {});
  engine.Form1Load();
  EXPECT_EQ(window.readmes, std::vector<std::string>{dir / "prog/information.txt"});
  EXPECT_TRUE(ReadInfoShown(prog));
  EXPECT_EQ(ReadFile(prog + "/options.dat").size(), 896u);
  FakeWindow second_window;
  Engine second(second_window, prog);
  second.Form1Load();
  EXPECT_TRUE(second_window.readmes.empty());
  EXPECT_FALSE(fs::FileExists(prog + "/LOG/test"));
}

TEST_F(StartUpTest, AReadMeThatNothingCouldShowIsShownAgainAtTheNextStart) {
  WriteRecords(prog + "/options.dat", {});
  window.readme_opens = false;
  engine.Form1Load();
  EXPECT_EQ(window.readmes.size(), 1u);
  EXPECT_FALSE(ReadInfoShown(prog));
  FakeWindow second_window;
  Engine second(second_window, prog);
  second.Form1Load();
  EXPECT_EQ(second_window.readmes, std::vector<std::string>{dir / "prog/information.txt"});
  EXPECT_TRUE(ReadInfoShown(prog));
}

// An installed program: the data files in the user's data folder, the read-me in the program
// folder, which nothing writes to.
TEST_F(StartUpTest, WithADataFolderOfItsOwnEveryDataFileIsThereAndTheProgramFolderUntouched) {
  MakeTree(dir.path(), {{"installed/information.txt", "read me"}, {"A/x.txt", "x"}});
  const std::string installed = dir / "installed";
  const auto installed_before = ReadTree(installed);
  std::filesystem::remove_all(prog + "/LOG");
  WriteRecords(prog + "/options.dat", {"FALSE", "TRUE", "TRUE", "TRUE", "0", "TRUE", ""});
  FakeWindow own_window;
  Engine own(own_window, fs::Folders{installed, prog}, FixedNow);

  own.Form1Load();  // the first start makes LOG
  EXPECT_TRUE(fs::FolderExists(prog + "/LOG"));
  own.Form1Load();
  EXPECT_EQ(own_window.readmes, std::vector<std::string>{dir / "installed/information.txt"});
  EXPECT_TRUE(ReadInfoShown(prog));
  EXPECT_FALSE(EndsProgram([&] { own.Command1Click(); }));  // Pre-Scan
  ASSERT_EQ(own_window.Texts(ListId::kList2).size(), 1u);
  own_window.list2.front().checked = true;
  own.Command6Click();  // "Always SKIP Checked Files"
  MakeTree(dir.path(), {{"A/y.txt", "y"}});
  EXPECT_FALSE(EndsProgram([&] { own.Command1Click(); }));  // Pre-Scan
  EXPECT_FALSE(EndsProgram([&] { own.Command1Click(); }));  // Update Now
  EXPECT_TRUE(fs::FileExists(b + "/y.txt"));

  EXPECT_EQ(ReadTree(installed), installed_before);
  EXPECT_EQ(ReadFile(prog + "/skip.dat"),
            Native("COPY FILE " + a + "/x.txt TO " + b + "/x.txt") + "\r\n");
  EXPECT_NE(ReadFile(LogPath()).find(Native(b + "/y.txt")), std::string::npos);
}

TEST_F(StartUpTest, AutoRunUpdatesAtOnceAndEndsWithoutAMessage) {
  MakeTree(dir.path(), {{"A/x.txt", "x"}});
  SetOptions({.auto_run = true, .keep_log = true});
  EXPECT_TRUE(EndsProgram([&] { engine.Form1Load(); }));
  EXPECT_TRUE(window.shown);
  EXPECT_TRUE(fs::FileExists(b + "/x.txt"));
  EXPECT_TRUE(window.messages.empty());
  EXPECT_NE(ReadFile(LogPath()).find("     Automatic Program Execution: ON\r\n"),
            std::string::npos);
}

TEST_F(StartUpTest, AutoRunWithNothingToDoEndsSilently) {
  SetOptions({.auto_run = true});
  EXPECT_TRUE(EndsProgram([&] { engine.Form1Load(); }));
  EXPECT_TRUE(window.messages.empty());
}

TEST_F(StartUpTest, AutoRunStoppedStaysOpen) {
  MakeTree(dir.path(), {{"A/x.txt", "x"}, {"A/y.txt", "y"}});
  SetOptions({.auto_run = true});
  window.on_yield = [&](size_t) {
    if (window.caption(Control::kCommand1) == "STOP") engine.Command1Click();
  };
  EXPECT_FALSE(EndsProgram([&] { engine.Form1Load(); }));
  EXPECT_EQ(window.MessageTexts(), std::vector<std::string>{"Operation Canceled."});
  EXPECT_EQ(window.caption(Control::kCommand1), "Pre-Scan");
}

}  // namespace
}  // namespace kestrand::testing
