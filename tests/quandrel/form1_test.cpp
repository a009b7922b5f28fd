// The pair editor's window on real comp.dat files in temporary program folders: load, compose,
// add, remove, the mirrored selection, save, the folder browser and View Contents of Targets.
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QTreeView>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#ifdef __linux__
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>
#endif

#include "platform/qt/program_start.h"
#include "quandrel/comm_dlgs.h"
#include "quandrel/form1.h"
#include "tests/support/temp_tree.h"

using kestrand::quandrel::Form1;
using kestrand::testing::ReadFile;
using kestrand::testing::TempDir;
using kestrand::testing::WriteFile;
namespace CommDlgs = kestrand::quandrel::CommDlgs;

namespace {

// One comp.dat record, built here byte by byte so that the window's writer is checked against
// the layout itself: 16-bit little-endian length, the text, zero padding to 128 bytes.
std::string Record(const std::string& text) {
  std::string bytes(128, '\0');
  bytes[0] = static_cast<char>(text.size() & 0xFF);
  bytes[1] = static_cast<char>(text.size() >> 8);
  bytes.replace(2, text.size(), text);
  return bytes;
}

std::string Records(const std::vector<std::string>& texts) {
  std::string bytes;
  for (const std::string& text : texts) bytes += Record(text);
  return bytes;
}

QString Q(const std::string& utf8) { return QString::fromStdString(utf8); }

QStringList Rows(const QListWidget* list) {
  QStringList rows;
  for (int i = 0; i < list->count(); ++i) rows << list->item(i)->text();
  return rows;
}

QList<int> SelectedRows(const QListWidget* list) {
  QList<int> rows;
  for (const QListWidgetItem* item : list->selectedItems()) rows << list->row(item);
  return rows;
}

std::set<std::string> Names(const std::string& folder) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

// Answers every message box as it appears (OK) and writes it into a log of events, so a test
// sees the boxes and their order among other events.
class MessageAnswerer : public QObject {
 public:
  struct Box {
    QString title;
    QString text;
    QMessageBox::Icon icon;
  };

  explicit MessageAnswerer(QStringList* log) : log_(log) { qApp->installEventFilter(this); }
  ~MessageAnswerer() override { qApp->removeEventFilter(this); }

  std::vector<Box> boxes;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    auto* box = qobject_cast<QMessageBox*>(watched);
    if (box != nullptr && event->type() == QEvent::Show) {
      boxes.push_back({box->windowTitle(), box->text(), box->icon()});
      if (log_ != nullptr) *log_ << QStringLiteral("box ") + box->text();
      QMetaObject::invokeMethod(
          box,
          [box] {
            if (QAbstractButton* ok = box->button(QMessageBox::Ok)) {
              ok->click();
            } else {
              box->reject();
            }
          },
          Qt::QueuedConnection);
    }
    return false;
  }

 private:
  QStringList* log_;
};

#ifdef __linux__
// Sets or clears the immutable attribute, which stops even root from changing a file or a
// folder's entries. Returns false where the file system or the process cannot do it.
bool SetImmutable(const std::string& path, bool on) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  int flags = 0;
  bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
  if (done) {
    flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
    done = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
  }
  ::close(fd);
  return done;
}
#endif

}  // namespace

class Form1Test : public QObject {
  Q_OBJECT

 private slots:
  void init();
  void cleanup();

  void StartsWithoutCompDatAndCreatesItEmpty();
  void HasTheControlsPlacesAndTabOrderOfTheWindow();
  void LoadKeepsPairsWithBothFoldersInFileOrder_data();
  void LoadKeepsPairsWithBothFoldersInFileOrder();
  void LoadReportsADamagedRecordAndKeepsThePairsBeforeIt();
  void AddIsEnabledOnlyWhileBothBoxesHoldText();
  void AddAppendsThePairAndEmptiesTheBoxes();
  void SelectionIsMirroredOnceWithoutBouncing();
  void RemoveTakesTheSelectedPairFromBothLists_data();
  void RemoveTakesTheSelectedPairFromBothLists();
  void RemovingTheOnlyPairDisablesRemoveAndView();
  void SaveListWritesTheRecordsOfEveryPairInListOrder();
  void SaveListOfAnEmptyListLeavesAnEmptyFile();
  void SaveListRefusesAPathARecordCannotHold_data();
  void SaveListRefusesAPathARecordCannotHold();
  void SaveListThatFailsKeepsTheOldListAndSaysSo_data();
  void SaveListThatFailsKeepsTheOldListAndSaysSo();
  void KeepsAPathThatIsNotUtf8ThroughLoadAndSave();
  void BrowsePutsTheDialogsAnswerIntoItsBox_data();
  void BrowsePutsTheDialogsAnswerIntoItsBox();
  void BrowseRefusesAFolderTheDialogCannotNameExactly();
  void BrowseForFolderShowsQtsFolderDialog();
  void BrowseOpensAtTheFolderInItsBox();
  void AFolderDroppedOnABoxFillsIt();
  void EnterPressesTheFocusedButton_data();
  void EnterPressesTheFocusedButton();
  void ViewContentsOpensBothFoldersThenReportsEachFailure_data();
  void ViewContentsOpensBothFoldersThenReportsEachFailure();
  void ViewContentsDoesNothingWithoutASelectedRow();
  void ClosingTheWindowEndsTheProgram();

 private:
  std::string CompDat() const { return *dir_ / "comp.dat"; }
  std::unique_ptr<Form1> MakeForm();
  template <class T>
  T* Find(const Form1& form, const char* name) {
    T* control = form.findChild<T*>(QString::fromLatin1(name));
    if (control == nullptr) qFatal("no control %s", name);
    return control;
  }
  void SelectByMouse(QListWidget* list, int row, Qt::KeyboardModifiers modifiers = {});

  std::unique_ptr<TempDir> dir_;
  QStringList log_;
  std::unique_ptr<MessageAnswerer> answerer_;
  QString dialog_answer_;
  QStringList dialog_starts_;  // the folder each dialog opened at
};

void Form1Test::init() {
  dir_ = std::make_unique<TempDir>();
  log_.clear();
  answerer_ = std::make_unique<MessageAnswerer>(&log_);
  dialog_answer_.clear();
  dialog_starts_.clear();
  CommDlgs::SetFolderDialog([this](QWidget* owner, const QString& title, const QString& start) {
    log_ << QStringLiteral("dialog %1 %2").arg(title, owner ? owner->objectName() : "none");
    dialog_starts_ << start;
    return dialog_answer_;
  });
}

void Form1Test::cleanup() {
  CommDlgs::SetFolderDialog({});
  answerer_.reset();
  dir_.reset();
}

std::unique_ptr<Form1> Form1Test::MakeForm() {
  auto form = std::make_unique<Form1>(dir_->path(), [this](const std::string& path) {
    log_ << QStringLiteral("open ") + Q(path);
    return true;
  });
  form->show();
  if (!QTest::qWaitForWindowExposed(form.get())) qFatal("the window was never shown");
  return form;
}

void Form1Test::SelectByMouse(QListWidget* list, int row, Qt::KeyboardModifiers modifiers) {
  QTest::mouseClick(list->viewport(), Qt::LeftButton, modifiers,
                    list->visualItemRect(list->item(row)).center());
}

void Form1Test::StartsWithoutCompDatAndCreatesItEmpty() {
  auto form = MakeForm();
  QCOMPARE(Find<QListWidget>(*form, "List1")->count(), 0);
  QCOMPARE(Find<QListWidget>(*form, "List2")->count(), 0);
  QVERIFY(std::filesystem::is_regular_file(CompDat()));
  QCOMPARE(std::filesystem::file_size(CompDat()), 0u);
  QVERIFY(answerer_->boxes.empty());
}

void Form1Test::HasTheControlsPlacesAndTabOrderOfTheWindow() {
  auto form = MakeForm();
  QCOMPARE(form->windowTitle(), QStringLiteral("Kestrand - Select Folders to compare"));
  QVERIFY(!form->windowIcon().isNull());
  const Qt::WindowFlags flags = form->windowFlags();
  QCOMPARE(flags & Qt::WindowType_Mask, Qt::Tool);  // kept out of the task bar
  QVERIFY(!(flags & Qt::WindowMinimizeButtonHint));
  QVERIFY(!(flags & Qt::WindowMaximizeButtonHint));
  QVERIFY(flags & Qt::WindowCloseButtonHint);
  QCOMPARE(form->minimumSize(), form->maximumSize());

  const double dpi_x = form->logicalDpiX();
  const double dpi_y = form->logicalDpiY();
  auto px = [](int twips, double dpi) { return qRound(twips * dpi / 1440); };
  QCOMPARE(form->size(), QSize(px(7710, dpi_x), px(5850, dpi_y)));

  struct Control {
    const char* name;
    const char* caption;
    int left, top, width, height;
    bool enabled;
  };
  const Control controls[] = {
      {"Text1", "", 960, 120, 5535, 285, true},
      {"Command1", "Browse...", 6600, 120, 975, 255, true},
      {"Text2", "", 960, 480, 5535, 285, true},
      {"Command2", "Browse...", 6600, 480, 975, 255, true},
      {"Command3", "Add", 120, 960, 1095, 255, false},
      {"Command4", "Remove", 1440, 960, 1095, 255, false},
      {"Command5", "Save List", 2760, 960, 1095, 255, false},
      {"Command6", "View Contents of Targets", 4080, 960, 2295, 255, false},
      {"Label1", "Folder A", 120, 120, 975, 255, true},
      {"List1", "", 120, 1320, 3735, 4350, true},
      {"List2", "", 3840, 1320, 3735, 4350, true},
      {"Label2", "Folder B", 120, 480, 1215, 375, true},
  };
  for (const Control& c : controls) {
    const QWidget* control = Find<QWidget>(*form, c.name);
    const QRect place(px(c.left, dpi_x), px(c.top, dpi_y),
                      px(c.left + c.width, dpi_x) - px(c.left, dpi_x),
                      px(c.top + c.height, dpi_y) - px(c.top, dpi_y));
    QVERIFY2(control->geometry() == place, c.name);
    QVERIFY2(control->isEnabled() == c.enabled, c.name);
    QString caption;
    if (auto* button = qobject_cast<const QPushButton*>(control)) caption = button->text();
    if (auto* label = qobject_cast<const QLabel*>(control)) caption = label->text();
    if (auto* box = qobject_cast<const QLineEdit*>(control)) caption = box->text();
    QVERIFY2(caption == QString::fromLatin1(c.caption), c.name);
  }
  for (const char* name : {"List1", "List2"}) {
    QCOMPARE(Find<QListWidget>(*form, name)->selectionMode(), QAbstractItemView::SingleSelection);
  }

  QStringList tab_order;
  QWidget* control = Find<QWidget>(*form, "Text1");
  do {
    if (control->focusPolicy() & Qt::TabFocus) tab_order << control->objectName();
    control = control->nextInFocusChain();
  } while (control != Find<QWidget>(*form, "Text1"));
  QCOMPARE(tab_order, (QStringList{"Text1", "Command1", "Text2", "Command2", "Command3", "Command4",
                                   "Command5", "Command6", "List1", "List2"}));
}

void Form1Test::LoadKeepsPairsWithBothFoldersInFileOrder_data() {
  QTest::addColumn<QByteArray>("file");
  QTest::addColumn<QStringList>("folders_a");
  QTest::addColumn<QStringList>("folders_b");
  auto bytes = [](const std::string& s) { return QByteArray::fromStdString(s); };
  QTest::newRow("an empty folder B in the middle drops that pair")
      << bytes(Records({"/a1", "/b1", "/a2", "", "/a3", "/b3"})) << QStringList{"/a1", "/a3"}
      << QStringList{"/b1", "/b3"};
  QTest::newRow("an empty folder A drops that pair")
      << bytes(Records({"", "/b1", "/a2", "/b2"})) << QStringList{"/a2"} << QStringList{"/b2"};
  QTest::newRow("an odd last record has no folder B")
      << bytes(Records({"/a1", "/b1", "/a2"})) << QStringList{"/a1"} << QStringList{"/b1"};
  QTest::newRow("a trailing fragment is no record")
      << bytes(Records({"/a1", "/b1"}) + Record("/a2") + Record("/b2").substr(0, 60))
      << QStringList{"/a1"} << QStringList{"/b1"};
  QTest::newRow("duplicates and spaces stay as they are")
      << bytes(Records({" /x ", "/y", " /x ", "/y"})) << QStringList{" /x ", " /x "}
      << QStringList{"/y", "/y"};
}

void Form1Test::LoadKeepsPairsWithBothFoldersInFileOrder() {
  QFETCH(QByteArray, file);
  QFETCH(QStringList, folders_a);
  QFETCH(QStringList, folders_b);
  WriteFile(CompDat(), file.toStdString());
  auto form = MakeForm();
  auto* list1 = Find<QListWidget>(*form, "List1");
  auto* list2 = Find<QListWidget>(*form, "List2");
  QCOMPARE(Rows(list1), folders_a);
  QCOMPARE(Rows(list2), folders_b);
  QVERIFY(list1->selectedItems().isEmpty() && list2->selectedItems().isEmpty());
  for (const char* name : {"Command3", "Command4", "Command5", "Command6"}) {
    QVERIFY2(!Find<QPushButton>(*form, name)->isEnabled(), name);
  }
  QVERIFY(answerer_->boxes.empty());
}

void Form1Test::LoadReportsADamagedRecordAndKeepsThePairsBeforeIt() {
  std::string damaged = Record("/a2");
  damaged[0] = static_cast<char>(200);  // a length field above 126
  WriteFile(CompDat(), Records({"/a1", "/b1"}) + damaged + Record("/b2"));
  auto form = MakeForm();
  QCOMPARE(Rows(Find<QListWidget>(*form, "List1")), QStringList{"/a1"});
  QCOMPARE(Rows(Find<QListWidget>(*form, "List2")), QStringList{"/b1"});
  QCOMPARE(answerer_->boxes.size(), 1u);
  QCOMPARE(answerer_->boxes[0].title, QStringLiteral("quandrel"));
  QCOMPARE(answerer_->boxes[0].icon, QMessageBox::Critical);
  QVERIFY(answerer_->boxes[0].text.contains(QStringLiteral("damaged")));
}

void Form1Test::AddIsEnabledOnlyWhileBothBoxesHoldText() {
  auto form = MakeForm();
  auto* text1 = Find<QLineEdit>(*form, "Text1");
  auto* text2 = Find<QLineEdit>(*form, "Text2");
  auto* add = Find<QPushButton>(*form, "Command3");
  QTest::keyClicks(text1, " ");
  QVERIFY(!add->isEnabled());
  QTest::keyClicks(text2, " ");  // one space in each box is text
  QVERIFY(add->isEnabled());
  QTest::keyClick(text2, Qt::Key_Backspace);
  QVERIFY(!add->isEnabled());
  text2->setText(QStringLiteral("/b"));
  QVERIFY(add->isEnabled());
  text1->clear();
  QVERIFY(!add->isEnabled());
}

void Form1Test::AddAppendsThePairAndEmptiesTheBoxes() {
  WriteFile(CompDat(), Records({"/a0", "/b0", "/a1", "/b1"}));
  auto form = MakeForm();
  auto* list1 = Find<QListWidget>(*form, "List1");
  auto* list2 = Find<QListWidget>(*form, "List2");
  SelectByMouse(list1, 0);
  QTest::keyClicks(Find<QLineEdit>(*form, "Text1"), QStringLiteral("/new a"));
  QTest::keyClicks(Find<QLineEdit>(*form, "Text2"), QStringLiteral("/new b"));
  QTest::mouseClick(Find<QPushButton>(*form, "Command3"), Qt::LeftButton);

  QCOMPARE(Rows(list1), (QStringList{"/a0", "/a1", "/new a"}));
  QCOMPARE(Rows(list2), (QStringList{"/b0", "/b1", "/new b"}));
  QCOMPARE(SelectedRows(list1), QList<int>{0});
  QCOMPARE(SelectedRows(list2), QList<int>{0});
  QVERIFY(Find<QLineEdit>(*form, "Text1")->text().isEmpty());
  QVERIFY(Find<QLineEdit>(*form, "Text2")->text().isEmpty());
  QVERIFY(Find<QPushButton>(*form, "Command5")->isEnabled());
  QVERIFY(!Find<QPushButton>(*form, "Command3")->isEnabled());
}

void Form1Test::SelectionIsMirroredOnceWithoutBouncing() {
  WriteFile(CompDat(), Records({"/a0", "/b0", "/a1", "/b1", "/a2", "/b2"}));
  auto form = MakeForm();
  auto* list1 = Find<QListWidget>(*form, "List1");
  auto* list2 = Find<QListWidget>(*form, "List2");
  QSignalSpy changes1(list1, &QListWidget::itemSelectionChanged);
  QSignalSpy changes2(list2, &QListWidget::itemSelectionChanged);

  SelectByMouse(list2, 2);
  QCOMPARE(SelectedRows(list1), QList<int>{2});
  QCOMPARE(SelectedRows(list2), QList<int>{2});
  QCOMPARE(changes1.count(), 1);
  QCOMPARE(changes2.count(), 1);
  QVERIFY(Find<QPushButton>(*form, "Command4")->isEnabled());
  QVERIFY(Find<QPushButton>(*form, "Command6")->isEnabled());

  list1->setFocus();
  QTest::keyClick(list1, Qt::Key_Up);
  QCOMPARE(SelectedRows(list1), QList<int>{1});
  QCOMPARE(SelectedRows(list2), QList<int>{1});
  QCOMPARE(changes1.count(), 2);
  QCOMPARE(changes2.count(), 2);

  SelectByMouse(list1, 1, Qt::ControlModifier);  // takes the selection away
  QCOMPARE(SelectedRows(list1), QList<int>{});
  QCOMPARE(SelectedRows(list2), QList<int>{});
}

void Form1Test::RemoveTakesTheSelectedPairFromBothLists_data() {
  QTest::addColumn<int>("row");
  QTest::addColumn<bool>("select_in_list2");
  QTest::newRow("first row, selected in List1") << 0 << false;
  QTest::newRow("middle row, selected in List2") << 2 << true;
  QTest::newRow("last row, selected in List1") << 3 << false;
  QTest::newRow("last row, selected in List2") << 3 << true;
}

void Form1Test::RemoveTakesTheSelectedPairFromBothLists() {
  QFETCH(int, row);
  QFETCH(bool, select_in_list2);
  WriteFile(CompDat(), Records({"/a0", "/b0", "/a1", "/b1", "/a2", "/b2", "/a3", "/b3"}));
  auto form = MakeForm();
  auto* list1 = Find<QListWidget>(*form, "List1");
  auto* list2 = Find<QListWidget>(*form, "List2");
  auto* remove = Find<QPushButton>(*form, "Command4");
  SelectByMouse(select_in_list2 ? list2 : list1, row);
  QTest::mouseClick(remove, Qt::LeftButton);

  QStringList folders_a{"/a0", "/a1", "/a2", "/a3"};
  QStringList folders_b{"/b0", "/b1", "/b2", "/b3"};
  folders_a.removeAt(row);
  folders_b.removeAt(row);
  QCOMPARE(Rows(list1), folders_a);
  QCOMPARE(Rows(list2), folders_b);
  QCOMPARE(SelectedRows(list1), QList<int>{});
  QCOMPARE(SelectedRows(list2), QList<int>{});
  QVERIFY(Find<QPushButton>(*form, "Command5")->isEnabled());

  // Rows remain: Remove stays enabled and does nothing until a row is selected again.
  QVERIFY(remove->isEnabled());
  QTest::mouseClick(remove, Qt::LeftButton);
  QCOMPARE(Rows(list1), folders_a);
  QCOMPARE(Rows(list2), folders_b);

  QTest::mouseClick(Find<QPushButton>(*form, "Command5"), Qt::LeftButton);
  std::vector<std::string> saved;
  for (int i = 0; i < folders_a.size(); ++i) {
    saved.push_back(folders_a[i].toStdString());
    saved.push_back(folders_b[i].toStdString());
  }
  QCOMPARE(ReadFile(CompDat()), Records(saved));
}

void Form1Test::RemovingTheOnlyPairDisablesRemoveAndView() {
  WriteFile(CompDat(), Records({"/a0", "/b0"}));
  auto form = MakeForm();
  SelectByMouse(Find<QListWidget>(*form, "List1"), 0);
  QTest::mouseClick(Find<QPushButton>(*form, "Command4"), Qt::LeftButton);
  QCOMPARE(Find<QListWidget>(*form, "List1")->count(), 0);
  QCOMPARE(Find<QListWidget>(*form, "List2")->count(), 0);
  QVERIFY(!Find<QPushButton>(*form, "Command4")->isEnabled());
  QVERIFY(!Find<QPushButton>(*form, "Command6")->isEnabled());
  QVERIFY(Find<QPushButton>(*form, "Command5")->isEnabled());
}

void Form1Test::SaveListWritesTheRecordsOfEveryPairInListOrder() {
  WriteFile(CompDat(), Records({"/a0", "/b0", "/gone a", "/gone b", "/a1", "", "/a2", "/b2"}));
  auto form = MakeForm();
  SelectByMouse(Find<QListWidget>(*form, "List1"), 1);
  QTest::mouseClick(Find<QPushButton>(*form, "Command4"), Qt::LeftButton);
  Find<QLineEdit>(*form, "Text1")->setText(QStringLiteral("/déjà vu"));
  Find<QLineEdit>(*form, "Text2")->setText(QString(126, QLatin1Char('b')));
  QTest::mouseClick(Find<QPushButton>(*form, "Command3"), Qt::LeftButton);
  auto* save = Find<QPushButton>(*form, "Command5");
  QTest::mouseClick(save, Qt::LeftButton);

  // The typed text in the system's encoding of file names (UTF-8; on Windows the ANSI code page).
  const std::string typed = QFile::encodeName(QStringLiteral("/d\u00e9j\u00e0 vu")).toStdString();
  QCOMPARE(ReadFile(CompDat()),
           Records({"/a0", "/b0", "/a2", "/b2", typed, std::string(126, 'b')}));
  QCOMPARE(Names(dir_->path()), std::set<std::string>{"comp.dat"});  // nothing left beside it
  QVERIFY(!save->isEnabled());
  QCOMPARE(answerer_->boxes.size(), 1u);
  QCOMPARE(answerer_->boxes[0].title, QStringLiteral("quandrel"));
  QCOMPARE(answerer_->boxes[0].text, QStringLiteral("List Saved."));
  QCOMPARE(answerer_->boxes[0].icon, QMessageBox::Information);
}

void Form1Test::SaveListOfAnEmptyListLeavesAnEmptyFile() {
  WriteFile(CompDat(), Records({"/a0", "/b0"}));
  auto form = MakeForm();
  SelectByMouse(Find<QListWidget>(*form, "List2"), 0);
  QTest::mouseClick(Find<QPushButton>(*form, "Command4"), Qt::LeftButton);
  QTest::mouseClick(Find<QPushButton>(*form, "Command5"), Qt::LeftButton);
  QCOMPARE(ReadFile(CompDat()), std::string());
  QCOMPARE(answerer_->boxes.size(), 1u);
  QCOMPARE(answerer_->boxes[0].text, QStringLiteral("List Saved."));
}

void Form1Test::SaveListRefusesAPathARecordCannotHold_data() {
  QTest::addColumn<QString>("folder_a");
  QTest::addColumn<QString>("folder_b");
  QTest::addColumn<QString>("too_long");
  const QString long_ascii = QLatin1Char('/') + QString(126, QLatin1Char('x'));
  // 63 two-byte characters and "/": 127 bytes in 64 characters.
  const QString long_bytes = QLatin1Char('/') + QString(63, QChar(0xE9));
  QTest::newRow("folder A of 127 bytes") << long_ascii << "/b" << long_ascii;
  // Where the system writes such a character in more than one byte (not in a single-byte ANSI
  // code page of Windows).
  if (QFile::encodeName(long_bytes).size() > 126) {
    QTest::newRow("folder B of 127 bytes counted in bytes") << "/a" << long_bytes << long_bytes;
  }
}

void Form1Test::SaveListRefusesAPathARecordCannotHold() {
  QFETCH(QString, folder_a);
  QFETCH(QString, folder_b);
  QFETCH(QString, too_long);
  const std::string old_list = Records({"/a0", "/b0"});
  WriteFile(CompDat(), old_list);
  auto form = MakeForm();
  Find<QLineEdit>(*form, "Text1")->setText(folder_a);
  Find<QLineEdit>(*form, "Text2")->setText(folder_b);
  QTest::mouseClick(Find<QPushButton>(*form, "Command3"), Qt::LeftButton);
  QTest::mouseClick(Find<QPushButton>(*form, "Command5"), Qt::LeftButton);

  QCOMPARE(ReadFile(CompDat()), old_list);
  QVERIFY(Find<QPushButton>(*form, "Command5")->isEnabled());
  QCOMPARE(answerer_->boxes.size(), 1u);
  QCOMPARE(answerer_->boxes[0].icon, QMessageBox::Critical);
  QVERIFY(answerer_->boxes[0].text.contains(too_long));
  QVERIFY(!answerer_->boxes[0].text.contains(QStringLiteral("List Saved.")));
}

void Form1Test::SaveListThatFailsKeepsTheOldListAndSaysSo_data() {
  QTest::addColumn<bool>("lock_folder");
  QTest::newRow("the program folder cannot take a new file") << true;
  QTest::newRow("comp.dat cannot be replaced") << false;
}

void Form1Test::SaveListThatFailsKeepsTheOldListAndSaysSo() {
#ifdef __linux__
  QFETCH(bool, lock_folder);
  const std::string old_list = Records({"/a0", "/b0", "/a1", "/b1"});
  WriteFile(CompDat(), old_list);
  auto form = MakeForm();
  SelectByMouse(Find<QListWidget>(*form, "List1"), 0);
  QTest::mouseClick(Find<QPushButton>(*form, "Command4"), Qt::LeftButton);

  const std::string locked = lock_folder ? dir_->path() : CompDat();
  if (::geteuid() != 0) QSKIP("needs root to make a file immutable");
  if (!SetImmutable(locked, true)) QSKIP("this file system cannot make a file immutable");
  QTest::mouseClick(Find<QPushButton>(*form, "Command5"), Qt::LeftButton);
  const bool unlocked = SetImmutable(locked, false);
  QVERIFY(unlocked);

  QCOMPARE(ReadFile(CompDat()), old_list);
  QCOMPARE(Names(dir_->path()), std::set<std::string>{"comp.dat"});
  QVERIFY(Find<QPushButton>(*form, "Command5")->isEnabled());
  QCOMPARE(answerer_->boxes.size(), 1u);
  QCOMPARE(answerer_->boxes[0].icon, QMessageBox::Critical);
  QVERIFY(answerer_->boxes[0].text.startsWith(QStringLiteral("The list was not saved")));
#else
  QSKIP("needs the immutable attribute of Linux file systems");
#endif
}

void Form1Test::KeepsAPathThatIsNotUtf8ThroughLoadAndSave() {
  const std::string latin1 = "/srv/caf\xe9";
  const std::string broken = "/srv/\xff\xfe\x80";
  WriteFile(CompDat(), Records({"/a0", "/b0", latin1, broken}));
  std::vector<std::string> opened;
  Form1 form(dir_->path(), [&](const std::string& path) {
    opened.push_back(path);
    return true;
  });
  form.show();
  QVERIFY(QTest::qWaitForWindowExposed(&form));
  auto* list1 = Find<QListWidget>(form, "List1");
  QCOMPARE(list1->count(), 2);
  SelectByMouse(list1, 1);
  QTest::mouseClick(Find<QPushButton>(form, "Command6"), Qt::LeftButton);
  QCOMPARE(opened, (std::vector<std::string>{latin1, broken}));

  SelectByMouse(list1, 0);
  QTest::mouseClick(Find<QPushButton>(form, "Command4"), Qt::LeftButton);
  Find<QLineEdit>(form, "Text1")->setText(QStringLiteral("/a2"));
  Find<QLineEdit>(form, "Text2")->setText(QStringLiteral("/b2"));
  QTest::mouseClick(Find<QPushButton>(form, "Command3"), Qt::LeftButton);
  QTest::mouseClick(Find<QPushButton>(form, "Command5"), Qt::LeftButton);
  QCOMPARE(ReadFile(CompDat()), Records({latin1, broken, "/a2", "/b2"}));
}

void Form1Test::BrowsePutsTheDialogsAnswerIntoItsBox_data() {
  QTest::addColumn<QString>("button");
  QTest::addColumn<QString>("box");
  QTest::addColumn<QString>("title");
  QTest::addColumn<QString>("answer");
  // Paths as the platform's dialog gives them.
#ifdef _WIN32
  const QString x_y = QStringLiteral("C:\\srv\\x y");
  const QString minus_b = QStringLiteral("C:\\srv\\-b");
  const QString root = QStringLiteral("C:\\");
#else
  const QString x_y = QStringLiteral("/srv/x y");
  const QString minus_b = QStringLiteral("/srv/-b");
  const QString root = QStringLiteral("/");
#endif
  QTest::newRow("folder A") << "Command1"
                            << "Text1"
                            << "Browse for folder A:" << x_y;
  QTest::newRow("folder B") << "Command2"
                            << "Text2"
                            << "Browse for folder B:" << minus_b;
  QTest::newRow("the root as the dialog gives it") << "Command1"
                                                   << "Text1"
                                                   << "Browse for folder A:" << root;
  QTest::newRow("cancel empties folder A") << "Command1"
                                           << "Text1"
                                           << "Browse for folder A:"
                                           << "";
  QTest::newRow("cancel empties folder B") << "Command2"
                                           << "Text2"
                                           << "Browse for folder B:"
                                           << "";
}

void Form1Test::BrowsePutsTheDialogsAnswerIntoItsBox() {
  QFETCH(QString, button);
  QFETCH(QString, box);
  QFETCH(QString, title);
  QFETCH(QString, answer);
  auto form = MakeForm();
  auto* text = Find<QLineEdit>(*form, box.toLatin1().constData());
  text->setText(QStringLiteral("/held before"));
  dialog_answer_ = answer;
  QTest::mouseClick(Find<QPushButton>(*form, button.toLatin1().constData()), Qt::LeftButton);
  QCOMPARE(log_, QStringList{QStringLiteral("dialog %1 Form1").arg(title)});
  QCOMPARE(text->text(), answer);
  QVERIFY(answerer_->boxes.empty());
}

void Form1Test::BrowseRefusesAFolderTheDialogCannotNameExactly() {
#ifdef _WIN32
  // A character that the ANSI code page lacks has no ANSI path: its bytes would name another
  // folder ("?" in its place) or none.
  const QString unnamable = Q(dir_->path()) + QStringLiteral("\\caf\u03a9");
  if (QFile::decodeName(QFile::encodeName(unnamable)) == unnamable) {
    QSKIP("the system's ANSI code page holds every character");
  }
  std::filesystem::create_directory(std::filesystem::path(unnamable.toStdWString()));
#else
  // Qt shows the name "caf" + byte E9 as "caf" + U+FFFD, which names no folder here.
  const std::string latin1 = *dir_ / "caf\xe9";
  std::filesystem::create_directory(latin1);
  const QString unnamable = QString::fromUtf8(latin1.data(), static_cast<qsizetype>(latin1.size()));
  QVERIFY(unnamable.contains(QChar::ReplacementCharacter));
#endif
  auto form = MakeForm();
  auto* text1 = Find<QLineEdit>(*form, "Text1");
  text1->setText(QStringLiteral("/held before"));
  dialog_answer_ = unnamable;
  QTest::mouseClick(Find<QPushButton>(*form, "Command1"), Qt::LeftButton);
  QVERIFY(text1->text().isEmpty());
  QCOMPARE(answerer_->boxes.size(), 1u);
  QCOMPARE(answerer_->boxes[0].title, QStringLiteral("quandrel"));
  QCOMPARE(answerer_->boxes[0].icon, QMessageBox::Critical);
  QVERIFY(answerer_->boxes[0].text.contains(unnamable));

#ifndef _WIN32
  // A folder whose name really holds U+FFFD is named exactly and taken.
  const QString real = Q(dir_->path()) + QStringLiteral("/caf") + QChar::ReplacementCharacter;
  std::filesystem::create_directory(real.toStdString());
  dialog_answer_ = real;
  QTest::mouseClick(Find<QPushButton>(*form, "Command1"), Qt::LeftButton);
  QCOMPARE(text1->text(), real);
  QCOMPARE(answerer_->boxes.size(), 1u);
#endif
}

void Form1Test::BrowseForFolderShowsQtsFolderDialog() {
#ifdef _WIN32
  QSKIP("Windows shows the shell's folder browser (tests/smoke/ runs it under wine)");
#endif
  CommDlgs::SetFolderDialog({});
  // As the program does at its start: the dialog's state goes to the data folder, never to the
  // user's configuration folder.
  kestrand::desktop::KeepQtSettingsIn(dir_->path());
  const std::string chosen = *dir_ / "with space";
  std::filesystem::create_directory(chosen);
  QWidget owner;
  owner.show();

  struct Seen {
    QString title;
    bool modal = false;
    QWidget* parent = nullptr;
    QFileDialog::FileMode mode = QFileDialog::AnyFile;
    bool dirs_only = false;
    QString directory;       // where it opened
    bool dates_fit = false;  // the date column as wide as its dates
  };
  std::vector<Seen> seen;
  bool accept = true;
  class DialogAnswerer : public QObject {
   public:
    DialogAnswerer(std::vector<Seen>* seen, const bool* accept, QString chosen)
        : seen_(seen), accept_(accept), chosen_(std::move(chosen)) {
      qApp->installEventFilter(this);
    }
    ~DialogAnswerer() override { qApp->removeEventFilter(this); }

   protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
      auto* dialog = qobject_cast<QFileDialog*>(watched);
      if (dialog == nullptr || event->type() != QEvent::Show) return false;
      seen_->push_back({dialog->windowTitle(), dialog->isModal(), dialog->parentWidget(),
                        dialog->fileMode(), dialog->testOption(QFileDialog::ShowDirsOnly),
                        dialog->directory().absolutePath()});
      const bool accept = *accept_;
      QMetaObject::invokeMethod(
          dialog,
          [dialog, accept, chosen = chosen_, seen = seen_] {
            const auto* details = dialog->findChild<QTreeView*>(QStringLiteral("treeView"));
            seen->back().dates_fit = details != nullptr && details->header()->sectionResizeMode(
                                                               3) == QHeaderView::ResizeToContents;
            if (accept) {
              dialog->setDirectory(chosen);
              dialog->selectFile(chosen);
              QMetaObject::invokeMethod(dialog, "accept");  // a protected slot
            } else {
              dialog->reject();
            }
          },
          Qt::QueuedConnection);
      return false;
    }

   private:
    std::vector<Seen>* seen_;
    const bool* accept_;
    QString chosen_;
  } dialogs(&seen, &accept, Q(chosen));

  QCOMPARE(CommDlgs::BrowseForFolder(&owner, QStringLiteral("Browse for folder A:")), chosen);
  accept = false;
  // It opens at the folder it is given, when that is one, else at the home folder.
  QCOMPARE(CommDlgs::BrowseForFolder(&owner, QStringLiteral("Browse for folder B:"), chosen),
           std::string());
  QCOMPARE(
      CommDlgs::BrowseForFolder(&owner, QStringLiteral("Browse for folder B:"), *dir_ / "missing"),
      std::string());
  QCOMPARE(seen.size(), 3u);
  QCOMPARE(seen[0].directory, QDir::homePath());
  QCOMPARE(seen[1].directory, Q(chosen));
  QCOMPARE(seen[2].directory, QDir::homePath());
  QCOMPARE(seen[0].title, QStringLiteral("Browse for folder A:"));
  QCOMPARE(seen[1].title, QStringLiteral("Browse for folder B:"));
  for (const Seen& s : seen) {
    QVERIFY(s.dates_fit);
    QVERIFY(s.modal);
    QCOMPARE(s.parent, &owner);
    QCOMPARE(s.mode, QFileDialog::Directory);
    QVERIFY(s.dirs_only);
  }
  QVERIFY(std::filesystem::exists(*dir_ / "QtProject.conf"));
}

void Form1Test::BrowseOpensAtTheFolderInItsBox() {
  const std::string folder = *dir_ / "held";
  std::filesystem::create_directory(folder);
  auto form = MakeForm();
  auto* text1 = Find<QLineEdit>(*form, "Text1");
  auto* text2 = Find<QLineEdit>(*form, "Text2");
  text1->setText(Q(folder));
  text2->setText(Q(*dir_ / "not there"));
  dialog_answer_ = Q(folder);
  QTest::mouseClick(Find<QPushButton>(*form, "Command1"), Qt::LeftButton);
  QTest::mouseClick(Find<QPushButton>(*form, "Command2"), Qt::LeftButton);
  text1->clear();
  QTest::mouseClick(Find<QPushButton>(*form, "Command1"), Qt::LeftButton);
  QCOMPARE(dialog_starts_, (QStringList{Q(folder), QDir::homePath(), QDir::homePath()}));
}

void Form1Test::AFolderDroppedOnABoxFillsIt() {
  const std::string folder = *dir_ / "dropped folder";
  std::filesystem::create_directory(folder);
  WriteFile(*dir_ / "a file.txt", "x");
  auto form = MakeForm();
  auto* text2 = Find<QLineEdit>(*form, "Text2");
  // Drags the URLs onto the box and drops them; returns whether the box took the drop.
  auto drop = [&](const QList<QUrl>& urls, const QString& text = {}) {
    QMimeData data;
    if (!urls.isEmpty()) data.setUrls(urls);
    if (!text.isEmpty()) data.setText(text);
    const QPoint at = text2->rect().center();
    QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(text2, &enter);
    QDropEvent dropped(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(text2, &dropped);
    return enter.isAccepted() && dropped.isAccepted();
  };
  text2->setText(QStringLiteral("/held before"));
  QVERIFY(drop({QUrl::fromLocalFile(Q(folder))}));
  QCOMPARE(text2->text(), Q(folder));
  QCOMPARE(Find<QPushButton>(*form, "Command3")->isEnabled(), false);
  // Refused, the box unchanged: a file, two folders, a remote folder, plain text.
  struct Refused {
    const char* name;
    QList<QUrl> urls;
    QString text;
  };
  const Refused kRefused[] = {
      {"a file", {QUrl::fromLocalFile(Q(*dir_ / "a file.txt"))}, {}},
      {"two folders", {QUrl::fromLocalFile(Q(folder)), QUrl::fromLocalFile(Q(dir_->path()))}, {}},
      {"a remote folder", {QUrl(QStringLiteral("sftp://host/srv/folder"))}, {}},
      {"a missing folder", {QUrl::fromLocalFile(Q(*dir_ / "gone"))}, {}},
      {"text", {}, QStringLiteral("file://") + Q(folder)},
  };
  for (const Refused& r : kRefused) {
    QVERIFY2(!drop(r.urls, r.text), r.name);
    QVERIFY2(text2->text() == Q(folder), r.name);
  }
  // With folder A typed in, a dropped folder B enables Add as typing does.
  Find<QLineEdit>(*form, "Text1")->setText(QStringLiteral("/a"));
  text2->clear();
  QVERIFY(drop({QUrl::fromLocalFile(Q(dir_->path()))}));
  QVERIFY(Find<QPushButton>(*form, "Command3")->isEnabled());
}

void Form1Test::EnterPressesTheFocusedButton_data() {
  QTest::addColumn<int>("key");
  QTest::addColumn<int>("modifiers");
  QTest::newRow("Enter") << int{Qt::Key_Return} << int{Qt::NoModifier};
  QTest::newRow("the keypad's Enter") << int{Qt::Key_Enter} << int{Qt::KeypadModifier};
}

void Form1Test::EnterPressesTheFocusedButton() {
  QFETCH(int, key);
  QFETCH(int, modifiers);
  WriteFile(CompDat(), Records({"/a0", "/b0"}));
  auto form = MakeForm();
  form->activateWindow();
  QVERIFY(QTest::qWaitForWindowActive(form.get()));
  auto press = [&](const char* name) {
    auto* button = Find<QPushButton>(*form, name);
    button->setFocus(Qt::TabFocusReason);
    QTest::keyClick(button, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
  };
  press("Command2");
  QCOMPARE(log_, QStringList{"dialog Browse for folder B: Form1"});
  SelectByMouse(Find<QListWidget>(*form, "List1"), 0);
  press("Command6");
  QCOMPARE(log_, (QStringList{"dialog Browse for folder B: Form1", "open /a0", "open /b0"}));
  press("Command4");
  QCOMPARE(Find<QListWidget>(*form, "List1")->count(), 0);
  press("Command5");
  QCOMPARE(log_.last(), QStringLiteral("box List Saved."));
}

void Form1Test::ViewContentsOpensBothFoldersThenReportsEachFailure_data() {
  QTest::addColumn<bool>("fail_a");
  QTest::addColumn<bool>("fail_b");
  QTest::addColumn<QStringList>("boxes");
  QTest::newRow("both open") << false << false << QStringList{};
  QTest::newRow("folder A fails") << true << false << QStringList{"box Could not open -a x/ y"};
  QTest::newRow("folder B fails") << false << true
                                  << QStringList{"box Cound not open /b with  spaces"};
  QTest::newRow("both fail") << true << true
                             << QStringList{"box Could not open -a x/ y",
                                            "box Cound not open /b with  spaces"};
}

void Form1Test::ViewContentsOpensBothFoldersThenReportsEachFailure() {
  QFETCH(bool, fail_a);
  QFETCH(bool, fail_b);
  QFETCH(QStringList, boxes);
  WriteFile(CompDat(), Records({"/a0", "/b0", "-a x/ y", "/b with  spaces"}));
  Form1 form(dir_->path(), [&](const std::string& path) {
    log_ << QStringLiteral("open ") + Q(path);
    return !(path == "-a x/ y" ? fail_a : fail_b);
  });
  form.show();
  QVERIFY(QTest::qWaitForWindowExposed(&form));
  SelectByMouse(Find<QListWidget>(form, "List2"), 1);
  QTest::mouseClick(Find<QPushButton>(form, "Command6"), Qt::LeftButton);
  // Both folders are opened, each as it stands, before any failure is shown.
  QCOMPARE(log_, QStringList({"open -a x/ y", "open /b with  spaces"}) + boxes);
  for (const auto& box : answerer_->boxes) {
    QCOMPARE(box.title, QStringLiteral("quandrel"));
    QCOMPARE(box.icon, QMessageBox::Critical);
  }
}

void Form1Test::ViewContentsDoesNothingWithoutASelectedRow() {
  WriteFile(CompDat(), Records({"/a0", "/b0", "/a1", "/b1"}));
  auto form = MakeForm();
  SelectByMouse(Find<QListWidget>(*form, "List1"), 0);
  QTest::mouseClick(Find<QPushButton>(*form, "Command4"), Qt::LeftButton);
  auto* view = Find<QPushButton>(*form, "Command6");
  QVERIFY(view->isEnabled());
  QTest::mouseClick(view, Qt::LeftButton);
  QCOMPARE(log_, QStringList{});
}

void Form1Test::ClosingTheWindowEndsTheProgram() {
  auto form = MakeForm();
  QSignalSpy last_closed(qApp, &QGuiApplication::lastWindowClosed);
  QTimer::singleShot(0, form.get(), &QWidget::close);
  // Only a safety net, so that a window that does not end the program fails the test rather
  // than hanging it; it never decides a passing run.
  QTimer safety_net;
  safety_net.setSingleShot(true);
  connect(&safety_net, &QTimer::timeout, qApp, [] { QCoreApplication::exit(1); });
  safety_net.start(60'000);
  QCOMPARE(QApplication::exec(), 0);
  QCOMPARE(last_closed.count(), 1);
}

QTEST_MAIN(Form1Test)
#include "form1_test.moc"
