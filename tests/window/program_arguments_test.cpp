// The command line of the three programs: --help and --version print to stdout and end the
// program with 0, without a display and without making any file; every other argument leaves
// the start as it was. The programs run as processes from a copy of their program folder.
#include <QProcess>
#include <QRegularExpression>
#include <QtTest>
#include <filesystem>

#include "tests/window/window_fixture.h"

using kestrand::testing::ReadFile;
using kestrand::testing::ReadTree;
using kestrand::testing::TempDir;

namespace {

struct Program {
  const char* name;
  const char* file;
};
constexpr Program kPrograms[] = {{"kestrand", KESTRAND_PROGRAM_FILE},
                                 {"quandrel", KESTRAND_QUANDREL_FILE},
                                 {"options", KESTRAND_OPTIONS_FILE}};

// The version of debian/changelog's top entry, read here on its own.
QString ChangelogVersion() {
  const QString changelog = QString::fromStdString(ReadFile(KESTRAND_CHANGELOG));
  const QRegularExpressionMatch heading =
      QRegularExpression(QStringLiteral("^kestrand \\(([^)]+)\\) ")).match(changelog);
  return heading.hasMatch() ? heading.captured(1) : QString();
}

// A program folder in dir holding a copy of program alone.
std::string CopyProgram(const TempDir& dir, const Program& program) {
  const std::string folder = dir / "programs";
  std::filesystem::create_directories(folder);
  std::filesystem::copy_file(program.file, kestrand::testing::ProgramFile(folder, program.name));
  return folder;
}

struct Outcome {
  bool ended = false;
  int status = -1;
  QString out;
  QString err;
};

// Runs program with arguments, HOME in dir, and no display of any kind; waits for its end.
Outcome RunWithoutDisplay(const TempDir& dir, const std::string& program,
                          const QStringList& arguments) {
  std::filesystem::create_directories(dir / "home");
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "XDG_DATA_HOME"}) {
    environment.remove(QString::fromLatin1(name));
  }
  environment.insert(QStringLiteral("HOME"), QString::fromStdString(dir / "home"));
  QProcess process;
  process.setProcessEnvironment(environment);
  process.setWorkingDirectory(QString::fromStdString(dir.path()));
  process.start(QString::fromStdString(program), arguments);
  Outcome outcome;
  outcome.ended = process.waitForFinished(60000) && process.exitStatus() == QProcess::NormalExit;
  if (!outcome.ended) {
    process.kill();
    process.waitForFinished();
  }
  outcome.status = process.exitCode();
  outcome.out = QString::fromLocal8Bit(process.readAllStandardOutput());
  outcome.err = QString::fromLocal8Bit(process.readAllStandardError());
#ifdef _WIN32
  // Text that a Windows program writes ends its lines with CR LF.
  outcome.out.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  outcome.err.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
#endif
  return outcome;
}

}  // namespace

class ProgramArgumentsTest : public QObject {
  Q_OBJECT

 private slots:
  void HelpAndVersionAnswerOnStdoutWithoutADisplayOrAFile();
  void AnyOtherArgumentStartsTheProgramAsBefore();
};

void ProgramArgumentsTest::HelpAndVersionAnswerOnStdoutWithoutADisplayOrAFile() {
  const QString version = ChangelogVersion();
  QVERIFY(!version.isEmpty());
  // The arguments, and what is answered: the first of --help and --version before any "--".
  struct Case {
    QStringList arguments;
    bool help;
  };
  const Case cases[] = {
      {{QStringLiteral("--help")}, true},
      {{QStringLiteral("--version")}, false},
      {{QStringLiteral("--help"), QStringLiteral("--version")}, true},
      {{QStringLiteral("--version"), QStringLiteral("--help")}, false},
      {{QStringLiteral("-x"), QStringLiteral("some file"), QStringLiteral("--version")}, false},
  };
  for (const Program& program : kPrograms) {
    for (const Case& c : cases) {
      const QString trace =
          QString::fromLatin1(program.name) + QLatin1Char(' ') + c.arguments.join(QLatin1Char(' '));
      TempDir dir;
      const std::string folder = CopyProgram(dir, program);
      const Outcome outcome =
          RunWithoutDisplay(dir, kestrand::testing::ProgramFile(folder, program.name), c.arguments);
      QVERIFY2(outcome.ended, qPrintable(trace));
      QVERIFY2(outcome.status == 0, qPrintable(trace + QStringLiteral(": ") + outcome.err));
      QVERIFY2(outcome.err.isEmpty(), qPrintable(trace + QStringLiteral(": ") + outcome.err));
      if (c.help) {
        QVERIFY2(
            outcome.out.startsWith(QStringLiteral("Usage: ") + QString::fromLatin1(program.name) +
                                   QStringLiteral(" [--help | --version]\n")),
            qPrintable(trace + QStringLiteral(": ") + outcome.out));
        QVERIFY2(outcome.out.contains(QStringLiteral("\n  --version  ")), qPrintable(trace));
      } else {
        QCOMPARE(outcome.out, QString::fromLatin1(program.name) + QStringLiteral(" (Kestrand) ") +
                                  version + QLatin1Char('\n'));
      }
      // Nothing made: no LOG, no data file, no data folder in the home folder.
      QVERIFY2(ReadTree(folder).size() == 1, qPrintable(trace));
      QVERIFY2(ReadTree(dir / "home").empty(), qPrintable(trace));
    }
  }
}

void ProgramArgumentsTest::AnyOtherArgumentStartsTheProgramAsBefore() {
  const QStringList cases[] = {
      {QStringLiteral("-h")},
      {QStringLiteral("--frobnicate")},
      {QStringLiteral("--"), QStringLiteral("--help")},
      {QStringLiteral("help")},
  };
  for (const QStringList& arguments : cases) {
    const QString trace = arguments.join(QLatin1Char(' '));
    TempDir dir;
    const std::string folder = CopyProgram(dir, kPrograms[0]);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    QProcess process;
    process.setProcessEnvironment(environment);
    process.start(QString::fromStdString(kestrand::testing::ProgramFile(folder, "kestrand")),
                  arguments);
    // The first start in a new program folder makes LOG, then its window waits for the user.
    bool made = false;
    for (int i = 0; i < 1200 && !made && process.state() != QProcess::NotRunning; ++i) {
      made = std::filesystem::is_directory(folder + "/LOG");
      if (!made) QTest::qWait(50);
    }
    const bool running = process.state() != QProcess::NotRunning;
    process.kill();
    process.waitForFinished();
    QVERIFY2(made, qPrintable(trace));
    QVERIFY2(running, qPrintable(trace));
    QVERIFY2(process.readAllStandardOutput().isEmpty(), qPrintable(trace));
  }
}

QTEST_MAIN(ProgramArgumentsTest)
#include "program_arguments_test.moc"
