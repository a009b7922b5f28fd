// Hand-offs to the desktop through its own rules: a private set of desktop files and
// mimeapps.list (the XDG folders of this process point at a temporary folder) names a stand-in
// file manager that records how it was started. A folder is handed over as one argument, a
// failed hand-off says why, and "View Contents of Targets" shows that reason in its message.
#include <QApplication>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QtTest>
#include <cstdlib>
#include <filesystem>
#include <memory>

#include "platform/qt/desktop.h"
#include "quandrel/form1.h"
#include "tests/support/temp_tree.h"

using kestrand::testing::ReadFile;
using kestrand::testing::TempDir;
using kestrand::testing::WriteFile;

namespace {

TempDir* desktop_dir = nullptr;

std::string Opened() { return desktop_dir->path() + "/opened.txt"; }

// The desktop's rules, in desktop_dir: folders open with a stand-in file manager that appends
// its argument count and arguments, one a line, to opened.txt; nothing opens other files.
void MakeDesktop() {
  const std::string root = desktop_dir->path();
  std::filesystem::create_directories(root + "/data/applications");
  std::filesystem::create_directories(root + "/config");
  std::filesystem::create_directories(root + "/home");
  const std::string opener = root + "/file-manager.sh";
  WriteFile(opener, "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" >> '" + Opened() + "'\n");
  std::filesystem::permissions(opener, std::filesystem::perms::owner_all);
  WriteFile(root + "/data/applications/stand-in-file-manager.desktop",
            "[Desktop Entry]\nType=Application\nName=Stand-in file manager\nExec=" + opener +
                " %f\nMimeType=inode/directory;\n");
  WriteFile(root + "/config/mimeapps.list",
            "[Default Applications]\ninode/directory=stand-in-file-manager.desktop\n");
  for (const auto& [name, folder] :
       {std::pair{"XDG_DATA_DIRS", "/data"}, std::pair{"XDG_DATA_HOME", "/home"},
        std::pair{"XDG_CONFIG_HOME", "/config"}, std::pair{"XDG_CONFIG_DIRS", "/config"}}) {
    ::setenv(name, (root + folder).c_str(), 1);
  }
  // Not a desktop that GIO would hand the opening to.
  ::unsetenv("XDG_CURRENT_DESKTOP");
}

// The arguments of each start of the stand-in, in order.
std::vector<std::vector<std::string>> Starts() {
  std::vector<std::vector<std::string>> starts;
  std::string text = ReadFile(Opened());
  std::vector<std::string> lines;
  for (size_t at; (at = text.find('\n')) != std::string::npos; text.erase(0, at + 1)) {
    lines.push_back(text.substr(0, at));
  }
  for (size_t i = 0; i < lines.size();) {
    const size_t count = std::stoul(lines[i++]);
    starts.emplace_back(lines.begin() + static_cast<std::ptrdiff_t>(i),
                        lines.begin() + static_cast<std::ptrdiff_t>(i + count));
    i += count;
  }
  return starts;
}

}  // namespace

class HandOffTest : public QObject {
  Q_OBJECT

 private slots:
  void init() { std::filesystem::remove(Opened()); }
  void AFolderIsHandedOverAsOneArgument();
  void AFailedHandOffSaysWhy();
  void ViewContentsShowsWhyAFolderCouldNotBeOpened();
};

void HandOffTest::AFolderIsHandedOverAsOneArgument() {
  TempDir dir;
  // Blanks, a leading "-" and a name that is not UTF-8 stay one argument, byte for byte.
  const std::string spaced = dir / "-a folder with  spaces";
  const std::string latin1 = dir / "caf\xe9";
  std::filesystem::create_directory(spaced);
  std::filesystem::create_directory(latin1);
  QString reason;
  QVERIFY(kestrand::desktop::OpenWithDesktop(spaced, &reason));
  QTRY_COMPARE_WITH_TIMEOUT(Starts().size(), size_t{1}, 10000);
  QVERIFY(kestrand::desktop::OpenWithDesktop(latin1, &reason));
  QTRY_COMPARE_WITH_TIMEOUT(Starts().size(), size_t{2}, 10000);
  QCOMPARE(Starts(), (std::vector<std::vector<std::string>>{{spaced}, {latin1}}));
  QVERIFY(reason.isEmpty());
}

void HandOffTest::AFailedHandOffSaysWhy() {
  TempDir dir;
  WriteFile(dir / "data.bin", std::string("\x00\x01\x02\xff", 4));
  struct Case {
    const char* name;
    std::string path;
    const char* reason;  // a part of the reason given
  };
  const Case kCases[] = {
      {"a folder that is gone", dir / "gone", "No such file or directory"},
      {"a file no program opens", dir / "data.bin", "No application is registered"},
  };
  for (const Case& c : kCases) {
    QString reason;
    QVERIFY2(!kestrand::desktop::OpenWithDesktop(c.path, &reason), c.name);
    QVERIFY2(reason.contains(QString::fromUtf8(c.reason)), qPrintable(reason));
  }
  QTest::qWait(200);
  QVERIFY(!std::filesystem::exists(Opened()));
}

void HandOffTest::ViewContentsShowsWhyAFolderCouldNotBeOpened() {
  TempDir dir;
  const std::string folder_a = dir / "A";
  const std::string folder_b = dir / "B moved away";
  std::filesystem::create_directory(folder_a);
  // comp.dat with the pair (A, B): one record a folder, each 128 bytes.
  auto record = [](const std::string& text) {
    std::string bytes(128, '\0');
    bytes[0] = static_cast<char>(text.size());
    bytes.replace(2, text.size(), text);
    return bytes;
  };
  WriteFile(dir / "comp.dat", record(folder_a) + record(folder_b));
  kestrand::quandrel::Form1 form(dir.path());
  form.show();
  QVERIFY(QTest::qWaitForWindowExposed(&form));
  auto* list1 = form.findChild<QListWidget*>(QStringLiteral("List1"));
  list1->setCurrentRow(0);

  struct Box {
    QString text;
    QString detail;
    QMessageBox::Icon icon;
  };
  std::vector<Box> boxes;
  QTimer answer;
  connect(&answer, &QTimer::timeout, &form, [&] {
    if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
      boxes.push_back({box->text(), box->informativeText(), box->icon()});
      box->button(QMessageBox::Ok)->click();
    }
  });
  answer.start(10);
  form.findChild<QPushButton*>(QStringLiteral("Command6"))->click();
  answer.stop();
  // Folder A opened; folder B's failure shown with the reason, not printed on a terminal.
  QTRY_COMPARE_WITH_TIMEOUT(Starts(), (std::vector<std::vector<std::string>>{{folder_a}}), 10000);
  QCOMPARE(boxes.size(), size_t{1});
  QCOMPARE(boxes[0].text, QString::fromStdString("Cound not open " + folder_b));
  QVERIFY2(boxes[0].detail.contains(QStringLiteral("No such file or directory")),
           qPrintable(boxes[0].detail));
  QCOMPARE(boxes[0].icon, QMessageBox::Critical);
}

int main(int argc, char** argv) {
  // The desktop's rules are read once, at the first hand-off: they are in place before.
  auto dir = std::make_unique<TempDir>();
  desktop_dir = dir.get();
  MakeDesktop();
  int result = 0;
  {
    QApplication app(argc, argv);
    HandOffTest test;
    result = QTest::qExec(&test, argc, argv);
  }
  return result;
}

#include "handoff_test.moc"
