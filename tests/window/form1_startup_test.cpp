// Start-up of kestrand: the LOG probe and its creation on the very first start, the read-me
// shown once, and the automatic run, in the real window and as the real program, which ends by
// itself when the update ends unstopped.
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QtTest>
#include <filesystem>

#include "kestrand/engine/update_log.h"
#include "kestrand/window/check_list_view.h"
#include "kestrand/window/form1.h"
#include "kestrand/window/readme_window.h"
#include "tests/window/window_fixture.h"

using kestrand::ListId;
using kestrand::testing::Join;
using kestrand::testing::MakeTree;
using kestrand::testing::OptionRecords;
using kestrand::testing::ReadFile;
using kestrand::testing::ReadRecords;
using kestrand::testing::ReadTree;
using kestrand::testing::WindowFixture;
using kestrand::testing::WriteFile;

namespace {

using Tree = std::map<std::string, std::string>;

// Folders A and B, B lacking a file and a subtree of A.
struct Pair {
  explicit Pair(const WindowFixture& fixture) : a(fixture.dir / "A"), b(fixture.dir / "B") {
    MakeTree(fixture.dir.path(), {{"A/x.txt", "x"}, {"A/sub/y.txt", "y"}, {"B/", ""}});
  }
  std::string a;
  std::string b;
};

OptionRecords AutoRun() {
  OptionRecords options;
  options.auto_run = true;
  options.keep_log = true;
  return options;
}

const Tree kSynced = {{"x.txt", "x"}, {"sub/", ""}, {"sub/y.txt", "y"}};

}  // namespace

class Form1StartupTest : public QObject {
  Q_OBJECT

 private slots:
  void TheFirstStartOnlyMakesTheLogFolder();
  void TheReadmeIsShownOnceAtTheFirstStartThatReadsTheOptions();
  void TheReadmeThatTheDesktopCannotOpenIsShownInAWindowOfItsOwn();
  void AReadmeThatCannotBeShownIsLeftForTheNextStart();
  void TheReadmeWindowClosesWithEscapeAndCtrlW();
  void AnEmptyPairListShowsAHintInTheEmptyList();
  void AutoRunStoppedLeavesTheWindowOpen();
  void AutoRunWithNothingToDoEndsWithoutAMessage();
  void TheProgramWithAutoRunUpdatesAndEndsByItself();
};

void Form1StartupTest::TheFirstStartOnlyMakesTheLogFolder() {
  WindowFixture fixture;
  Pair pair(fixture);
  OptionRecords options = AutoRun();
  options.info_shown = false;
  kestrand::testing::PrepareProgramFolder(fixture.program_folder, options, {pair.a, pair.b});
  std::filesystem::remove(fixture.program_folder + "/LOG");
  const std::string options_before = ReadFile(fixture.program_folder + "/options.dat");

  kestrand::Form1& form = fixture.Open();
  form.Load();
  form.ShowCentred();
  QVERIFY(std::filesystem::is_directory(fixture.program_folder + "/LOG"));
  QVERIFY(std::filesystem::is_empty(fixture.program_folder + "/LOG"));
  // No option read, no read-me, no automatic run.
  QVERIFY(fixture.opened_readmes.empty());
  QVERIFY(fixture.messages.empty());
  QCOMPARE(fixture.program_ends, 0);
  QCOMPARE(ReadFile(fixture.program_folder + "/options.dat"), options_before);
  QVERIFY(ReadTree(pair.b).empty());
  QVERIFY(form.isVisible());
  QCOMPARE(fixture.Button("Command1")->text(), QStringLiteral("Pre-Scan"));

  // The next start does the rest: the read-me, then the update at once, then the end.
  fixture.Close();
  kestrand::Form1& second = fixture.Open();
  second.Load();
  QCOMPARE(fixture.opened_readmes,
           std::vector<std::string>{Join(fixture.program_folder, "information.txt")});
  QCOMPARE(fixture.program_ends, 1);
  QVERIFY(second.ended());
  QVERIFY(fixture.messages.empty());
  QCOMPARE(ReadTree(pair.b), kSynced);
}

void Form1StartupTest::TheReadmeIsShownOnceAtTheFirstStartThatReadsTheOptions() {
  WindowFixture fixture;
  OptionRecords options;
  options.info_shown = false;
  kestrand::testing::PrepareProgramFolder(fixture.program_folder, options, {});
  for (int start = 1; start <= 3; ++start) {
    kestrand::Form1& form = fixture.Open();
    form.Load();
    form.ShowCentred();
    QCOMPARE(ReadRecords(fixture.program_folder + "/options.dat", 7)[6], std::string("TRUE"));
    fixture.Close();
  }
  QCOMPARE(fixture.opened_readmes,
           std::vector<std::string>{Join(fixture.program_folder, "information.txt")});
  QVERIFY(fixture.messages.empty());
}

void Form1StartupTest::TheReadmeThatTheDesktopCannotOpenIsShownInAWindowOfItsOwn() {
  WindowFixture fixture;
  OptionRecords options;
  options.info_shown = false;
  kestrand::testing::PrepareProgramFolder(fixture.program_folder, options, {});
  // In the system's encoding of text (on Windows its ANSI code page).
  const QString text = QStringLiteral("Kestrand\n\nCaf\u00e9 and the rest of the read-me.\n");
  WriteFile(Join(fixture.program_folder, "information.txt"), text.toLocal8Bit().toStdString());
  fixture.readme_opens = false;

  kestrand::Form1& form = fixture.Open();
  form.Load();
  form.ShowCentred();
  auto* readme = form.findChild<QPlainTextEdit*>(QStringLiteral("Readme"));
  QVERIFY(readme != nullptr);
  QVERIFY(readme->isVisible());
  QVERIFY(readme->isWindow());
  QVERIFY(readme->isReadOnly());
  QCOMPARE(readme->toPlainText(), text);
  QCOMPARE(readme->windowTitle(), QStringLiteral("information.txt - kestrand"));
  QCOMPARE(ReadRecords(fixture.program_folder + "/options.dat", 7)[6], std::string("TRUE"));
  QVERIFY(fixture.messages.empty());
  // Closed by the user, it is gone; the read-me is not shown again.
  readme->close();
  QTRY_VERIFY(form.findChild<QPlainTextEdit*>(QStringLiteral("Readme")) == nullptr);
  fixture.Close();
  fixture.Open().Load();
  QCOMPARE(fixture.opened_readmes.size(), size_t{1});
}

void Form1StartupTest::TheReadmeWindowClosesWithEscapeAndCtrlW() {
  WindowFixture fixture;
  const std::string path = fixture.dir / "information.txt";
  WriteFile(path, "Kestrand\n");
  kestrand::Form1& form = fixture.Open();
  form.ShowCentred();
  for (const QKeySequence& key :
       {QKeySequence(Qt::Key_Escape), QKeySequence(Qt::CTRL | Qt::Key_W)}) {
    QVERIFY(kestrand::ShowReadmeWindow(path, &form));
    auto* readme = form.findChild<QPlainTextEdit*>(QStringLiteral("Readme"));
    QVERIFY(readme != nullptr);
    readme->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(readme));
    QTest::keySequence(readme, key);
    QTRY_VERIFY2(form.findChild<QPlainTextEdit*>(QStringLiteral("Readme")) == nullptr,
                 qPrintable(key.toString()));
  }
  QVERIFY(form.isVisible());
}

// A new user's first window: no pair yet, and the empty list of pending actions says what the
// two buttons are for, drawn in the list, with no control added or moved. It goes as soon as a
// line is listed, and when the pair list comes to hold a pair.
void Form1StartupTest::AnEmptyPairListShowsAHintInTheEmptyList() {
  WindowFixture fixture;
  kestrand::testing::PrepareProgramFolder(fixture.program_folder, OptionRecords{}, {});
  kestrand::Form1& form = fixture.Open();
  form.Load();
  form.ShowCentred();
  QVERIFY(QTest::qWaitForWindowExposed(&form));
  auto* list = qobject_cast<kestrand::CheckListView*>(fixture.List("List2"));
  QVERIFY(list != nullptr);
  // Each caption on one line where it is drawn; read as it stands.
  QVERIFY(list->hint().contains(QStringLiteral("\"Select\u00A0Folders...\"")));
  QVERIFY(list->hint().contains(QStringLiteral("\"Set\u00A0Options...\"")));
  QVERIFY(list->accessibleDescription().endsWith(
      QString(list->hint()).replace(QChar::Nbsp, QLatin1Char(' '))));
  QVERIFY(list->accessibleDescription().contains(QStringLiteral("\"Set Options...\"")));
  // Drawn in the list: the list looks otherwise without it.
  const QString hint = list->hint();
  const QImage with_hint = list->viewport()->grab().toImage();
  list->SetHint(QString());
  QVERIFY(list->viewport()->grab().toImage() != with_hint);
  list->SetHint(hint);
  // Nothing else of the window differs from a window whose pair list holds a pair.
  WindowFixture with_pair;
  kestrand::testing::PrepareProgramFolder(with_pair.program_folder, OptionRecords{},
                                          {fixture.dir / "A", fixture.dir / "B"});
  kestrand::Form1& other = with_pair.Open();
  other.Load();
  other.ShowCentred();
  QCOMPARE(qobject_cast<kestrand::CheckListView*>(with_pair.List("List2"))->hint(), QString());
  const QList<QWidget*> controls = form.findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
  QCOMPARE(controls.size(), other.findChildren<QWidget*>(Qt::FindDirectChildrenOnly).size());
  for (QWidget* control : controls) {
    QWidget* same = other.findChild<QWidget*>(control->objectName());
    QVERIFY2(same != nullptr && same->geometry() == control->geometry() &&
                 same->isVisible() == control->isVisible(),
             qPrintable(control->objectName()));
  }

  // A listed line takes its place: the list then looks as without the hint.
  form.InsertLine(ListId::kList2, "COPY FILE /a/x TO /b/x");
  form.FlushPending();
  const QImage with_line = list->viewport()->grab().toImage();
  list->SetHint(QString());
  QCOMPARE(list->viewport()->grab().toImage(), with_line);
  list->SetHint(hint);
  form.ClearList(ListId::kList2);

  // The pair editor saves a pair while the window is in the background: back in front, the
  // window has no hint.
  const std::string a = fixture.dir / "A";
  const std::string b = fixture.dir / "B";
  kestrand::testing::WriteRecords(fixture.program_folder + "/comp.dat", {a, b});
  QWidget elsewhere;
  elsewhere.show();
  elsewhere.activateWindow();
  QVERIFY(QTest::qWaitForWindowActive(&elsewhere));
  QCOMPARE(list->hint(), hint);
  form.activateWindow();
  QVERIFY(QTest::qWaitForWindowActive(&form));
  QCOMPARE(list->hint(), QString());
  QCOMPARE(list->accessibleDescription(),
           QStringLiteral("Check the actions you DO NOT want to preform"));

  // A pair with an empty member compares nothing, as the walk does not.
  kestrand::testing::WriteRecords(fixture.program_folder + "/comp.dat", {a, ""});
  QTest::mouseClick(fixture.Button("Command1"), Qt::LeftButton);
  QCOMPARE(list->hint(), hint);
}

void Form1StartupTest::AReadmeThatCannotBeShownIsLeftForTheNextStart() {
  WindowFixture fixture;
  OptionRecords options;
  options.info_shown = false;
  kestrand::testing::PrepareProgramFolder(fixture.program_folder, options, {});
  fixture.readme_opens = false;  // and there is no information.txt either
  for (int start = 1; start <= 2; ++start) {
    kestrand::Form1& form = fixture.Open();
    form.Load();
    QVERIFY(form.findChild<QPlainTextEdit*>(QStringLiteral("Readme")) == nullptr);
    QCOMPARE(ReadRecords(fixture.program_folder + "/options.dat", 7)[6], std::string());
    fixture.Close();
  }
  QCOMPARE(fixture.opened_readmes.size(), size_t{2});
}

void Form1StartupTest::AutoRunStoppedLeavesTheWindowOpen() {
  WindowFixture fixture;
  Pair pair(fixture);
  kestrand::testing::PrepareProgramFolder(fixture.program_folder, AutoRun(), {pair.a, pair.b});
  kestrand::Form1& form = fixture.Open();
  bool stopped = false;
  form.SetYieldHook([&] {
    if (stopped || fixture.Lines(ListId::kList1).empty()) return;
    stopped = true;
    QCOMPARE(fixture.Button("Command1")->text(), QStringLiteral("STOP"));
    QVERIFY(form.isVisible());
    QTest::mouseClick(fixture.Button("Command1"), Qt::LeftButton);
  });
  form.Load();
  QVERIFY(stopped);
  QCOMPARE(fixture.TakeMessages(), std::vector<std::string>{"Operation Canceled."});
  QCOMPARE(fixture.program_ends, 0);
  QVERIFY(!form.ended());
  QVERIFY(form.isVisible());
  QCOMPARE(fixture.Button("Command1")->text(), QStringLiteral("Pre-Scan"));
  QVERIFY(fixture.Button("Command2")->isVisible() && fixture.Button("Command2")->isEnabled());
}

void Form1StartupTest::AutoRunWithNothingToDoEndsWithoutAMessage() {
  WindowFixture fixture;
  MakeTree(fixture.dir.path(), {{"A/", ""}, {"B/", ""}});
  kestrand::testing::PrepareProgramFolder(fixture.program_folder, AutoRun(),
                                          {fixture.dir / "A", fixture.dir / "B"});
  kestrand::Form1& form = fixture.Open();
  form.Load();
  QVERIFY(fixture.messages.empty());
  QCOMPARE(fixture.program_ends, 1);
  QVERIFY(form.ended());
}

void Form1StartupTest::TheProgramWithAutoRunUpdatesAndEndsByItself() {
  WindowFixture fixture;
  Pair pair(fixture);
  kestrand::testing::PrepareProgramFolder(fixture.program_folder, AutoRun(), {pair.a, pair.b});
  const std::string program = kestrand::testing::ProgramFile(fixture.program_folder, "kestrand");
  std::filesystem::copy_file(KESTRAND_PROGRAM_FILE, program);
  std::filesystem::copy_file(KESTRAND_SHIPPED_CLIP, fixture.program_folder + "/findfile.avi");

  QProcess process;
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
  process.setProcessEnvironment(environment);
  process.setWorkingDirectory(QString::fromStdString(fixture.dir.path()));
  process.start(QString::fromStdString(program), {});
  QVERIFY(process.waitForStarted(30000));
  // A message box or a window left open would keep it running.
  if (!process.waitForFinished(120000)) {
    process.kill();
    process.waitForFinished();
    QFAIL("kestrand did not end by itself after the automatic update");
  }
  QCOMPARE(process.exitStatus(), QProcess::NormalExit);
  QCOMPARE(process.exitCode(), 0);
  QCOMPARE(ReadTree(pair.b), kSynced);
  // The log was finished and closed: its trailer is on disk.
  const std::string log =
      ReadFile(kestrand::UpdateLog::PathFor(fixture.program_folder, std::time(nullptr)));
  QVERIFY2(log.find("TRANSFERRED: " + Join(pair.a, "x.txt") + " TO " + Join(pair.b, "x.txt") +
                    "\r\n") != std::string::npos,
           log.c_str());
  QVERIFY(log.size() > 4 && log.substr(log.size() - 4) == "\r\n\r\n");
}

QTEST_MAIN(Form1StartupTest)
#include "form1_startup_test.moc"
