// What List1 and List2 show on screen is what Qt's own delegate and scroll bars draw, pixel for
// pixel: the window draws its lines from layouts kept from one frame to the next and puts back
// pictures of unchanged scroll bars, which must never show anything else (a line elided at an
// old width, the old text of a line whose place a new line took, a slider at an old place).
#include <QApplication>
#include <QCursor>
#include <QImage>
#include <QListView>
#include <QScreen>
#include <QScrollBar>
#include <QStyledItemDelegate>
#include <QtTest>
#include <string>
#include <vector>

#include "kestrand/window/form1.h"
#include "kestrand/window/line_list_model.h"
#include "kestrand/window/list_scroll_bar.h"
#include "tests/window/window_fixture.h"

using kestrand::Control;
using kestrand::ListId;
using kestrand::testing::WindowFixture;

namespace {

// What the screen shows of widget once the window has drawn what waits.
QImage OnScreen(QWidget* widget) {
  QCoreApplication::processEvents();
  QCoreApplication::processEvents();
  QWidget* window = widget->window();
  const QPoint at = widget->mapTo(window, QPoint(0, 0));
  return window->screen()
      ->grabWindow(window->winId(), at.x(), at.y(), widget->width(), widget->height())
      .toImage();
}

// Qt's own delegate in rows of the size that the window's delegate gives them.
class QtDrawing : public QStyledItemDelegate {
 public:
  explicit QtDrawing(const QAbstractItemDelegate* sizes) : sizes_(sizes) {}
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    return sizes_->sizeHint(option, index);
  }

 private:
  const QAbstractItemDelegate* sizes_;
};

// True when the lines that list shows look as Qt's own delegate draws them.
bool LinesAsQtDrawsThem(QListView* list) {
  const QImage shown = OnScreen(list->viewport());
  QAbstractItemDelegate* own = list->itemDelegate();
  QtDrawing qt_delegate(own);
  list->setItemDelegate(&qt_delegate);
  const QImage expected = OnScreen(list->viewport());
  list->setItemDelegate(own);
  OnScreen(list->viewport());
  return !shown.isNull() && shown == expected;
}

// Action texts of many kinds: plain ones around the length at which list elides them, and
// ones that the style lays out in its own way.
std::vector<std::string> ManyLines(const QListView* list, const std::string& folder) {
  std::vector<std::string> lines = {
      "COPY FILE " + folder + "/short TO /b/short",
      "COPY FILE " + folder + "/trailing spaces   ",
      "COPY FILE " + folder + "/a\ttab/" + std::string(150, 't') + " TO /b/tab",
      "COPY FILE " + folder + "/\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D/" + std::string(120, 'h') +
          " TO /b/\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D",
      "COPY FILE " + folder + "/bytes \xFF\xFE not UTF-8/" + std::string(120, 'b') + " TO /b/x",
      "COPY FILE " + folder + "/\xF0\x9F\x93\x81 folder/" + std::string(120, 'e') + " TO /b/e",
      "COPY FILE " + folder + "/control \x01 character/" + std::string(120, 'c') + " TO /b/c",
  };
  // Lines one character apart across the width at which the list starts to elide.
  const QFontMetrics metrics(list->font());
  const std::string lead = "COPY FILE " + folder + "/";
  size_t fitting = 0;
  while (metrics.horizontalAdvance(QString::fromStdString(lead + std::string(fitting, 'x'))) <
         list->viewport()->width()) {
    ++fitting;
  }
  for (size_t n = fitting > 12 ? fitting - 12 : 0; n < fitting + 4; ++n) {
    lines.push_back(lead + std::string(n, 'x'));
  }
  return lines;
}

}  // namespace

class ListDrawingTest : public QObject {
  Q_OBJECT

 private slots:
  void TheListsShowTheirLinesAsQtDrawsThem();
  void AListScrollBarShowsWhatQtsScrollBarShows();
};

void ListDrawingTest::TheListsShowTheirLinesAsQtDrawsThem() {
  WindowFixture fixture;
  kestrand::Form1& form = fixture.Open();
  form.ShowCentred();
  form.activateWindow();
  QVERIFY(QTest::qWaitForWindowActive(&form));
  QListView* list2 = fixture.List("List2");
  QListView* list1 = fixture.List("List1");

  // List2 with lines of every kind, newest first.
  for (const std::string& line : ManyLines(list2, "/home/user/A"))
    form.InsertLine(ListId::kList2, line);
  form.FlushPending();
  QVERIFY2(LinesAsQtDrawsThem(list2), "lines of every kind");

  // Selected, ticked and focused lines.
  list2->setFocus();
  list2->selectionModel()->select(list2->model()->index(1, 0), QItemSelectionModel::Select);
  list2->selectionModel()->select(list2->model()->index(2, 0), QItemSelectionModel::Select);
  list2->selectionModel()->setCurrentIndex(list2->model()->index(4, 0),
                                           QItemSelectionModel::NoUpdate);
  form.ListModel(ListId::kList2).SetChecked(2, true);
  form.ListModel(ListId::kList2).SetChecked(5, true);
  QVERIFY2(LinesAsQtDrawsThem(list2), "selected, ticked and focused lines");

  // A narrower window elides the lines at the new width.
  form.resize(form.width() - 150, form.height());
  QVERIFY2(LinesAsQtDrawsThem(list2), "a narrower window");
  form.resize(form.width() + 300, form.height());
  QVERIFY2(LinesAsQtDrawsThem(list2), "a wider window");

  // New lines in the places of lines that were removed.
  form.ClearList(ListId::kList2);
  for (const std::string& line : ManyLines(list2, "/media/other/B")) {
    form.InsertLine(ListId::kList2, line);
  }
  form.FlushPending();
  QVERIFY2(LinesAsQtDrawsThem(list2), "new lines after a clear");
  list2->setEnabled(false);
  QVERIFY2(LinesAsQtDrawsThem(list2), "a disabled list");

  // List1 as an update fills it: lines in batches, wider than the list, scrolled about.
  form.SetVisible(Control::kList2, false);
  form.SetVisible(Control::kList1, true);
  for (int batch = 0; batch < 30; ++batch) {
    for (int i = 0; i < 7; ++i) {
      const std::string name = "document-" + std::to_string(1000 + batch * 7 + i) + ".txt";
      form.InsertLine(ListId::kList1, "TRANSFERRED /var/tmp/A/folder-00001/folder-00011/" + name +
                                          " TO /var/tmp/B/folder-00001/folder-00011/" + name);
    }
    form.FlushPending();
    QCoreApplication::processEvents();
  }
  QVERIFY2(LinesAsQtDrawsThem(list1), "an update's lines");
  list1->verticalScrollBar()->setValue(list1->verticalScrollBar()->maximum() / 2);
  QVERIFY2(LinesAsQtDrawsThem(list1), "scrolled down");
  list1->horizontalScrollBar()->setValue(list1->horizontalScrollBar()->maximum());
  QVERIFY2(LinesAsQtDrawsThem(list1), "scrolled to the right");
}

void ListDrawingTest::AListScrollBarShowsWhatQtsScrollBarShows() {
  struct Step {
    const char* name;
    int maximum;
    int page;
    int value;
  };
  // Each step from the one before: ranges that keep the slider where it is and ones that move
  // it, values at both ends and between.
  constexpr Step kSteps[] = {
      {"no range", 0, 10, 0},
      {"a range", 100, 10, 0},
      {"a longer range, the slider at its smallest", 10000, 10, 0},
      {"longer still, the slider the same", 20000, 10, 0},
      {"in the middle", 20000, 10, 10000},
      {"at the end", 20000, 10, 20000},
      {"a short range", 30, 10, 15},
      {"a larger page", 30, 25, 15},
  };
  for (const Qt::Orientation orientation : {Qt::Vertical, Qt::Horizontal}) {
    QWidget window;
    const QSize size = orientation == Qt::Vertical ? QSize(16, 280) : QSize(280, 16);
    kestrand::ListScrollBar own(orientation, &window);
    QScrollBar qt_bar(orientation, &window);
    // Away from the pointer, which a bar under it shows.
    own.setGeometry(QRect(QPoint(20, 20), size));
    qt_bar.setGeometry(QRect(QPoint(size.width() + 40, size.height() + 40), size));
    window.setGeometry(QRect(QPoint(200, 200), 2 * size + QSize(60, 60)));
    QCursor::setPos(window.screen(), QPoint(0, 0));
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    for (const bool enabled : {true, false}) {
      for (const Step& step : kSteps) {
        const QString what = QStringLiteral("%1, %2, %3")
                                 .arg(orientation == Qt::Vertical ? "vertical" : "horizontal",
                                      enabled ? "enabled" : "disabled", step.name);
        for (QScrollBar* bar : {static_cast<QScrollBar*>(&own), &qt_bar}) {
          bar->setEnabled(enabled);
          bar->setRange(0, step.maximum);
          bar->setPageStep(step.page);
          bar->setValue(step.value);
        }
        const QImage shown = OnScreen(&own);
        QVERIFY2(!shown.isNull() && shown == OnScreen(&qt_bar), qPrintable(what));
      }
    }
  }
}

QTEST_MAIN(ListDrawingTest)
#include "list_drawing_test.moc"
