// Long lines in List1 and List2, at whatever size and scale the window has (ctest runs this
// program at 1x and at 2x): every line is drawn whole on its row, never cut, the horizontal
// scroll bar reaches the end of the longest line wherever it stands in the list, and Left and
// Right scroll it there and back, so the whole of the current line can be read with the
// keyboard. A name that holds a line feed is shown the same way, on one line, in the pending
// actions and in the lines of the update that skipped it.
#include <QApplication>
#include <QListView>
#include <QPushButton>
#include <QScrollBar>
#include <QStyleOptionViewItem>
#include <QtTest>
#include <filesystem>
#include <string>
#include <vector>

#include "kestrand/window/form1.h"
#include "kestrand/window/line_list_model.h"
#include "tests/window/window_fixture.h"

using kestrand::ListId;
using kestrand::testing::OptionRecords;
using kestrand::testing::WindowFixture;

namespace {

// The width the style lays the text of row out in, less the margins that the line's drawing
// keeps: what the text may take without being cut.
int TextRoom(QListView* list, int row) {
  QStyleOptionViewItem option;
  option.initFrom(list);
  option.rect = list->visualRect(list->model()->index(row, 0));
  option.text = list->model()->index(row, 0).data(Qt::DisplayRole).toString();
  option.features |= QStyleOptionViewItem::HasDisplay;
  if (list->model()->flags(list->model()->index(row, 0)) & Qt::ItemIsUserCheckable) {
    option.features |= QStyleOptionViewItem::HasCheckIndicator;
  }
  const int margin = list->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, list) + 1;
  return list->style()->subElementRect(QStyle::SE_ItemViewItemText, &option, list).width() -
         2 * margin;
}

// The text of row as the list shows it.
QString Shown(QListView* list, int row) {
  return list->model()->index(row, 0).data(Qt::DisplayRole).toString();
}

// Presses key on list until its horizontal scroll bar stops moving; returns the presses.
int PressUntilStill(QListView* list, Qt::Key key) {
  QScrollBar* bar = list->horizontalScrollBar();
  for (int presses = 0; presses < 10000; ++presses) {
    const int before = bar->value();
    QTest::keyClick(list, key);
    if (bar->value() == before) return presses;
  }
  return -1;
}

}  // namespace

class LongLinesTest : public QObject {
  Q_OBJECT

 private slots:
  void EveryLineIsWholeAndTheKeyboardScrollsToTheEndOfTheLongest();
  void ALineFeedInANameIsShownOneWayBeforeAndAfterItsSkip();
};

void LongLinesTest::EveryLineIsWholeAndTheKeyboardScrollsToTheEndOfTheLongest() {
  WindowFixture fixture;
  kestrand::Form1& form = fixture.Open();
  form.ShowCentred();
  QVERIFY(QTest::qWaitForWindowExposed(&form));
  QListView* list = fixture.List("List2");
  const std::string deep = "/home/user/Documents/" + std::string(12, 'x') +
                           "/a folder with a long name/another folder below it";
  // The longest line is neither the newest (the top row) nor the oldest, and lines of several
  // scripts and kinds stand around it; the newest is short.
  const std::vector<std::string> lines = {
      "COPY FILE /a/AVAVAV WAWAWA To Ta Te Yo TO /b/AVAVAV WAWAWA To Ta Te Yo",
      "COPY FILE " + deep + "/report.txt TO /media/backup" + deep + "/report.txt",
      "COPY FILE /a/\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D \xD8\xB3\xD9\x84\xD8\xA7\xD9\x85 TO /b/x",
      "COPY FILE /a/\xE0\xA4\x95\xE0\xA5\x8D\xE0\xA4\xB7\xE0\xA4\xA4\xE0\xA5\x8D\xE0\xA4\xB0 TO /b",
      "COPY FILE /a/\xE6\x96\x87\xE6\x9B\xB8 \xF0\x9F\x93\x81 e\xCC\x81 TO /b/\xE6\x96\x87",
      "COPY FILE /a/caf\xE9 not UTF-8 TO /b/caf\xE9",
      "COPY FILE /a/short TO /b/short",
  };
  for (const std::string& line : lines) form.InsertLine(ListId::kList2, line);
  form.FlushPending();
  QCoreApplication::processEvents();
  QCoreApplication::processEvents();

  // Every row is wide enough for its text as the font lays it out.
  const QFontMetrics metrics(list->font());
  int longest_row = 0;
  int longest = 0;
  for (int row = 0; row < list->model()->rowCount(); ++row) {
    const int needed = metrics.horizontalAdvance(Shown(list, row));
    QVERIFY2(TextRoom(list, row) >= needed, qPrintable(QStringLiteral("row %1 needs %2, has %3: %4")
                                                           .arg(row)
                                                           .arg(needed)
                                                           .arg(TextRoom(list, row))
                                                           .arg(Shown(list, row))));
    if (needed > longest) {
      longest = needed;
      longest_row = row;
    }
  }
  QVERIFY(longest_row != 0);
  QVERIFY(longest > list->viewport()->width());
  QCOMPARE(list->textElideMode(), Qt::ElideNone);

  // With the keyboard alone: Right scrolls to the end of the longest line, Left back.
  list->setFocus();
  QScrollBar* bar = list->horizontalScrollBar();
  QCOMPARE(bar->value(), 0);
  QVERIFY(PressUntilStill(list, Qt::Key_Right) > 1);
  QCOMPARE(bar->value(), bar->maximum());
  const QRect row = list->visualRect(list->model()->index(longest_row, 0));
  const int text_end = row.x() + row.width() - TextRoom(list, longest_row) +
                       metrics.horizontalAdvance(Shown(list, longest_row));
  QVERIFY2(
      text_end <= list->viewport()->width(),
      qPrintable(QStringLiteral("ends at %1 of %2").arg(text_end).arg(list->viewport()->width())));
  // Not far past it either: the bar ends within a few characters of the longest line.
  QVERIFY2(
      text_end >= list->viewport()->width() - longest / 10 - 4 * metrics.averageCharWidth(),
      qPrintable(QStringLiteral("ends at %1 of %2").arg(text_end).arg(list->viewport()->width())));
  // The current line stays where it was.
  const QModelIndex current = list->currentIndex();
  QVERIFY(PressUntilStill(list, Qt::Key_Left) > 1);
  QCOMPARE(bar->value(), 0);
  QCOMPARE(list->currentIndex(), current);
}

void LongLinesTest::ALineFeedInANameIsShownOneWayBeforeAndAfterItsSkip() {
#ifdef _WIN32
  QSKIP("Windows names cannot hold a line feed");
#endif
  WindowFixture fixture;
  const std::string a = fixture.dir / "A";
  const std::string b = fixture.dir / "B";
  std::filesystem::create_directories(a);
  std::filesystem::create_directories(b);
  kestrand::testing::WriteFile(a + "/line\nfeed.txt", "x");
  kestrand::testing::PrepareProgramFolder(fixture.program_folder, OptionRecords{}, {a, b});
  kestrand::Form1& form = fixture.Open();
  form.Load();
  form.ShowCentred();
  QVERIFY(QTest::qWaitForWindowExposed(&form));
  QTest::mouseClick(fixture.Button("Command1"), Qt::LeftButton);
  form.FlushPending();
  const std::string pending = "COPY FILE " + a + "/line\nfeed.txt TO " + b + "/line\nfeed.txt";
  QVERIFY(fixture.Tick(pending));
  QTest::mouseClick(fixture.Button("Command1"), Qt::LeftButton);
  form.FlushPending();
  QCOMPARE(fixture.Lines(ListId::kList1),
           std::vector<std::string>{"SKIPPED: TRANSFERRED " + a + "/line\nfeed.txt TO " + b +
                                    "/line\nfeed.txt"});

  // Before the skip (a pending action) and after it (the update's line), the name reads alike:
  // on one line, its line feed as a mark for one.
  kestrand::LineListModel before(true);
  before.Prepend(pending);
  before.Flush();
  const QString name = QString::fromStdString(a) + QStringLiteral("/line\u21B5feed.txt TO ") +
                       QString::fromStdString(b) + QStringLiteral("/line\u21B5feed.txt");
  QCOMPARE(before.index(0).data(Qt::DisplayRole).toString(), QStringLiteral("COPY FILE ") + name);
  QListView* list1 = fixture.List("List1");
  QCOMPARE(Shown(list1, 0), QStringLiteral("SKIPPED: TRANSFERRED ") + name);
  QCOMPARE(list1->model()->index(0, 0).data(Qt::ToolTipRole).toString(), Shown(list1, 0));
  QVERIFY(TextRoom(list1, 0) >= QFontMetrics(list1->font()).horizontalAdvance(Shown(list1, 0)));
}

QTEST_MAIN(LongLinesTest)
#include "long_lines_test.moc"
