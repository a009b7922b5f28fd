// Select Folders... and Set Options... start quandrel and options from the program folder,
// tested against a small stand-in program that records how it was started.
#include <QFile>
#include <QPushButton>
#include <QtTest>
#include <filesystem>

#include "kestrand/window/form1.h"
#include "tests/window/window_fixture.h"

using kestrand::MessageIcon;
using kestrand::testing::ProgramFile;
using kestrand::testing::ReadFile;
using kestrand::testing::WindowFixture;
using kestrand::testing::WriteFile;

namespace {

// A program that appends its name, its argument count and its working folder to
// started.txt beside it.
void PlaceStandIn(const std::string& folder, const std::string& name) {
  const std::string path = ProgramFile(folder, name);
#ifdef _WIN32
  std::filesystem::copy_file(KESTRAND_ARGUMENT_RECORDER, path);
  return;
#endif
  WriteFile(
      path,
      "#!/bin/sh\n"
      "here=$(dirname \"$0\")\n"
      "printf '%s %s %s\\n' \"$(basename \"$0\")\" \"$#\" \"$(pwd)\" >> \"$here/started.txt\"\n");
  std::filesystem::permissions(path, std::filesystem::perms::owner_all |
                                         std::filesystem::perms::group_read |
                                         std::filesystem::perms::group_exec);
}

QStringList Started(const std::string& folder) {
  QStringList lines =
      QString::fromStdString(ReadFile(folder + "/started.txt")).split(QLatin1Char('\n'));
  lines.removeAll(QString());
  return lines;
}

}  // namespace

class Form1LaunchTest : public QObject {
  Q_OBJECT

 private slots:
  void SelectFoldersStartsTheEditorAtEachPressWithoutArguments();
  void SetOptionsStartsTheOptionsProgram();
  void AMissingProgramIsReportedByName();
  void AFileThatIsNoProgramIsReportedByName();
};

void Form1LaunchTest::SelectFoldersStartsTheEditorAtEachPressWithoutArguments() {
  // Blanks and a leading "-" in the folder's name stay part of one path.
  WindowFixture fixture("-kestrand program folder");
  PlaceStandIn(fixture.program_folder, "quandrel");
  kestrand::Form1& form = fixture.Open();
  form.ShowCentred();
  QTest::mouseClick(fixture.Button("Command3"), Qt::LeftButton);
  QTest::mouseClick(fixture.Button("Command3"), Qt::LeftButton);
  const QString expected =
      QStringLiteral("quandrel 0 ") + QString::fromStdString(fixture.program_folder);
  QTRY_COMPARE_WITH_TIMEOUT(Started(fixture.program_folder), (QStringList{expected, expected}),
                            30000);
  QVERIFY(fixture.messages.empty());
  // Nothing of the window changed.
  for (const char* name : {"Command1", "Command2", "Command3", "Command4"}) {
    QVERIFY2(fixture.Button(name)->isVisible() && fixture.Button(name)->isEnabled(), name);
  }
  QVERIFY(!fixture.Button("Command5")->isVisible());
  QCOMPARE(fixture.Button("Command1")->text(), QStringLiteral("Pre-Scan"));
}

void Form1LaunchTest::SetOptionsStartsTheOptionsProgram() {
  WindowFixture fixture;
  PlaceStandIn(fixture.program_folder, "options");
  PlaceStandIn(fixture.program_folder, "quandrel");
  kestrand::Form1& form = fixture.Open();
  form.ShowCentred();
  QTest::mouseClick(fixture.Button("Command4"), Qt::LeftButton);
  QTRY_COMPARE_WITH_TIMEOUT(
      Started(fixture.program_folder),
      QStringList{QStringLiteral("options 0 ") + QString::fromStdString(fixture.program_folder)},
      30000);
  QVERIFY(fixture.messages.empty());
}

void Form1LaunchTest::AMissingProgramIsReportedByName() {
  struct Case {
    const char* button;
    const char* program;
  };
  constexpr Case kCases[] = {{"Command3", "quandrel"}, {"Command4", "options"}};
  for (const Case& c : kCases) {
    WindowFixture fixture;
    kestrand::Form1& form = fixture.Open();
    form.ShowCentred();
    QTest::mouseClick(fixture.Button(c.button), Qt::LeftButton);
    QCOMPARE(fixture.messages.size(), size_t{1});
    const std::string path = ProgramFile(fixture.program_folder, c.program);
    QCOMPARE(fixture.messages[0].text, "Cannot start " +
                                           std::filesystem::path(path).filename().string() +
                                           " from the program folder.");
    QCOMPARE(fixture.messages[0].icon, MessageIcon::kCritical);
    QVERIFY2(fixture.messages[0].detail.find(path) != std::string::npos,
             fixture.messages[0].detail.c_str());
    QVERIFY(fixture.Button(c.button)->isEnabled());
  }
}

void Form1LaunchTest::AFileThatIsNoProgramIsReportedByName() {
  WindowFixture fixture;
  const std::string path = ProgramFile(fixture.program_folder, "quandrel");
  WriteFile(path, "not a program\n");
  kestrand::Form1& form = fixture.Open();
  form.Command3Click();
  QCOMPARE(
      fixture.TakeMessages(),
      std::vector<std::string>{"Cannot start " + std::filesystem::path(path).filename().string() +
                               " from the program folder."});
}

QTEST_MAIN(Form1LaunchTest)
#include "form1_launch_test.moc"
