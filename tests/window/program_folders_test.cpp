// Where the real programs keep their data: beside them in any program folder (a portable copy,
// build/run), in the user's own data folder when the package marked their folder as installed.
// The programs run as processes on the offscreen platform, with HOME in a temporary folder.
#include <QProcess>
#include <QtTest>
#include <filesystem>

#include "kestrand/engine/update_log.h"
#include "platform/data_folder.h"
#include "tests/window/window_fixture.h"

using kestrand::testing::Join;
using kestrand::testing::MakeTree;
using kestrand::testing::OptionRecords;
using kestrand::testing::ProgramFile;
using kestrand::testing::ReadFile;
using kestrand::testing::ReadTree;
using kestrand::testing::TempDir;
using kestrand::testing::WriteFile;

namespace {

using Tree = std::map<std::string, std::string>;

// A program folder in dir holding copies of the programs and the clip; installed adds the
// package's marker.
std::string MakeProgramFolder(const TempDir& dir, bool installed) {
  const std::string folder = dir / "programs";
  std::filesystem::create_directories(folder);
  std::filesystem::copy_file(KESTRAND_PROGRAM_FILE, ProgramFile(folder, "kestrand"));
  std::filesystem::copy_file(KESTRAND_QUANDREL_FILE, ProgramFile(folder, "quandrel"));
  std::filesystem::copy_file(KESTRAND_SHIPPED_CLIP, folder + "/findfile.avi");
  if (installed) WriteFile(folder + "/" + kestrand::fs::kInstalledMarker, "installed\n");
  return folder;
}

// The user's data folder of the suite when the user's home (on Windows: the local application
// data folder) is dir/home.
std::string UsersDataFolder(const TempDir& dir) {
#ifdef _WIN32
  return dir / "home/kestrand";
#else
  return dir / "home/.local/share/kestrand";
#endif
}

// Starts program with the user's home in dir (and no XDG_DATA_HOME), on the offscreen platform.
void Start(QProcess& process, const TempDir& dir, const std::string& program) {
  std::filesystem::create_directories(dir / "home");
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
#ifdef _WIN32
  environment.insert(QStringLiteral("LOCALAPPDATA"), QString::fromStdString(dir / "home"));
#else
  environment.insert(QStringLiteral("HOME"), QString::fromStdString(dir / "home"));
  environment.remove(QStringLiteral("XDG_DATA_HOME"));
#endif
  process.setProcessEnvironment(environment);
  process.setWorkingDirectory(QString::fromStdString(dir.path()));
  process.start(QString::fromStdString(program), {});
}

// Waits until path exists (a program that stays open has made it), then ends the program.
bool MakesThenEnd(QProcess& process, const std::string& path) {
  bool made = false;
  for (int i = 0; i < 600 && !made && process.state() != QProcess::NotRunning; ++i) {
    made = std::filesystem::exists(path);
    if (!made) QTest::qWait(50);
  }
  process.kill();
  process.waitForFinished();
  return made || std::filesystem::exists(path);
}

// Runs kestrand with AutoRun on an update of a pair, A lacking nothing and B lacking x.txt,
// whose options and pair list are in data_folder; true when it ended by itself.
bool RunsTheAutomaticUpdate(const TempDir& dir, const std::string& program,
                            const std::string& data_folder) {
  MakeTree(dir.path(), {{"A/x.txt", "x"}, {"B/", ""}});
  OptionRecords options;
  options.auto_run = true;
  options.keep_log = true;
  kestrand::testing::PrepareProgramFolder(data_folder, options, {dir / "A", dir / "B"});
  QProcess process;
  Start(process, dir, program);
  if (!process.waitForStarted(30000) || !process.waitForFinished(120000)) {
    process.kill();
    process.waitForFinished();
    return false;
  }
  return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

}  // namespace

class ProgramFoldersTest : public QObject {
  Q_OBJECT

 private slots:
  void AnInstalledKestrandKeepsItsDataInTheUsersFolderAndWritesNothingBesideItself();
  void AnInstalledQuandrelEditsThePairListOfTheUsersFolder();
  void AnyOtherProgramFolderKeepsItsDataBesideItsPrograms();
};

void ProgramFoldersTest::
    AnInstalledKestrandKeepsItsDataInTheUsersFolderAndWritesNothingBesideItself() {
  TempDir dir;
  const std::string programs = MakeProgramFolder(dir, true);
  const Tree programs_before = ReadTree(programs);
  const std::string data = UsersDataFolder(dir);

  // The first start makes the data folder and its LOG.
  QProcess first;
  Start(first, dir, ProgramFile(programs, "kestrand"));
  QVERIFY(MakesThenEnd(first, data + "/LOG"));
  QVERIFY(std::filesystem::is_directory(data + "/LOG"));

  // The update reads the pairs and options there, and logs there.
  QVERIFY(RunsTheAutomaticUpdate(dir, ProgramFile(programs, "kestrand"), data));
  QCOMPARE(ReadTree(dir / "B"), (Tree{{"x.txt", "x"}}));
  QVERIFY(ReadFile(kestrand::UpdateLog::PathFor(data, std::time(nullptr))).find("x.txt") !=
          std::string::npos);
  QCOMPARE(ReadTree(programs), programs_before);
}

void ProgramFoldersTest::AnInstalledQuandrelEditsThePairListOfTheUsersFolder() {
  TempDir dir;
  const std::string programs = MakeProgramFolder(dir, true);
  const Tree programs_before = ReadTree(programs);
  QProcess quandrel;
  Start(quandrel, dir, ProgramFile(programs, "quandrel"));
  // It makes an empty comp.dat where it reads one.
  QVERIFY(MakesThenEnd(quandrel, Join(UsersDataFolder(dir), "comp.dat")));
  QCOMPARE(ReadTree(programs), programs_before);
}

void ProgramFoldersTest::AnyOtherProgramFolderKeepsItsDataBesideItsPrograms() {
  TempDir dir;
  const std::string programs = MakeProgramFolder(dir, false);
  QProcess first;
  Start(first, dir, ProgramFile(programs, "kestrand"));
  QVERIFY(MakesThenEnd(first, programs + "/LOG"));
  QVERIFY(RunsTheAutomaticUpdate(dir, ProgramFile(programs, "kestrand"), programs));
  QCOMPARE(ReadTree(dir / "B"), (Tree{{"x.txt", "x"}}));
  QVERIFY(std::filesystem::exists(kestrand::UpdateLog::PathFor(programs, std::time(nullptr))));
  QVERIFY(ReadTree(dir / "home").empty());
}

QTEST_MAIN(ProgramFoldersTest)
#include "program_folders_test.moc"
