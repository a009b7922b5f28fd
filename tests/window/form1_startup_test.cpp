// Start-up of kestrand: the LOG probe and its creation on the very first start, the read-me
// shown once, and the automatic run, in the real window and as the real program, which ends by
// itself when the update ends unstopped.
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QtTest>
#include <filesystem>

#include "kestrand/engine/update_log.h"
#include "kestrand/window/form1.h"
#include "tests/window/window_fixture.h"

using kestrand::ListId;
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
           std::vector<std::string>{fixture.program_folder + "/information.txt"});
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
           std::vector<std::string>{fixture.program_folder + "/information.txt"});
  QVERIFY(fixture.messages.empty());
}

void Form1StartupTest::TheReadmeThatTheDesktopCannotOpenIsShownInAWindowOfItsOwn() {
  WindowFixture fixture;
  OptionRecords options;
  options.info_shown = false;
  kestrand::testing::PrepareProgramFolder(fixture.program_folder, options, {});
  const std::string text = "Kestrand\n\nCaf\xc3\xa9 and the rest of the read-me.\n";
  WriteFile(fixture.program_folder + "/information.txt", text);
  fixture.readme_opens = false;

  kestrand::Form1& form = fixture.Open();
  form.Load();
  form.ShowCentred();
  auto* readme = form.findChild<QPlainTextEdit*>(QStringLiteral("Readme"));
  QVERIFY(readme != nullptr);
  QVERIFY(readme->isVisible());
  QVERIFY(readme->isWindow());
  QVERIFY(readme->isReadOnly());
  QCOMPARE(readme->toPlainText(), QString::fromUtf8(text.c_str()));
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
  const std::string program = fixture.program_folder + "/kestrand";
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
  QVERIFY2(log.find("TRANSFERRED: " + pair.a + "/x.txt TO " + pair.b + "/x.txt\r\n") !=
               std::string::npos,
           log.c_str());
  QVERIFY(log.size() > 4 && log.substr(log.size() - 4) == "\r\n\r\n");
}

QTEST_MAIN(Form1StartupTest)
#include "form1_startup_test.moc"
