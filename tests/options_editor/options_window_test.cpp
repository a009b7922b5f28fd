// The options editor's window on real options.dat and skip.dat files in temporary folders.
#include "options/options_window.h"

#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QListWidget>
#include <QLocale>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "common/number_rule.h"
#include "common/record_file.h"
#include "common/skip_lines.h"
#include "kestrand/engine/options.h"
#include "options/options_files.h"
#include "platform/file.h"
#include "platform/fs.h"
#include "platform/fs_error.h"
#include "tests/support/temp_tree.h"

#ifdef __linux__
#include <sys/mount.h>
#endif

namespace kestrand::options_editor {
namespace {

using testing::ReadFile;
using testing::TempDir;
using testing::WriteFile;

// Answers every message box as it shows, with the queued answers in turn (then OK, or No),
// and keeps what each one said, so that no test can hang on a box.
class MessageWatcher : public QObject {
 public:
  struct Seen {
    QString title;
    QString text;
    QString detail;
  };

  MessageWatcher() { qApp->installEventFilter(this); }
  ~MessageWatcher() override { qApp->removeEventFilter(this); }

  void Queue(QMessageBox::StandardButton answer) { answers_.push_back(answer); }
  const QList<Seen>& seen() const { return seen_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    auto* box = qobject_cast<QMessageBox*>(watched);
    if (box && event->type() == QEvent::Show) {
      seen_.push_back({box->windowTitle(), box->text(), box->informativeText()});
      QMessageBox::StandardButton answer = QMessageBox::NoButton;
      if (!answers_.isEmpty()) answer = answers_.takeFirst();
      if (answer == QMessageBox::NoButton) {
        answer = box->button(QMessageBox::Ok) ? QMessageBox::Ok : QMessageBox::No;
      }
      QPointer<QMessageBox> target(box);
      QTimer::singleShot(0, box, [target, answer] {
        if (target && target->button(answer)) target->button(answer)->click();
      });
    }
    return QObject::eventFilter(watched, event);
  }

 private:
  QList<QMessageBox::StandardButton> answers_;
  QList<Seen> seen_;
};

// A folder made read-only by a read-only bind mount of itself, undone when the object goes.
class ReadOnlyMount {
 public:
  explicit ReadOnlyMount(const std::string& path) : path_(path) {
#ifdef __linux__
    if (::mount(path.c_str(), path.c_str(), nullptr, MS_BIND, nullptr) != 0) {
      reason_ = "cannot bind-mount the folder (" + std::string(strerror(errno)) + ")";
      return;
    }
    mounted_ = true;
    if (::mount(nullptr, path.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0) {
      reason_ = "cannot remount the folder read-only (" + std::string(strerror(errno)) + ")";
      return;
    }
    try {
      fs::WriteFileReplacing(path + "/probe", "x");
      reason_ = "the read-only mount still takes writes";
    } catch (const FsError&) {
      ok_ = true;
    }
#else
    reason_ = "read-only bind mounts need Linux";
#endif
  }
  ~ReadOnlyMount() {
#ifdef __linux__
    if (mounted_) ::umount2(path_.c_str(), MNT_DETACH);
#endif
  }
  bool ok() const { return ok_; }
  const std::string& reason() const { return reason_; }

 private:
  std::string path_;
  std::string reason_;
  bool mounted_ = false;
  bool ok_ = false;
};

void WriteRecords(const std::string& folder, const std::vector<std::string>& records) {
  RecordFile file = RecordFile::Open(OptionsPath(folder));
  for (size_t i = 0; i < records.size(); ++i) file.Write(static_cast<uint32_t>(i + 1), records[i]);
}

// The bytes of one record, spelled out here so the test does not rely on the code it checks.
std::string RecordOf(std::string_view text) {
  std::string record(kRecordSize, '\0');
  record[0] = static_cast<char>(text.size());
  record.replace(2, text.size(), text);
  return record;
}

std::vector<std::string> ReadRecords(const std::string& folder, uint32_t count) {
  RecordFile file = RecordFile::Open(OptionsPath(folder));
  std::vector<std::string> records;
  for (uint32_t k = 1; k <= count; ++k) records.push_back(file.Read(k));
  return records;
}

template <typename T>
T* Find(QWidget& window, const char* name) {
  T* widget = window.findChild<T*>(QString::fromLatin1(name));
  if (!widget) qFatal("no control named %s", name);
  return widget;
}

QCheckBox* Check(QWidget& window, const char* name) { return Find<QCheckBox>(window, name); }
QLineEdit* Margin(QWidget& window) { return Find<QLineEdit>(window, "NewerMarginMinutes"); }
QListWidget* SkipList(QWidget& window) { return Find<QListWidget>(window, "SkipList"); }
void Click(QWidget& window, const char* name) { Find<QPushButton>(window, name)->click(); }

constexpr const char* kFlagNames[] = {
    "AutoRun", "TransferMissingFiles", "TransferMissingFolders", "TransferNewerFiles",
    "KeepLog", "IgnoreHourShift"};
constexpr size_t kFlags = std::size(kFlagNames);
// The flags' records, in the order of kFlagNames (record 7 is the main program's).
constexpr size_t kFlagRecords[] = {1, 2, 3, 4, 6, 8};

QStringList ShownLines(QWidget& window) {
  QStringList lines;
  QListWidget* list = SkipList(window);
  for (int i = 0; i < list->count(); ++i) lines << list->item(i)->text();
  return lines;
}

void RemoveRows(QWidget& window, const QList<int>& rows) {
  QListWidget* list = SkipList(window);
  list->clearSelection();
  for (int row : rows) list->item(row)->setSelected(true);
  Click(window, "RemoveButton");
}

void ReplaceMargin(QWidget& window, const QString& typed) {
  QLineEdit* margin = Margin(window);
  margin->selectAll();
  margin->del();
  QTest::keyClicks(margin, typed);
}

}  // namespace

class OptionsWindowTest : public QObject {
  Q_OBJECT

 private slots:
  void roundTripsEveryOption_data();
  void roundTripsEveryOption();
  void showsWhatTheMainProgramReads_data();
  void showsWhatTheMainProgramReads();
  void aFractionalMarginReadsBackByTheEngine_data();
  void aFractionalMarginReadsBackByTheEngine();
  void theMarginFieldTakesNoSignOrLetters();
  void aMarginThatCannotBeSavedIsRefused_data();
  void aMarginThatCannotBeSavedIsRefused();
  void recordSevenAndEverythingAfterItAreKept_data();
  void recordSevenAndEverythingAfterItAreKept();
  void missingFilesReadAsEmptyAndOnlyOkCreatesOptions();
  void removingSkipLinesKeepsTheOthersByteExact_data();
  void removingSkipLinesKeepsTheOthersByteExact();
  void skipFileIsNotWrittenWithoutRemovals();
  void aLineAppendedWhileTheWindowIsOpenSurvivesTheSave();
  void aReadOnlyProgramFolderReportsTheFailureAndChangesNothing();
  void closingWithUnsavedChangesAsks();
  void cancelClosesWithoutSaving();
  void enterPressesTheFocusedButton_data();
  void enterPressesTheFocusedButton();
  void tabOrderFollowsTheDrawing();
  void theWindowFitsItsScreenWithItsButtons();
};

// ---- Options round trips ----

void OptionsWindowTest::roundTripsEveryOption_data() {
  QTest::addColumn<int>("flags");  // bit i: kFlagNames[i] on
  QTest::addColumn<QString>("margin");
  QTest::addColumn<QString>("record5");
  QTest::newRow("all off") << 0 << "0"
                           << "0";
  for (size_t i = 0; i < kFlags; ++i)
    QTest::newRow(kFlagNames[i]) << (1 << i) << "10"
                                 << "10";
  QTest::newRow("all on") << 63 << "2.5"
                          << "2.5";
  QTest::newRow("margin with leading zeros") << 21 << "007.50"
                                             << "7.5";
  QTest::newRow("largest margin") << 10 << "999999.999999"
                                  << "999999.999999";
}

void OptionsWindowTest::roundTripsEveryOption() {
  QFETCH(int, flags);
  QFETCH(QString, margin);
  QFETCH(QString, record5);
  TempDir dir;
  // Start from the opposite of every flag, so each one must be written.
  std::vector<std::string> start(8);
  for (size_t i = 0; i < kFlags; ++i) start[kFlagRecords[i] - 1] = (flags >> i & 1) ? "" : "TRUE";
  start[4] = "1";
  start[6] = "TRUE";
  WriteRecords(dir.path(), start);

  MessageWatcher messages;
  {
    OptionsWindow window(dir.path());
    window.show();
    for (size_t i = 0; i < kFlags; ++i) Check(window, kFlagNames[i])->setChecked(flags >> i & 1);
    ReplaceMargin(window, margin);
    QVERIFY(window.HasChanges());
    Click(window, "OkButton");
    QVERIFY(!window.isVisible());
    QCOMPARE(window.result(), int(QDialog::Accepted));
  }
  QVERIFY(messages.seen().isEmpty());

  const std::vector<std::string> records = ReadRecords(dir.path(), 8);
  for (size_t i = 0; i < kFlags; ++i) {
    QCOMPARE(records[kFlagRecords[i] - 1], std::string((flags >> i & 1) ? "TRUE" : "FALSE"));
  }
  QCOMPARE(QString::fromStdString(records[4]), record5);
  QCOMPARE(records[6], std::string("TRUE"));  // the main program's record, as it was
  QCOMPARE(ReadFile(OptionsPath(dir.path())).size(), 8 * kRecordSize);

  const Options read = LoadOptions(dir.path());
  const bool on[] = {
      read.AutoRun, read.TransferMissingFiles, read.TransferMissingFolders, read.TransferNewerFiles,
      read.KeepLog, read.IgnoreHourShift};
  for (size_t i = 0; i < kFlags; ++i) QCOMPARE(on[i], bool(flags >> i & 1));
  QCOMPARE(read.NewerMarginMinutes, ReadNumber(margin.toStdString()));

  OptionsWindow again(dir.path());
  for (size_t i = 0; i < kFlags; ++i)
    QCOMPARE(Check(again, kFlagNames[i])->isChecked(), bool(flags >> i & 1));
  QCOMPARE(Margin(again)->text(), record5);
  QVERIFY(!again.HasChanges());
}

void OptionsWindowTest::showsWhatTheMainProgramReads_data() {
  QTest::addColumn<QStringList>("records");
  QTest::addColumn<int>("shownFlags");
  QTest::addColumn<QString>("shownMargin");
  QTest::newRow("exact TRUE only")
      << QStringList{"TRUE", "true", " TRUE", "TRUE ", "10", "True"} << 1 << "10";
  QTest::newRow("other texts") << QStringList{"FALSE", "yes", "1", "TRUE", "2.5", "TRUE"} << 24
                               << "2.5";
  QTest::newRow("blanks in the margin") << QStringList{"", "", "", "", "  7", ""} << 0 << "7";
  QTest::newRow("blank between digits") << QStringList{"", "", "", "", "1 5", ""} << 0 << "15";
  QTest::newRow("text after the number") << QStringList{"", "", "", "", "15min", ""} << 0 << "15";
  QTest::newRow("no number") << QStringList{"", "", "", "", "abc", ""} << 0 << "0";
  QTest::newRow("hexadecimal") << QStringList{"", "", "", "", "&H10", ""} << 0 << "16";
  QTest::newRow("exponent") << QStringList{"", "", "", "", "2.5D1", ""} << 0 << "25";
  QTest::newRow("short file") << QStringList{"TRUE", "TRUE"} << 3 << "0";
  QTest::newRow("record 8") << QStringList{"", "", "", "", "0", "", "TRUE", "TRUE"} << 32 << "0";
  QTest::newRow("record 8 not exactly TRUE")
      << QStringList{"", "", "", "", "0", "", "TRUE", "true"} << 0 << "0";
}

void OptionsWindowTest::showsWhatTheMainProgramReads() {
  QFETCH(QStringList, records);
  QFETCH(int, shownFlags);
  QFETCH(QString, shownMargin);
  TempDir dir;
  std::vector<std::string> texts;
  for (const QString& r : records) texts.push_back(r.toStdString());
  WriteRecords(dir.path(), texts);
  MessageWatcher messages;
  OptionsWindow window(dir.path());
  for (size_t i = 0; i < kFlags; ++i) {
    QCOMPARE(Check(window, kFlagNames[i])->isChecked(), bool(shownFlags >> i & 1));
  }
  QCOMPARE(Margin(window)->text(), shownMargin);
  QVERIFY(!window.HasChanges());
  QVERIFY(messages.seen().isEmpty());
}

void OptionsWindowTest::aFractionalMarginReadsBackByTheEngine_data() {
  QTest::addColumn<QString>("typed");
  QTest::newRow("tenth") << "0.1";
  QTest::newRow("quarter") << "2.25";
  QTest::newRow("leading point") << ".5";
  QTest::newRow("six decimals") << "1.000001";
  QTest::newRow("trailing point") << "3.";
}

void OptionsWindowTest::aFractionalMarginReadsBackByTheEngine() {
  QFETCH(QString, typed);
  TempDir dir;
  // A locale with a decimal comma must not change what is typed or written.
  const QLocale before;
  QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
  {
    OptionsWindow window(dir.path());
    window.show();
    ReplaceMargin(window, typed);
    QCOMPARE(Margin(window)->text(), typed);
    Click(window, "OkButton");
    QVERIFY(!window.isVisible());
  }
  QLocale::setDefault(before);
  const double expected = ReadNumber(typed.toStdString());
  QCOMPARE(LoadOptions(dir.path()).NewerMarginMinutes, expected);
  const std::string record5 = ReadRecords(dir.path(), 5)[4];
  QVERIFY(record5.find(',') == std::string::npos);
  QCOMPARE(ReadNumber(record5), expected);
}

void OptionsWindowTest::theMarginFieldTakesNoSignOrLetters() {
  TempDir dir;
  OptionsWindow window(dir.path());
  window.show();
  ReplaceMargin(window, "-2,5e3+.75x");
  QCOMPARE(Margin(window)->text(), QString("253.75"));
}

void OptionsWindowTest::aMarginThatCannotBeSavedIsRefused_data() {
  QTest::addColumn<QString>("record5");
  QTest::addColumn<QString>("shown");
  QTest::newRow("negative") << "-3"
                            << "-3";
  QTest::newRow("too large") << "1E7"
                             << "10000000";
  QTest::newRow("infinite") << "1E999"
                            << "inf";
  QTest::newRow("too many digits for a record") << "1E-200" << QString();
}

void OptionsWindowTest::aMarginThatCannotBeSavedIsRefused() {
  QFETCH(QString, record5);
  QFETCH(QString, shown);
  TempDir dir;
  WriteRecords(dir.path(), {"TRUE", "", "", "", record5.toStdString(), "", "TRUE"});
  const std::string before = ReadFile(OptionsPath(dir.path()));
  MessageWatcher messages;
  OptionsWindow window(dir.path());
  window.show();
  // The field shows what the main program reads, even where the editor would not write it.
  QCOMPARE(Margin(window)->text().toStdString(), MarginText(ReadNumber(record5.toStdString())));
  if (!shown.isEmpty()) QCOMPARE(Margin(window)->text(), shown);
  Click(window, "OkButton");
  QCOMPARE(messages.seen().size(), 1);
  QCOMPARE(messages.seen()[0].title, QString("options"));
  QVERIFY(messages.seen()[0].text.contains("margin"));
  QVERIFY(window.isVisible());
  QCOMPARE(ReadFile(OptionsPath(dir.path())), before);

  ReplaceMargin(window, "4");
  Click(window, "OkButton");
  QVERIFY(!window.isVisible());
  QCOMPARE(LoadOptions(dir.path()).NewerMarginMinutes, 4.0);
}

// ---- What the editor leaves alone ----

void OptionsWindowTest::recordSevenAndEverythingAfterItAreKept_data() {
  QTest::addColumn<QByteArray>("tail");    // bytes from record 7 on
  QTest::addColumn<QByteArray>("kept7");   // record 7 after the save
  QTest::addColumn<QByteArray>("beyond");  // the bytes after record 8 after the save
  QByteArray record7 = QByteArray("\x04\x00TRUE", 6) + QByteArray(122, '\xAB');
  QByteArray record8 = QByteArray("\x03\x00xyz", 5) + QByteArray(123, '\x01');
  QByteArray record9 = QByteArray("\x01\x00q", 3) + QByteArray(125, '\x02');
  const QByteArray empty(kRecordSize, '\0');
  QTest::newRow("record 7 with padding bytes") << record7 << record7 << QByteArray();
  QTest::newRow("records after it and a fragment")
      << record7 + record8 + record9 + QByteArray(50, '\x7F') << record7
      << record9 + QByteArray(50, '\x7F');
  QTest::newRow("a damaged record 7")
      << QByteArray("\xFF\xFF", 2) + QByteArray(126, 'z')
      << QByteArray("\xFF\xFF", 2) + QByteArray(126, 'z') << QByteArray();
  // A record 7 that the file does not hold whole reads as missing, and so does an empty one.
  QTest::newRow("a fragment of record 7") << QByteArray("\x04\x00TRUE", 6) << empty << QByteArray();
  QTest::newRow("no record 7") << QByteArray() << empty << QByteArray();
}

void OptionsWindowTest::recordSevenAndEverythingAfterItAreKept() {
  QFETCH(QByteArray, tail);
  QFETCH(QByteArray, kept7);
  QFETCH(QByteArray, beyond);
  TempDir dir;
  // Records 1 to 6 with padding that is not zero: they are rewritten whole.
  std::string head;
  for (int k = 0; k < 6; ++k)
    head += std::string(
                "\x01\x00"
                "A",
                3) +
            std::string(125, '\xEE');
  WriteFile(OptionsPath(dir.path()), head + tail.toStdString());
  const bool info_shown = ReadInfoShown(dir.path());
  {
    OptionsWindow window(dir.path());
    window.show();
    Check(window, "KeepLog")->setChecked(true);
    Check(window, "IgnoreHourShift")->setChecked(true);
    Click(window, "OkButton");
    QVERIFY(!window.isVisible());
  }
  const std::string after = ReadFile(OptionsPath(dir.path()));
  QCOMPARE(after.size(), 8 * kRecordSize + beyond.size());
  QCOMPARE(after.substr(6 * kRecordSize, kRecordSize), kept7.toStdString());
  QCOMPARE(after.substr(7 * kRecordSize, kRecordSize), RecordOf("TRUE"));
  QCOMPARE(after.substr(8 * kRecordSize), beyond.toStdString());
  QCOMPARE(after.substr(5 * kRecordSize, kRecordSize), RecordOf("TRUE"));
  QCOMPARE(after.substr(0, kRecordSize), RecordOf("FALSE"));
  QCOMPARE(ReadInfoShown(dir.path()), info_shown);
}

void OptionsWindowTest::missingFilesReadAsEmptyAndOnlyOkCreatesOptions() {
  TempDir dir;
  MessageWatcher messages;
  {
    OptionsWindow window(dir.path());
    window.show();
    QCOMPARE(window.windowTitle(), QString("Kestrand - Options"));
    for (const char* name : kFlagNames) QVERIFY(!Check(window, name)->isChecked());
    QCOMPARE(Margin(window)->text(), QString("0"));
    QCOMPARE(SkipList(window)->count(), 0);
    Click(window, "CancelButton");
  }
  QVERIFY(testing::ReadTree(dir.path()).empty());
  {
    OptionsWindow window(dir.path());
    window.show();
    Click(window, "OkButton");
    QVERIFY(!window.isVisible());
  }
  QVERIFY(messages.seen().isEmpty());
  const auto tree = testing::ReadTree(dir.path());
  QCOMPARE(tree.size(), size_t{1});
  // Record 7 is left empty for the main program, as if the file held none.
  QCOMPARE(ReadRecords(dir.path(), 8), (std::vector<std::string>{"FALSE", "FALSE", "FALSE", "FALSE",
                                                                 "0", "FALSE", "", "FALSE"}));
  QCOMPARE(ReadFile(OptionsPath(dir.path())).size(), 8 * kRecordSize);
}

// ---- Removing permanent skips ----

void OptionsWindowTest::removingSkipLinesKeepsTheOthersByteExact_data() {
  QTest::addColumn<QList<int>>("rows");
  QTest::addColumn<QByteArray>("expected");
  // Shown rows: 0 copy, 1 trailing blanks, 2 not UTF-8, 3 LF ended, 4 CR ended, 5 dup, 6 dup,
  // 7 last line without an end.
  QTest::newRow("one line and one of two equal lines")
      << QList<int>{0, 6}
      << QByteArray(
             "TRAILING   \r\nCOPY FILE /a/\xE9t\xE9 TO /b/\xE9t\xE9\r\nLF ended\r\n"
             "CR ended\r\ndup\r\nlast without end\r\n");
  QTest::newRow("the line that is not UTF-8")
      << QList<int>{2}
      << QByteArray(
             "COPY FILE /a/1 TO /b/1\r\nTRAILING   \r\nLF ended\r\nCR ended\r\n"
             "dup\r\ndup\r\nlast without end\r\n");
  QTest::newRow("both equal lines and the trailing-blank line")
      << QList<int>{1, 5, 6}
      << QByteArray(
             "COPY FILE /a/1 TO /b/1\r\nCOPY FILE /a/\xE9t\xE9 TO /b/\xE9t\xE9\r\n"
             "LF ended\r\nCR ended\r\nlast without end\r\n");
  QTest::newRow("every line") << QList<int>{0, 1, 2, 3, 4, 5, 6, 7} << QByteArray();
}

void OptionsWindowTest::removingSkipLinesKeepsTheOthersByteExact() {
  QFETCH(QList<int>, rows);
  QFETCH(QByteArray, expected);
  TempDir dir;
  const std::string skip = SkipPath(dir.path());
  WriteFile(skip,
            "COPY FILE /a/1 TO /b/1\r\nTRAILING   \r\nCOPY FILE /a/\xE9t\xE9 TO /b/\xE9t\xE9\r\n"
            "\r\nLF ended\nCR ended\rdup\r\ndup\r\nlast without end");
  {
    OptionsWindow window(dir.path());
    window.show();
    QCOMPARE(SkipList(window)->count(), 8);
    QCOMPARE(ShownLines(window).at(1), QString("TRAILING   "));
    QCOMPARE(ShownLines(window).at(7), QString("last without end"));
    RemoveRows(window, rows);
    QCOMPARE(SkipList(window)->count(), 8 - rows.size());
    QVERIFY(window.HasChanges());
    Click(window, "OkButton");
    QVERIFY(!window.isVisible());
  }
  QCOMPARE(ReadFile(skip), expected.toStdString());
}

void OptionsWindowTest::skipFileIsNotWrittenWithoutRemovals() {
  TempDir dir;
  const std::string skip = SkipPath(dir.path());
  const std::string content = "one\ntwo\r\n\r\nthree";
  WriteFile(skip, content);
  testing::SetMtime(skip, 1000000000);
  OptionsWindow window(dir.path());
  window.show();
  Check(window, "AutoRun")->setChecked(true);
  Click(window, "OkButton");
  QVERIFY(!window.isVisible());
  QCOMPARE(ReadFile(skip), content);
  QCOMPARE(testing::Mtime(skip), int64_t{1000000000});
  QVERIFY(LoadOptions(dir.path()).AutoRun);
}

void OptionsWindowTest::aLineAppendedWhileTheWindowIsOpenSurvivesTheSave() {
  TempDir dir;
  const std::string skip = SkipPath(dir.path());
  WriteFile(skip, "A\r\nB\r\nA\r\n");
  OptionsWindow window(dir.path());
  window.show();
  RemoveRows(window, {0});
  // What "Always SKIP Checked Files" does in the main program meanwhile.
  {
    File file = File::Open(skip, File::Mode::kAppend);
    file.Append(SkipLine("NEW \xFF"));
    file.Append(SkipLine("A"));
  }
  Click(window, "OkButton");
  QVERIFY(!window.isVisible());
  QCOMPARE(ReadFile(skip), std::string("B\r\nA\r\nNEW \xFF\r\nA\r\n"));
}

void OptionsWindowTest::aReadOnlyProgramFolderReportsTheFailureAndChangesNothing() {
  TempDir dir;
  WriteRecords(dir.path(), {"TRUE", "", "", "", "5", "", "TRUE"});
  WriteFile(SkipPath(dir.path()), "A\r\nB\r\n");
  const auto before = testing::ReadTree(dir.path());
  ReadOnlyMount read_only(dir.path());
  if (!read_only.ok()) QSKIP(("cannot make a read-only folder: " + read_only.reason()).c_str());

  MessageWatcher messages;
  OptionsWindow window(dir.path());
  window.show();
  QVERIFY(messages.seen().isEmpty());
  QVERIFY(Check(window, "AutoRun")->isChecked());
  Check(window, "AutoRun")->setChecked(false);
  ReplaceMargin(window, "7");
  RemoveRows(window, {0});
  Click(window, "OkButton");
  QCOMPARE(messages.seen().size(), 1);
  QCOMPARE(messages.seen()[0].title, QString("options"));
  QCOMPARE(messages.seen()[0].text, QString("The options could not be saved."));
  QVERIFY(messages.seen()[0].detail.contains(QString::fromStdString(dir.path())));
  QVERIFY(window.isVisible());
  QVERIFY(window.HasChanges());
  QCOMPARE(testing::ReadTree(dir.path()), before);
}

// ---- Closing ----

void OptionsWindowTest::closingWithUnsavedChangesAsks() {
  TempDir dir;
  WriteFile(SkipPath(dir.path()), "A\r\n");
  MessageWatcher messages;
  {
    OptionsWindow window(dir.path());
    window.show();
    window.close();
    QVERIFY(!window.isVisible());
    QVERIFY(messages.seen().isEmpty());
  }
  // Each change on its own makes the window ask.
  for (int change = 0; change < 3; ++change) {
    OptionsWindow window(dir.path());
    window.show();
    if (change == 0) Check(window, "TransferNewerFiles")->setChecked(true);
    if (change == 1) ReplaceMargin(window, "1");
    if (change == 2) RemoveRows(window, {0});
    messages.Queue(QMessageBox::No);
    window.close();
    QVERIFY(window.isVisible());
    messages.Queue(QMessageBox::No);
    QTest::keyClick(&window, Qt::Key_Escape);
    QVERIFY(window.isVisible());
    messages.Queue(QMessageBox::Yes);
    window.close();
    QVERIFY(!window.isVisible());
    QCOMPARE(window.result(), int(QDialog::Rejected));
  }
  QCOMPARE(messages.seen().size(), 9);
  QCOMPARE(messages.seen()[0].title, QString("options"));
  QVERIFY(testing::ReadTree(dir.path()) ==
          (std::map<std::string, std::string>{{"skip.dat", "A\r\n"}}));

  // Putting a change back leaves nothing to ask about.
  OptionsWindow window(dir.path());
  window.show();
  Check(window, "KeepLog")->setChecked(true);
  Check(window, "KeepLog")->setChecked(false);
  ReplaceMargin(window, "0.0");
  QVERIFY(!window.HasChanges());
}

void OptionsWindowTest::cancelClosesWithoutSaving() {
  TempDir dir;
  WriteRecords(dir.path(), {"TRUE"});
  WriteFile(SkipPath(dir.path()), "A\r\nB\r\n");
  const auto before = testing::ReadTree(dir.path());
  MessageWatcher messages;
  OptionsWindow window(dir.path());
  window.show();
  Check(window, "AutoRun")->setChecked(false);
  RemoveRows(window, {1});
  Click(window, "CancelButton");
  QVERIFY(!window.isVisible());
  QVERIFY(messages.seen().isEmpty());
  QCOMPARE(testing::ReadTree(dir.path()), before);
}

void OptionsWindowTest::enterPressesTheFocusedButton_data() {
  QTest::addColumn<int>("key");
  QTest::addColumn<int>("modifiers");
  QTest::newRow("Enter") << int{Qt::Key_Return} << int{Qt::NoModifier};
  QTest::newRow("the keypad's Enter") << int{Qt::Key_Enter} << int{Qt::KeypadModifier};
}

void OptionsWindowTest::enterPressesTheFocusedButton() {
  QFETCH(int, key);
  QFETCH(int, modifiers);
  TempDir dir;
  WriteRecords(dir.path(), {"TRUE"});
  WriteFile(SkipPath(dir.path()), "A\r\nB\r\nC\r\n");
  MessageWatcher messages;
  OptionsWindow window(dir.path());
  window.show();
  window.activateWindow();
  QVERIFY(QTest::qWaitForWindowActive(&window));
  auto press = [&](const char* name) {
    auto* button = Find<QPushButton>(window, name);
    button->setFocus(Qt::TabFocusReason);
    QTest::keyClick(button, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
  };
  // Remove takes the selected line and leaves the window open (it is not the dialog's OK).
  SkipList(window)->item(1)->setSelected(true);
  press("RemoveButton");
  QCOMPARE(ShownLines(window), (QStringList{"A", "C"}));
  QVERIFY(window.isVisible());
  // OK saves and closes.
  press("OkButton");
  QVERIFY(!window.isVisible());
  QCOMPARE(testing::ReadFile(SkipPath(dir.path())), std::string("A\r\nC\r\n"));
  // Cancel closes without saving.
  window.show();
  QVERIFY(QTest::qWaitForWindowExposed(&window));
  Check(window, "AutoRun")->setChecked(false);
  press("CancelButton");
  QVERIFY(!window.isVisible());
  QCOMPARE(ReadRecords(dir.path(), 1), std::vector<std::string>{"TRUE"});
  QVERIFY(messages.seen().isEmpty());
}

// ---- Keyboard order and size ----

void OptionsWindowTest::tabOrderFollowsTheDrawing() {
  TempDir dir;
  OptionsWindow window(dir.path());
  window.show();
  QVERIFY(QTest::qWaitForWindowExposed(&window));
  QList<QWidget*> chain;
  QWidget* first = window.findChild<QWidget*>(QStringLiteral("AutoRun"));
  QWidget* widget = first;
  do {
    if ((widget->focusPolicy() & Qt::TabFocus) && widget->window() == &window) chain << widget;
    widget = widget->nextInFocusChain();
  } while (widget != first);
  const QList<QWidget*> all = window.findChildren<QWidget*>();
  const auto focusable = std::count_if(all.begin(), all.end(), [](QWidget* w) {
    return (w->focusPolicy() & Qt::TabFocus) && w->focusProxy() == nullptr;
  });
  QCOMPARE(chain.size(), focusable);
  // Each control comes after the one drawn before it: below it, or beside it to the right.
  for (qsizetype i = 1; i < chain.size(); ++i) {
    const QRect before(chain[i - 1]->mapTo(&window, QPoint(0, 0)), chain[i - 1]->size());
    const QRect here(chain[i]->mapTo(&window, QPoint(0, 0)), chain[i]->size());
    const bool below = here.center().y() > before.bottom();
    const bool beside = here.center().y() >= before.top() && here.center().y() <= before.bottom() &&
                        here.left() >= before.right();
    QVERIFY2(below || beside, qPrintable(chain[i - 1]->objectName() + QStringLiteral(" then ") +
                                         chain[i]->objectName()));
  }
  // The margin's box, drawn under "Transfer Newer Files", and the hour option below it come
  // before "Keep Log".
  const auto margin =
      chain.indexOf(window.findChild<QWidget*>(QStringLiteral("NewerMarginMinutes")));
  QCOMPARE(chain.at(margin - 1)->objectName(), QStringLiteral("TransferNewerFiles"));
  QCOMPARE(chain.at(margin + 1)->objectName(), QStringLiteral("IgnoreHourShift"));
  QCOMPARE(chain.at(margin + 2)->objectName(), QStringLiteral("KeepLog"));
}

// ctest also runs this at twice the scale on a screen of 1600 by 1000 pixels (800 by 500 at 2x),
// smaller than the window's usual size.
void OptionsWindowTest::theWindowFitsItsScreenWithItsButtons() {
  TempDir dir;
  OptionsWindow window(dir.path());
  window.show();
  QVERIFY(QTest::qWaitForWindowExposed(&window));
  const QRect screen = window.screen()->availableGeometry();
  QVERIFY2(screen.contains(window.frameGeometry()),
           qPrintable(QStringLiteral("%1x%2 on %3x%4")
                          .arg(window.frameGeometry().width())
                          .arg(window.frameGeometry().height())
                          .arg(screen.width())
                          .arg(screen.height())));
  for (const char* name : {"OkButton", "CancelButton", "RemoveButton"}) {
    auto* button = window.findChild<QPushButton*>(QString::fromLatin1(name));
    QVERIFY2(screen.contains(QRect(button->mapToGlobal(QPoint(0, 0)), button->size())), name);
  }
  // Every control keeps at least the size its layout needs.
  QVERIFY(window.width() >= window.minimumSizeHint().width());
  QVERIFY(window.height() >= window.minimumSizeHint().height());
}

}  // namespace kestrand::options_editor

QTEST_MAIN(kestrand::options_editor::OptionsWindowTest)
#include "options_window_test.moc"
