// The checked opening of a file with the desktop: the desktop's opener, xdg-open, is a
// stand-in script on PATH that ends the way the real one does.
#include <QtTest>
#include <filesystem>

#include "platform/qt/desktop.h"
#include "tests/support/temp_tree.h"

using kestrand::testing::ReadFile;
using kestrand::testing::TempDir;
using kestrand::testing::WriteFile;

namespace {

// Puts an xdg-open that records its arguments, one a line, in args.txt beside it and then runs
// body, in a folder that becomes the whole PATH (so the script names other programs by path).
void PlaceOpener(const std::string& folder, const std::string& body) {
  const std::string path = folder + "/xdg-open";
  WriteFile(path,
            "#!/bin/sh\n"
            "for a in \"$@\"; do printf '%s\\n' \"$a\" >> \"${0%/*}/args.txt\"; done\n" +
                body + "\n");
  std::filesystem::permissions(path, std::filesystem::perms::owner_all);
}

}  // namespace

class DesktopOpenTest : public QObject {
  Q_OBJECT

 private slots:
  void init() { old_path_ = qgetenv("PATH"); }
  void cleanup() { qputenv("PATH", old_path_); }
  void TheOpenersAnswerDecides_data();
  void TheOpenersAnswerDecides();
  void WithoutAnyOpenerNothingOpens();

 private:
  QByteArray old_path_;
};

void DesktopOpenTest::TheOpenersAnswerDecides_data() {
  QTest::addColumn<QString>("body");
  QTest::addColumn<bool>("opened");
  QTest::newRow("opened") << QStringLiteral("exit 0") << true;
  // What xdg-open does on a desktop without a program for text files.
  QTest::newRow("no program for the file")
      << QStringLiteral("echo 'xdg-open: no method available for opening' >&2; exit 3") << false;
  QTest::newRow("the program failed") << QStringLiteral("exit 4") << false;
  QTest::newRow("killed") << QStringLiteral("kill -9 $$") << false;
  // The opener of a desktop it does not know runs the program itself, until it is closed.
  QTest::newRow("still running the program") << QStringLiteral("exec /bin/sleep 30") << true;
}

void DesktopOpenTest::TheOpenersAnswerDecides() {
  QFETCH(QString, body);
  QFETCH(bool, opened);
  TempDir dir;
  PlaceOpener(dir.path(), body.toStdString());
  qputenv("PATH", QByteArray::fromStdString(dir.path()));
  // Blanks, a leading "-" in a name and bytes that are not UTF-8 reach it as one exact URL.
  const std::string file = dir / "-read me \xe9.txt";
  WriteFile(file, "text");
  QCOMPARE(kestrand::desktop::OpenWithDesktopChecked(file), opened);
  QCOMPARE(ReadFile(dir / "args.txt"), "file://" + dir.path() + "/-read%20me%20%E9.txt\n");
}

void DesktopOpenTest::WithoutAnyOpenerNothingOpens() {
  TempDir dir;
  qputenv("PATH", QByteArray::fromStdString(dir.path()));
  WriteFile(dir / "read me.txt", "text");
  QVERIFY(!kestrand::desktop::OpenWithDesktopChecked(dir / "read me.txt"));
}

QTEST_MAIN(DesktopOpenTest)
#include "desktop_open_test.moc"
