// The lines of List1 and List2: newest first, kept as bytes, announced to the views in
// batches, ticked by the user on the real list, removed and cleared; and the clip player.
#include "kestrand/window/line_list_model.h"

#include <QAbstractItemModelTester>
#include <QFile>
#include <QListView>
#include <QScrollBar>
#include <QSignalSpy>
#include <QStyleOptionViewItem>
#include <QtTest>

#include "kestrand/window/animation_player.h"
#include "kestrand/window/avi_clip.h"
#include "kestrand/window/form1.h"
#include "tests/window/window_fixture.h"

using kestrand::LineListModel;
using kestrand::ListId;
using kestrand::testing::CheckBoxCentre;
using kestrand::testing::WindowFixture;

namespace {

std::vector<std::string> AllLines(const LineListModel& model) {
  std::vector<std::string> lines;
  for (size_t row = 0; row < model.LineCount(); ++row) lines.push_back(model.LineText(row));
  return lines;
}

QStringList ShownLines(const LineListModel& model) {
  QStringList lines;
  for (int row = 0; row < model.rowCount(); ++row) {
    lines << model.data(model.index(row), Qt::DisplayRole).toString();
  }
  return lines;
}

}  // namespace

class LineListModelTest : public QObject {
  Q_OBJECT

 private slots:
  void NewLinesGoToTheTopAndReachTheViewsInOneBatch();
  void TextsKeepTheirBytesAndAreDecodedOnlyForDisplay();
  void ControlCharactersShowAsMarksOnOneLine();
  void OnlyTheCheckBoxListCanBeTicked();
  void RemovingRowsLeavesTheOthersInOrder();
  void ClearEmptiesTheListAndItsViews();
  void TheUserTicksALineOnTheWindowsList();
  void TheNewestLineStaysInViewAtTheTop();
  void ThePlayerPlaysTheShippedClipAndShowsNothingForADamagedOne();
};

void LineListModelTest::NewLinesGoToTheTopAndReachTheViewsInOneBatch() {
  LineListModel model(true);
  QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
  QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
  QSignalSpy pending(&model, &LineListModel::LinesPending);
  model.Prepend("first");
  model.Prepend("second");
  model.Prepend("third");
  // Counted at once, shown with the next frame.
  QCOMPARE(model.LineCount(), size_t{3});
  QCOMPARE(model.rowCount(), 0);
  QCOMPARE(pending.count(), 1);
  QCOMPARE(AllLines(model), (std::vector<std::string>{"third", "second", "first"}));
  QCOMPARE(model.Flush(), size_t{3});
  QCOMPARE(inserted.count(), 1);
  QCOMPARE(inserted[0][1].toInt(), 0);
  QCOMPARE(inserted[0][2].toInt(), 2);
  QCOMPARE(ShownLines(model), (QStringList{"third", "second", "first"}));
  QCOMPARE(model.Flush(), size_t{0});

  model.Prepend("fourth");
  QCOMPARE(pending.count(), 2);
  QCOMPARE(ShownLines(model), (QStringList{"third", "second", "first"}));
  model.Flush();
  QCOMPARE(ShownLines(model), (QStringList{"fourth", "third", "second", "first"}));
}

void LineListModelTest::TextsKeepTheirBytesAndAreDecodedOnlyForDisplay() {
  LineListModel model(true);
  const std::string latin1 = "COPY FILE /a/caf\xE9.txt TO /b/caf\xE9.txt";
  // The text in the system's encoding for file names (UTF-8; on Windows the ANSI code page).
  const QString text = QStringLiteral("COPY FILE /a/caf\u00E9.txt TO /b/caf\u00E9.txt");
  const std::string native = QFile::encodeName(text).toStdString();
  model.Prepend(latin1);
  model.Prepend(native);
  model.Flush();
  QCOMPARE(model.LineText(0), native);
  QCOMPARE(model.LineText(1), latin1);
  QCOMPARE(model.data(model.index(0), Qt::DisplayRole).toString(), text);
  // Bytes that are no text of that encoding show as something, and stay what they were.
  QVERIFY(!model.data(model.index(1), Qt::DisplayRole).toString().isEmpty());
  QVERIFY(model.setData(model.index(1), Qt::Checked, Qt::CheckStateRole));
  QCOMPARE(model.CheckedRows(), std::vector<size_t>{1});
  QCOMPARE(model.LineText(model.CheckedRows()[0]), latin1);
}

void LineListModelTest::ControlCharactersShowAsMarksOnOneLine() {
  struct Case {
    const char* name;
    std::string bytes;
    QString shown;
    bool utf8 = false;  // text in UTF-8: on Windows in the ANSI code page, where it has them
  };
  const Case kCases[] = {
      {"a line feed", "/a/line\nfeed", QStringLiteral("/a/line\u21B5feed")},
      {"a carriage return and a line feed", "/a/x\r\ny", QStringLiteral("/a/x\u23CE\u21B5y")},
      {"a tab", "/a/x\ty", QStringLiteral("/a/x\u21E5y")},
      {"other control characters", std::string("/a/\x01x\x7F", 6),
       QStringLiteral("/a/\uFFFDx\uFFFD")},
      {"a line separator in UTF-8", "/a/x\xE2\x80\xA8y", QStringLiteral("/a/x\u21B5y"), true},
      {"a line feed beside bytes that are not UTF-8", "/a/caf\xE9\n",
       QStringLiteral("/a/caf\u00E9\u21B5")},
      {"plain text", "/a/caf\xC3\xA9 \xD7\xA9", QStringLiteral("/a/caf\u00E9 \u05E9"), true},
  };
  for (const Case& c : kCases) {
    std::string bytes = c.bytes;
#ifdef _WIN32
    if (c.utf8) {
      const QString text = QString::fromStdString(c.bytes);
      const QByteArray ansi = QFile::encodeName(text);
      if (QFile::decodeName(ansi) != text) continue;  // characters that the code page lacks
      bytes = ansi.toStdString();
    }
#endif
    LineListModel model(true);
    model.Prepend(bytes);
    model.Flush();
    QVERIFY2(model.data(model.index(0), Qt::DisplayRole).toString() == c.shown, c.name);
    QVERIFY2(model.data(model.index(0), Qt::ToolTipRole).toString() == c.shown, c.name);
    QVERIFY2(model.LineText(0) == bytes, c.name);
  }
}

void LineListModelTest::OnlyTheCheckBoxListCanBeTicked() {
  LineListModel plain(false);
  plain.Prepend("line");
  plain.Flush();
  QVERIFY(!(plain.flags(plain.index(0)) & Qt::ItemIsUserCheckable));
  QVERIFY(!plain.data(plain.index(0), Qt::CheckStateRole).isValid());
  QVERIFY(!plain.setData(plain.index(0), Qt::Checked, Qt::CheckStateRole));
  plain.SetChecked(0, true);
  QVERIFY(plain.CheckedRows().empty());

  LineListModel checkable(true);
  checkable.Prepend("line");
  checkable.Flush();
  QVERIFY(checkable.flags(checkable.index(0)) & Qt::ItemIsUserCheckable);
  QCOMPARE(checkable.data(checkable.index(0), Qt::CheckStateRole).toInt(), int{Qt::Unchecked});
}

void LineListModelTest::RemovingRowsLeavesTheOthersInOrder() {
  struct Case {
    const char* name;
    size_t lines;
    std::vector<size_t> rows;
  };
  std::vector<size_t> every_other;
  for (size_t row = 0; row < 200; row += 2) every_other.push_back(row);
  const Case kCases[] = {
      {"one row", 5, {2}},
      {"the top and the bottom", 5, {0, 4}},
      {"a run", 6, {1, 2, 3}},
      {"unsorted, twice and out of range", 6, {4, 1, 4, 99}},
      {"every row", 4, {0, 1, 2, 3}},
      {"many separate runs", 200, every_other},
  };
  for (const Case& c : kCases) {
    LineListModel model(true);
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    // Half of them announced, half still waiting: the removal counts both.
    for (size_t i = 0; i < c.lines; ++i) {
      model.Prepend("line " + std::to_string(c.lines - 1 - i));
      if (i == c.lines / 2) model.Flush();
    }
    std::vector<std::string> expected;
    for (size_t row = 0; row < c.lines; ++row) {
      if (std::find(c.rows.begin(), c.rows.end(), row) == c.rows.end()) {
        expected.push_back("line " + std::to_string(row));
      }
    }
    model.RemoveRows(c.rows);
    QVERIFY2(AllLines(model) == expected, c.name);
    QVERIFY2(model.rowCount() == static_cast<int>(expected.size()), c.name);
  }
}

void LineListModelTest::ClearEmptiesTheListAndItsViews() {
  LineListModel model(true);
  model.Prepend("a");
  model.Flush();
  model.Prepend("b");
  model.Clear();
  QCOMPARE(model.LineCount(), size_t{0});
  QCOMPARE(model.rowCount(), 0);
  QCOMPARE(model.Flush(), size_t{0});
}

void LineListModelTest::TheUserTicksALineOnTheWindowsList() {
  WindowFixture fixture;
  kestrand::Form1& form = fixture.Open();
  form.ShowCentred();
  QVERIFY(QTest::qWaitForWindowExposed(&form));
  form.InsertLine(ListId::kList2, "COPY FILE /a/3 TO /b/3");
  form.InsertLine(ListId::kList2, "COPY FILE /a/2 TO /b/2");
  form.InsertLine(ListId::kList2, "COPY FILE /a/1 TO /b/1");
  form.FlushPending();
  QListView* list = fixture.List("List2");
  // A click on the check box of the second row, and the space key on the third.
  QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, CheckBoxCentre(list, 1));
  list->setFocus();
  list->setCurrentIndex(list->model()->index(2, 0));
  QTest::keyClick(list, Qt::Key_Space);
  const std::vector<kestrand::CheckedLine> checked = form.CheckedLines();
  QCOMPARE(checked.size(), size_t{2});
  QCOMPARE(checked[0].row, size_t{1});
  QCOMPARE(checked[0].text, std::string("COPY FILE /a/2 TO /b/2"));
  QCOMPARE(checked[1].row, size_t{2});
  QCOMPARE(checked[1].text, std::string("COPY FILE /a/3 TO /b/3"));
  form.RemoveLines({1, 2});
  QCOMPARE(fixture.Lines(ListId::kList2), std::vector<std::string>{"COPY FILE /a/1 TO /b/1"});
  QCOMPARE(list->model()->rowCount(), 1);
}

void LineListModelTest::TheNewestLineStaysInViewAtTheTop() {
  WindowFixture fixture;
  kestrand::Form1& form = fixture.Open();
  form.ShowCentred();
  QVERIFY(QTest::qWaitForWindowExposed(&form));
  QListView* list = fixture.List("List2");
  for (int batch = 0; batch < 3; ++batch) {
    for (int i = 0; i < 100; ++i) form.InsertLine(ListId::kList2, "line " + std::to_string(i));
    form.FlushPending();
    QCoreApplication::processEvents();
    QCOMPARE(list->indexAt(QPoint(5, 5)).row(), 0);
  }
  // Scrolled down by the user, the list stays on the lines it shows.
  list->verticalScrollBar()->setValue(list->verticalScrollBar()->maximum() / 2);
  const QString shown = list->indexAt(QPoint(5, 5)).data().toString();
  form.InsertLine(ListId::kList2, "newest");
  form.FlushPending();
  QCoreApplication::processEvents();
  QCOMPARE(list->indexAt(QPoint(5, 5)).data().toString(), shown);
}

void LineListModelTest::ThePlayerPlaysTheShippedClipAndShowsNothingForADamagedOne() {
  kestrand::AnimationPlayer player;
  player.resize(65, 41);
  QVERIFY(player.Open(KESTRAND_SHIPPED_CLIP));
  player.Play();
  QVERIFY(player.IsPlaying());
  QTRY_VERIFY_WITH_TIMEOUT(player.CurrentFrame() > 0, 30000);
  const QImage shown = player.grab().toImage();
  QVERIFY(!shown.isNull());
  player.Stop();
  QVERIFY(!player.IsPlaying());
  QVERIFY(!player.IsOpen());

  WindowFixture fixture;
  const std::string damaged = fixture.dir / "findfile.avi";
  std::string bytes = kestrand::testing::ReadFile(KESTRAND_SHIPPED_CLIP);
  bytes.resize(200);
  kestrand::testing::WriteFile(damaged, bytes);
  QVERIFY(!player.Open(damaged));
  player.Play();
  QVERIFY(!player.IsPlaying());
  player.grab();  // draws nothing, and does not fail
}

QTEST_MAIN(LineListModelTest)
#include "line_list_model_test.moc"
