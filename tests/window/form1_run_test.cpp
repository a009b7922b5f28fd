// kestrand end to end on the real window and real folders: a pre-scan that lists actions,
// ticks on the list, the update that skips exactly those, permanent skips, STOP during a
// pre-scan and during an update, a pass that stops the run, Reset, close, and Print List after
// an update. Message boxes are answered by the fixture.
#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QListView>
#include <QMessageBox>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QStandardPaths>
#include <QTimer>
#include <QtTest>
#include <filesystem>
#include <set>

#include "kestrand/engine/update_log.h"
#include "kestrand/window/animation_player.h"
#include "kestrand/window/avi_clip.h"
#include "kestrand/window/form1.h"
#include "kestrand/window/line_list_model.h"
#include "tests/window/window_fixture.h"

using kestrand::Answer;
using kestrand::ListId;
using kestrand::MessageIcon;
using kestrand::testing::Join;
using kestrand::testing::MakeTree;
using kestrand::testing::OptionRecords;
using kestrand::testing::ReadFile;
using kestrand::testing::ReadTree;
using kestrand::testing::SetMtime;
using kestrand::testing::WindowFixture;

namespace {

constexpr int64_t kOlder = 1'600'000'000;
constexpr int64_t kNewer = kOlder + 3600;

using Lines = std::vector<std::string>;

// The update log's line for a line that the update listed in List1.
std::string LogLineOf(const std::string& list_line) {
  for (const std::string lead : {"TRANSFERRED NEWER FILE", "TRANSFERRED"}) {
    if (list_line.rfind(lead + " ", 0) == 0) return lead + ":" + list_line.substr(lead.size());
  }
  return list_line;
}
std::set<std::string> AsSet(const Lines& lines) { return {lines.begin(), lines.end()}; }

// Two folders A and B that differ in a missing file each way, a missing subtree and a newer
// file, with a program folder whose options turn the three transfers and the log on.
class Folders {
 public:
  explicit Folders(OptionRecords options = DefaultOptions()) {
    a = fixture.dir / "A";
    b = fixture.dir / "B";
    MakeTree(fixture.dir.path(), {{"A/new.txt", "new"},
                                  {"A/both.txt", "newer"},
                                  {"A/sub/deep.txt", "deep"},
                                  {"B/both.txt", "older"},
                                  {"B/only_b.txt", "from b"}});
    SetMtime(Join(b, "both.txt"), kOlder);
    SetMtime(Join(a, "both.txt"), kNewer);
    kestrand::testing::PrepareProgramFolder(fixture.program_folder, options, {a, b});
    std::filesystem::copy_file(KESTRAND_SHIPPED_CLIP, Join(fixture.program_folder, "findfile.avi"));
  }
  static OptionRecords DefaultOptions() {
    OptionRecords options;
    options.keep_log = true;
    return options;
  }

  // The window, loaded and shown.
  kestrand::Form1& Start() {
    kestrand::Form1& form = fixture.Open();
    form.Load();
    form.ShowCentred();
    return form;
  }
  void Click(const char* button) {
    QTest::mouseClick(fixture.Button(button), Qt::LeftButton);
    fixture.form().FlushPending();
  }

  std::string CopyNew() const {
    return "COPY FILE " + Join(a, "new.txt") + " TO " + Join(b, "new.txt");
  }
  std::string CopyOnlyB() const {
    return "COPY FILE " + Join(b, "only_b.txt") + " TO " + Join(a, "only_b.txt");
  }
  std::string Newer() const {
    return "TRANSFER NEWER FILE " + Join(a, "both.txt") + " TO " + Join(b, "both.txt");
  }
  std::string Folder() const { return "COPY FOLDER " + Join(a, "sub") + " TO " + Join(b, "sub"); }
  Lines AllPending() const { return {CopyNew(), CopyOnlyB(), Newer(), Folder()}; }

  std::string LogText() const {
    return ReadFile(kestrand::UpdateLog::PathFor(fixture.program_folder, std::time(nullptr)));
  }

  WindowFixture fixture;
  std::string a;
  std::string b;
};

// What the window shows in one situation of the run control.
struct Situation {
  const char* name;
  const char* caption;
  bool buttons_shown;    // Command2 to Command4
  bool buttons_enabled;  // Command2 to Command4
  bool reset_shown;      // Command5 and Command6
  bool list1_shown;
  const char* label3;
  bool working_shown;  // Label1, Label2
  bool animation_shown;
};

constexpr char kCheckLabel[] = "Check the actions you DO NOT want to preform";
constexpr char kDoneLabel[] = "The following actions have been preformed.";

// The situations of the run control's table.
constexpr Situation kStart = {.name = "start",
                              .caption = "Pre-Scan",
                              .buttons_shown = true,
                              .buttons_enabled = true,
                              .reset_shown = false,
                              .list1_shown = false,
                              .label3 = kCheckLabel,
                              .working_shown = false,
                              .animation_shown = false};
constexpr Situation kPreScanRunning = {.name = "pre-scan running",
                                       .caption = "STOP",
                                       .buttons_shown = false,
                                       .buttons_enabled = false,
                                       .reset_shown = false,
                                       .list1_shown = false,
                                       .label3 = kCheckLabel,
                                       .working_shown = true,
                                       .animation_shown = false};
constexpr Situation kListed = {.name = "pre-scan listed actions",
                               .caption = "Update Now",
                               .buttons_shown = true,
                               .buttons_enabled = false,
                               .reset_shown = true,
                               .list1_shown = false,
                               .label3 = kCheckLabel,
                               .working_shown = false,
                               .animation_shown = false};
// Command2 to Command4 stay off from the pre-scan: hidden, they keep that state.
constexpr Situation kUpdateRunning = {.name = "update running",
                                      .caption = "STOP",
                                      .buttons_shown = false,
                                      .buttons_enabled = false,
                                      .reset_shown = false,
                                      .list1_shown = true,
                                      .label3 = kDoneLabel,
                                      .working_shown = true,
                                      .animation_shown = true};
constexpr Situation kUpdated = {.name = "update ended",
                                .caption = "Pre-Scan",
                                .buttons_shown = true,
                                .buttons_enabled = true,
                                .reset_shown = false,
                                .list1_shown = true,
                                .label3 = kDoneLabel,
                                .working_shown = false,
                                .animation_shown = false};

void ExpectSituation(WindowFixture& fixture, const Situation& s) {
  const QString where = QString::fromUtf8(s.name);
  QVERIFY2(fixture.Button("Command1")->isVisible(), qPrintable(where));
  QVERIFY2(fixture.Button("Command1")->text() == QString::fromUtf8(s.caption),
           qPrintable(where + ": " + fixture.Button("Command1")->text()));
  for (const char* name : {"Command2", "Command3", "Command4"}) {
    QVERIFY2(fixture.Button(name)->isVisible() == s.buttons_shown, qPrintable(where + name));
    QVERIFY2(fixture.Button(name)->isEnabled() == s.buttons_enabled, qPrintable(where + name));
  }
  for (const char* name : {"Command5", "Command6"}) {
    QVERIFY2(fixture.Button(name)->isVisible() == s.reset_shown, qPrintable(where + name));
  }
  QVERIFY2(fixture.List("List1")->isVisible() == s.list1_shown, qPrintable(where));
  QVERIFY2(fixture.List("List2")->isVisible() == !s.list1_shown, qPrintable(where));
  QVERIFY2(fixture.Label("Label3")->text() == QString::fromUtf8(s.label3), qPrintable(where));
  QVERIFY2(fixture.Label("Label1")->isVisible() == s.working_shown, qPrintable(where));
  QVERIFY2(fixture.Label("Label2")->isVisible() == s.working_shown, qPrintable(where));
  QVERIFY2(fixture.Control("Animation1")->isVisible() == s.animation_shown, qPrintable(where));
}

// A canceled run: both lists empty, the list that was shown stays shown, progress full.
void ExpectCanceled(WindowFixture& fixture, bool list1_shown, const char* label3) {
  const Situation canceled = {.name = "canceled",
                              .caption = "Pre-Scan",
                              .buttons_shown = true,
                              .buttons_enabled = true,
                              .reset_shown = false,
                              .list1_shown = list1_shown,
                              .label3 = label3,
                              .working_shown = false,
                              .animation_shown = false};
  ExpectSituation(fixture, canceled);
  QVERIFY(fixture.Lines(ListId::kList1).empty());
  QVERIFY(fixture.Lines(ListId::kList2).empty());
  QCOMPARE(fixture.List("List1")->model()->rowCount(), 0);
  QCOMPARE(fixture.List("List2")->model()->rowCount(), 0);
  QCOMPARE(fixture.Progress()->value(), fixture.Progress()->maximum());
}

}  // namespace

class Form1RunTest : public QObject {
  Q_OBJECT

 private slots:
  void PreScanListsTheActionsAndTheUpdateSkipsTheTickedOnes();
  void AlwaysSkipMakesTickedLinesPermanentSkipsByTheirBytes();
  void StopDuringAPreScanCancelsIt();
  void StopDuringAnUpdateCancelsItWithTheLogOnDisk();
  void CancelOnAFailedCopyStopsTheUpdate();
  void ResetThrowsThePendingActionsAway();
  void APreScanThatFindsNothingSaysSo();
  void AnUpdateThatDoesNothingSaysSoAndLeavesNothingToPrint();
  void PrintAfterAnUpdateTellsWhetherTheUserConfirmedIt();
  void ClosingTheWindowDuringAnUpdateEndsTheProgramThere();
  void TheClipIsOpenedByItsBareNameBeforeTheProgramFoldersCopy();
  void MessageBoxesCarryTheProgramsTitle();
};

void Form1RunTest::PreScanListsTheActionsAndTheUpdateSkipsTheTickedOnes() {
  Folders folders;
  WindowFixture& fixture = folders.fixture;
  kestrand::Form1& form = folders.Start();
  ExpectSituation(fixture, kStart);
  bool running_seen = false;
  form.SetYieldHook([&] {
    if (running_seen) return;
    running_seen = true;
    ExpectSituation(fixture, kPreScanRunning);
  });
  folders.Click("Command1");
  QVERIFY(running_seen);
  QVERIFY(fixture.messages.empty());
  ExpectSituation(fixture, kListed);
  QCOMPARE(AsSet(fixture.Lines(ListId::kList2)), AsSet(folders.AllPending()));
  QCOMPARE(fixture.List("List2")->model()->rowCount(), 4);

  QVERIFY(fixture.Tick(folders.CopyNew()));
  QVERIFY(fixture.Tick(folders.CopyOnlyB()));
  bool update_seen = false;
  form.SetYieldHook([&] {
    if (update_seen) return;
    update_seen = true;
    ExpectSituation(fixture, kUpdateRunning);
    auto* animation = form.findChild<kestrand::AnimationPlayer*>(QStringLiteral("Animation1"));
    QVERIFY(animation->IsOpen() && animation->IsPlaying());
  });
  folders.Click("Command1");
  QVERIFY(update_seen);

  QCOMPARE(fixture.TakeMessages(), Lines{"Completed  4 actions."});
  ExpectSituation(fixture, kUpdated);
  QCOMPARE(AsSet(fixture.Lines(ListId::kList1)),
           AsSet({"SKIPPED: TRANSFERRED " + Join(folders.a, "new.txt") + " TO " +
                      Join(folders.b, "new.txt"),
                  "SKIPPED: TRANSFERRED " + Join(folders.b, "only_b.txt") + " TO " +
                      Join(folders.a, "only_b.txt"),
                  "TRANSFERRED NEWER FILE " + Join(folders.a, "both.txt") + " TO " +
                      Join(folders.b, "both.txt"),
                  "TRANSFERRED " + Join(folders.a, "sub/deep.txt") + " TO " +
                      Join(folders.b, "sub/deep.txt")}));
  QCOMPARE(fixture.List("List1")->model()->rowCount(), 4);
  QVERIFY(fixture.Lines(ListId::kList2).empty());
  QCOMPARE(fixture.Progress()->value(), fixture.Progress()->maximum());
  QCOMPARE(ReadTree(folders.a),
           (std::map<std::string, std::string>{
               {"both.txt", "newer"}, {"new.txt", "new"}, {"sub/", ""}, {"sub/deep.txt", "deep"}}));
  QCOMPARE(ReadTree(folders.b), (std::map<std::string, std::string>{{"both.txt", "newer"},
                                                                    {"only_b.txt", "from b"},
                                                                    {"sub/", ""},
                                                                    {"sub/deep.txt", "deep"}}));
  const std::string log = folders.LogText();
  QVERIFY(log.find("TRANSFERRED NEWER FILE: " + Join(folders.a, "both.txt") + " TO " +
                   Join(folders.b, "both.txt") + "\r\n") != std::string::npos);
}

void Form1RunTest::AlwaysSkipMakesTickedLinesPermanentSkipsByTheirBytes() {
  Folders folders;
  WindowFixture& fixture = folders.fixture;
  // A name that is not UTF-8: its line must match its skip.dat entry byte for byte.
  kestrand::testing::WriteFile(Join(folders.a, "caf\xE9.txt"), "latin-1 name");
  const std::string latin1 =
      "COPY FILE " + Join(folders.a, "caf\xE9.txt") + " TO " + Join(folders.b, "caf\xE9.txt");
  folders.Start();
  folders.Click("Command1");
  QCOMPARE(fixture.Lines(ListId::kList2).size(), size_t{5});
  QVERIFY(fixture.Tick(latin1));
  QVERIFY(fixture.Tick(folders.Newer()));
  folders.Click("Command6");
  QCOMPARE(fixture.TakeMessages(),
           Lines{"The files that were checked will now always be skipped.  If you want to changed "
                 "the skipped items list, choose skipped items in the options menu."});
  QCOMPARE(fixture.messages.size(), size_t{0});
  QCOMPARE(AsSet(fixture.Lines(ListId::kList2)),
           AsSet({folders.CopyNew(), folders.CopyOnlyB(), folders.Folder()}));
  QCOMPARE(fixture.List("List2")->model()->rowCount(), 3);
  const std::string skip_dat = ReadFile(Join(fixture.program_folder, "skip.dat"));
  QVERIFY(skip_dat == latin1 + "\r\n" + folders.Newer() + "\r\n" ||
          skip_dat == folders.Newer() + "\r\n" + latin1 + "\r\n");
  ExpectSituation(fixture, kListed);

  // A second pre-scan leaves the permanent skips out.
  folders.Click("Command5");
  folders.Click("Command1");
  QCOMPARE(AsSet(fixture.Lines(ListId::kList2)),
           AsSet({folders.CopyNew(), folders.CopyOnlyB(), folders.Folder()}));
}

void Form1RunTest::StopDuringAPreScanCancelsIt() {
  Folders folders;
  WindowFixture& fixture = folders.fixture;
  kestrand::Form1& form = folders.Start();
  bool stopped = false;
  form.SetYieldHook([&] {
    if (stopped || fixture.Lines(ListId::kList2).empty()) return;
    stopped = true;
    // Reset does nothing while a run is in progress.
    fixture.Button("Command5")->click();
    QCOMPARE(fixture.Button("Command1")->text(), QStringLiteral("STOP"));
    QTest::mouseClick(fixture.Button("Command1"), Qt::LeftButton);
  });
  folders.Click("Command1");
  QVERIFY(stopped);
  QCOMPARE(fixture.messages.size(), size_t{1});
  QCOMPARE(fixture.messages[0].text, std::string("Operation Canceled."));
  QCOMPARE(fixture.messages[0].icon, MessageIcon::kInformation);
  ExpectCanceled(fixture, false, kCheckLabel);
  // A pre-scan changes nothing on disk.
  QVERIFY(!std::filesystem::exists(Join(folders.b, "new.txt")));
  QCOMPARE(ReadFile(Join(folders.b, "both.txt")), std::string("older"));
}

void Form1RunTest::StopDuringAnUpdateCancelsItWithTheLogOnDisk() {
  Folders folders;
  WindowFixture& fixture = folders.fixture;
  kestrand::Form1& form = folders.Start();
  folders.Click("Command1");
  std::string first_line;
  form.SetYieldHook([&] {
    if (!first_line.empty() || fixture.Lines(ListId::kList1).empty()) return;
    first_line = fixture.Lines(ListId::kList1).front();
    QTest::mouseClick(fixture.Button("Command1"), Qt::LeftButton);
  });
  folders.Click("Command1");
  QVERIFY(!first_line.empty());
  QCOMPARE(fixture.TakeMessages(), Lines{"Operation Canceled."});
  ExpectCanceled(fixture, true, kDoneLabel);
  // The walk stopped: the second direction never ran.
  QVERIFY(!std::filesystem::exists(Join(folders.a, "only_b.txt")));
  // The log holds the header and the line of what was done, and no trailer.
  const std::string log = folders.LogText();
  QVERIFY(log.find("Actions Preformed:\r\n") != std::string::npos);
  QVERIFY2(log.find(LogLineOf(first_line) + "\r\n") != std::string::npos, log.c_str());
  QVERIFY(log.size() >= 4 && log.substr(log.size() - 4) != "\r\n\r\n");
}

void Form1RunTest::CancelOnAFailedCopyStopsTheUpdate() {
  Folders folders;
  WindowFixture& fixture = folders.fixture;
  // The older copy may not be written: replacing it fails, as on Windows.
  std::filesystem::permissions(Join(folders.b, "both.txt"),
                               std::filesystem::perms::owner_read |
                                   std::filesystem::perms::group_read |
                                   std::filesystem::perms::others_read);
  folders.Start();
  folders.Click("Command1");
  QVERIFY(fixture.Tick(folders.CopyNew()));
  QVERIFY(fixture.Tick(folders.Folder()));
  QVERIFY(fixture.Tick(folders.CopyOnlyB()));
  fixture.answers = {Answer::kCancel};
  folders.Click("Command1");
  QCOMPARE(fixture.messages.size(), size_t{2});
  const std::string question = "Can't Copy " + Join(folders.a, "both.txt") + " TO " +
                               Join(folders.b, "both.txt") +
                               " Click OK to continue with next file.";
  QCOMPARE(fixture.messages[0].text, question);
  QCOMPARE(fixture.messages[0].buttons, kestrand::Buttons::kOkCancel);
  QCOMPARE(fixture.messages[1].text, std::string("Operation Canceled."));
  ExpectCanceled(fixture, true, kDoneLabel);
  QCOMPARE(ReadFile(Join(folders.b, "both.txt")), std::string("older"));
}

void Form1RunTest::ResetThrowsThePendingActionsAway() {
  Folders folders;
  WindowFixture& fixture = folders.fixture;
  folders.Start();
  // Reset in the idle state does nothing.
  fixture.Button("Command5")->click();
  ExpectSituation(fixture, kStart);
  folders.Click("Command1");
  const Lines listed = fixture.Lines(ListId::kList2);
  QVERIFY(fixture.Tick(folders.CopyNew()));
  folders.Click("Command5");
  Situation reset = kStart;
  reset.name = "after Reset";
  ExpectSituation(fixture, reset);
  QVERIFY(fixture.Lines(ListId::kList2).empty());
  QCOMPARE(fixture.List("List2")->model()->rowCount(), 0);
  QVERIFY(fixture.messages.empty());
  QVERIFY(!std::filesystem::exists(Join(fixture.program_folder, "skip.dat")) ||
          ReadFile(Join(fixture.program_folder, "skip.dat")).empty());
  // Nothing was done, so the next pre-scan lists it all again.
  folders.Click("Command1");
  QCOMPARE(AsSet(fixture.Lines(ListId::kList2)), AsSet(listed));
}

void Form1RunTest::APreScanThatFindsNothingSaysSo() {
  Folders folders;
  WindowFixture& fixture = folders.fixture;
  MakeTree(fixture.dir.path(), {{"C/same.txt", "same"}, {"D/same.txt", "same"}});
  SetMtime(fixture.dir / "C/same.txt", kOlder);
  SetMtime(fixture.dir / "D/same.txt", kOlder);
  kestrand::testing::PrepareProgramFolder(fixture.program_folder, Folders::DefaultOptions(),
                                          {fixture.dir / "C", fixture.dir / "D"});
  folders.Start();
  folders.Click("Command1");
  QCOMPARE(fixture.messages.size(), size_t{1});
  QCOMPARE(fixture.messages[0].text, std::string("Your files are already up to date."));
  QCOMPARE(fixture.messages[0].icon, MessageIcon::kInformation);
  ExpectSituation(fixture, kStart);
}

void Form1RunTest::AnUpdateThatDoesNothingSaysSoAndLeavesNothingToPrint() {
  Folders folders;
  WindowFixture& fixture = folders.fixture;
  kestrand::Form1& form = folders.Start();
  form.SetPrintToPdf(fixture.dir / "list.pdf");
  folders.Click("Command1");
  // Between the pre-scan and the update the pair list comes to name two empty folders.
  const std::string empty_a = fixture.dir / "empty A";
  const std::string empty_b = fixture.dir / "empty B";
  std::filesystem::create_directories(empty_a);
  std::filesystem::create_directories(empty_b);
  kestrand::testing::PrepareProgramFolder(fixture.program_folder, Folders::DefaultOptions(),
                                          {empty_a, empty_b});
  folders.Click("Command1");
  QCOMPARE(fixture.messages.size(), size_t{1});
  QCOMPARE(fixture.messages[0].text, std::string("Your folders are up to date."));
  QCOMPARE(fixture.messages[0].icon, MessageIcon::kNone);
  folders.Click("Command2");
  QCOMPARE(fixture.TakeMessages(), (Lines{"Your folders are up to date.", "Nothing to Print."}));
}

void Form1RunTest::PrintAfterAnUpdateTellsWhetherTheUserConfirmedIt() {
  if (QStandardPaths::findExecutable(QStringLiteral("pdftotext")).isEmpty()) {
    QSKIP("pdftotext (poppler-utils) is not installed");
  }
  struct Case {
    const char* name;
    bool auto_run_for_the_update;
  };
  constexpr Case kCases[] = {{"confirmed", false}, {"automatic", true}};
  for (const Case& c : kCases) {
    Folders folders;
    WindowFixture& fixture = folders.fixture;
    kestrand::Form1& form = folders.Start();
    const std::string pdf = fixture.dir / "list.pdf";
    form.SetPrintToPdf(pdf);
    folders.Click("Command1");
    // The options program may turn AutoRun on between the pre-scan and the update.
    OptionRecords options = Folders::DefaultOptions();
    options.auto_run = c.auto_run_for_the_update;
    kestrand::testing::PrepareProgramFolder(fixture.program_folder, options,
                                            {folders.a, folders.b});
    folders.Click("Command1");
    // With AutoRun on, no completion message.
    QVERIFY2(fixture.TakeMessages() ==
                 (c.auto_run_for_the_update ? Lines{} : Lines{"Completed  4 actions."}),
             c.name);
    folders.Click("Command2");
    QVERIFY2(fixture.TakeMessages() == Lines{"List sent to printer."}, c.name);

    QProcess pdftotext;
    pdftotext.start(QStringLiteral("pdftotext"),
                    {QStringLiteral("-layout"), QString::fromStdString(pdf), QStringLiteral("-")});
    QVERIFY(pdftotext.waitForFinished(60000));
    QStringList printed = QString::fromUtf8(pdftotext.readAllStandardOutput())
                              .normalized(QString::NormalizationForm_KC)
                              .split(QLatin1Char('\n'));
    for (QString& line : printed) line = line.trimmed();
    printed.removeAll(QString());
    printed.removeAll(QStringLiteral("\f"));
    QStringList expected = {QStringLiteral("File Operations Preformed on:")};
    QVERIFY2(printed.size() >= 2, c.name);
    expected << printed[1];
    if (!c.auto_run_for_the_update) expected << QStringLiteral("All Updates Confirmed by User");
    for (const std::string& row : fixture.Lines(ListId::kList1)) {
      expected << QString::fromStdString(row);
    }
    // Rows wider than the page go on in the lines below them.
    QVERIFY2(printed.mid(0, 3) == expected.mid(0, 3), qPrintable(printed.join(QLatin1Char('|'))));
    QVERIFY2(printed.mid(3).join(QString()).remove(QLatin1Char(' ')) ==
                 expected.mid(3).join(QString()).remove(QLatin1Char(' ')),
             qPrintable(printed.join(QLatin1Char('|'))));
  }
}

void Form1RunTest::ClosingTheWindowDuringAnUpdateEndsTheProgramThere() {
  Folders folders;
  WindowFixture& fixture = folders.fixture;
  kestrand::Form1& form = folders.Start();
  folders.Click("Command1");
  std::string first_line;
  int yields_after_close = 0;
  form.SetYieldHook([&] {
    if (!first_line.empty()) {
      ++yields_after_close;
      return;
    }
    if (fixture.Lines(ListId::kList1).empty()) return;
    first_line = fixture.Lines(ListId::kList1).front();
    form.close();
  });
  folders.Click("Command1");
  QCOMPARE(fixture.program_ends, 1);
  QVERIFY(form.ended());
  // Nothing ran after the close: no message, no further step of the walk.
  QVERIFY(fixture.messages.empty());
  QCOMPARE(yields_after_close, 0);
  QVERIFY(!std::filesystem::exists(Join(folders.a, "only_b.txt")));
  // What was written to the log before is on disk.
  QVERIFY(folders.LogText().find(LogLineOf(first_line) + "\r\n") != std::string::npos);
  // The ended window takes no more clicks.
  fixture.Button("Command1")->click();
  QVERIFY(fixture.messages.empty());
}

void Form1RunTest::TheClipIsOpenedByItsBareNameBeforeTheProgramFoldersCopy() {
  struct Case {
    const char* name;
    bool working_folder_clip_plays;
    size_t frames;  // of the clip that plays
  };
  // The working folder's own clip has 3 frames; the program folder's copy is the shipped one.
  const size_t shipped = kestrand::avi::ReadClip(KESTRAND_SHIPPED_CLIP)->frames.size();
  const Case kCases[] = {{"a clip in the working folder", true, 3},
                         {"a damaged clip in the working folder", false, shipped}};
  const QString before = QDir::currentPath();
  for (const Case& c : kCases) {
    Folders folders;
    WindowFixture& fixture = folders.fixture;
    const std::string working = fixture.dir / "working";
    std::filesystem::create_directories(working);
    std::string clip = kestrand::avi::EncodeClip24(
        4, 2, 10,
        {std::vector<uint32_t>(8, 0x112233), std::vector<uint32_t>(8, 0x445566),
         std::vector<uint32_t>(8, 0x778899)});
    if (!c.working_folder_clip_plays) clip.resize(clip.size() / 2);
    kestrand::testing::WriteFile(Join(working, "findfile.avi"), clip);
    QVERIFY(QDir::setCurrent(QString::fromStdString(working)));
    kestrand::Form1& form = folders.Start();
    folders.Click("Command1");
    size_t frames = 0;
    form.SetYieldHook([&] {
      auto* animation = form.findChild<kestrand::AnimationPlayer*>(QStringLiteral("Animation1"));
      if (frames == 0 && animation->IsPlaying()) frames = animation->FrameCount();
    });
    folders.Click("Command1");
    QDir::setCurrent(before);
    QVERIFY2(frames == c.frames, c.name);
  }
}

void Form1RunTest::MessageBoxesCarryTheProgramsTitle() {
  WindowFixture fixture;
  kestrand::Form1& form = fixture.Open();
  form.SetMessageAnswerer(nullptr);
  form.ShowCentred();
  QString title;
  QString text;
  QMessageBox::Icon icon = QMessageBox::NoIcon;
  QTimer::singleShot(0, [&] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    QVERIFY(box != nullptr);
    title = box->windowTitle();
    text = box->text();
    icon = box->icon();
    box->button(QMessageBox::Ok)->click();
  });
  form.Command2Click();
  QCOMPARE(title, QStringLiteral("kestrand"));
  QCOMPARE(text, QStringLiteral("Nothing to Print."));
  QCOMPARE(icon, QMessageBox::Critical);
}

QTEST_MAIN(Form1RunTest)
#include "form1_run_test.moc"
