// What a user does with the keyboard and many lines on the main window: Enter presses the
// focused button; List2 selects many lines and Space or its context menu ticks them all at
// once, with the same effect as ticking them one by one; what the window shows keeps the walk's
// order; a click acts on the caption the run button showed when it was pressed; the focused
// control shows a ring.
#include <QAction>
#include <QContextMenuEvent>
#include <QLabel>
#include <QListView>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QtTest>
#include <filesystem>
#include <functional>
#include <set>

#include "kestrand/window/check_list_view.h"
#include "kestrand/window/form1.h"
#include "kestrand/window/line_list_model.h"
#include "tests/window/window_fixture.h"

using kestrand::Control;
using kestrand::ListId;
using kestrand::testing::CheckBoxCentre;
using kestrand::testing::Join;
using kestrand::testing::OptionRecords;
using kestrand::testing::ReadFile;
using kestrand::testing::WindowFixture;

namespace {

using Lines = std::vector<std::string>;

// A pair whose pre-scan lists one "COPY FILE" line for each of count files of A.
class ManyLines {
 public:
  explicit ManyLines(int count) {
    a = fixture.dir / "A";
    b = fixture.dir / "B";
    std::filesystem::create_directories(a);
    std::filesystem::create_directories(b);
    for (int i = 0; i < count; ++i) {
      kestrand::testing::WriteFile(Join(a, "file" + std::to_string(i) + ".txt"), "x");
    }
    kestrand::testing::PrepareProgramFolder(fixture.program_folder, OptionRecords{}, {a, b});
  }
  kestrand::Form1& Start() {
    kestrand::Form1& form = fixture.Open();
    form.Load();
    form.ShowCentred();
    return form;
  }
  void PreScan() {
    QTest::mouseClick(fixture.Button("Command1"), Qt::LeftButton);
    fixture.form().FlushPending();
  }
  QListView* List2() { return fixture.List("List2"); }
  const kestrand::LineListModel& Model() { return fixture.form().ListModel(ListId::kList2); }
  // A click on the text of the line at row (not its check box), with modifiers.
  void ClickLine(int row, Qt::KeyboardModifiers modifiers = {}) {
    QListView* list = List2();
    const QRect line = list->visualRect(list->model()->index(row, 0));
    QTest::mouseClick(list->viewport(), Qt::LeftButton, modifiers,
                      QPoint(line.center().x(), line.center().y()));
  }
  std::set<size_t> TickedRows() {
    const std::vector<size_t> rows = Model().CheckedRows();
    return {rows.begin(), rows.end()};
  }
  std::set<std::string> TickedTexts() {
    std::set<std::string> texts;
    for (size_t row : Model().CheckedRows()) texts.insert(Model().LineText(row));
    return texts;
  }

  WindowFixture fixture;
  std::string a;
  std::string b;
};

std::set<size_t> Rows(size_t first, size_t last) {
  std::set<size_t> rows;
  for (size_t row = first; row <= last; ++row) rows.insert(row);
  return rows;
}

// Opens List2's context menu at row, as a right click does, and triggers the entry named
// entry; the entries' texts and enabled states are recorded in seen.
void UseContextMenu(QListView* list, int row, const QString& entry, QStringList* seen = nullptr) {
  QTimer::singleShot(0, list, [entry, seen] {
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    QVERIFY(menu != nullptr);
    QAction* chosen = nullptr;
    for (QAction* action : menu->actions()) {
      if (seen != nullptr) {
        *seen << action->text() + (action->isEnabled() ? QString() : QStringLiteral(" (off)"));
      }
      if (action->text() == entry) chosen = action;
    }
    if (chosen != nullptr && chosen->isEnabled()) {
      menu->setActiveAction(chosen);
      QTest::keyClick(menu, Qt::Key_Return);
    } else {
      menu->close();
    }
  });
  const QPoint at = list->visualRect(list->model()->index(row, 0)).center();
  QContextMenuEvent event(QContextMenuEvent::Mouse, at, list->viewport()->mapToGlobal(at));
  QApplication::sendEvent(list->viewport(), &event);
}

}  // namespace

class Form1InputTest : public QObject {
  Q_OBJECT

 private slots:
  void EnterAndTheKeypadsEnterPressTheFocusedButton();
  void SpaceTicksEverySelectedLineWithOneState();
  void ShiftCtrlAndTheArrowKeysSelectManyLines();
  void TheContextMenuTicksAndUnticksTheSelection();
  void ShiftF10AndTheMenuKeyOpenTheContextMenuForTheCurrentLine();
  void LinesTickedTogetherAreSkippedAsLinesTickedOneByOne();
  void LinesTickedTogetherBecomePermanentSkipsAndResetDropsThem();
  void ALineInsertedBeforeAStateChangeIsShownByThen();
  void AStopPressedAsThePreScanEndsCancelsInsteadOfUpdating();
  void TheFocusedButtonShowsARing();
};

void Form1InputTest::EnterAndTheKeypadsEnterPressTheFocusedButton() {
  ManyLines pair(3);
  kestrand::Form1& form = pair.Start();
  QPushButton* print = pair.fixture.Button("Command2");
  print->setFocus();
  // With nothing printed yet, each press says so.
  QTest::keyClick(print, Qt::Key_Return);
  QTest::keyClick(print, Qt::Key_Enter, Qt::KeypadModifier);
  QCOMPARE(pair.fixture.TakeMessages(), (Lines{"Nothing to Print.", "Nothing to Print."}));
  // A held key presses once: its repeats do nothing.
  QKeyEvent repeat(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, QString(), true);
  QApplication::sendEvent(print, &repeat);
  QVERIFY(pair.fixture.TakeMessages().empty());
  // Enter with Ctrl or Alt is not a press.
  QTest::keyClick(print, Qt::Key_Return, Qt::ControlModifier);
  QVERIFY(pair.fixture.TakeMessages().empty());

  // Enter on the run button runs the pre-scan.
  QPushButton* run = pair.fixture.Button("Command1");
  run->setFocus();
  QTest::keyClick(run, Qt::Key_Return);
  form.FlushPending();
  QCOMPARE(run->text(), QStringLiteral("Update Now"));
  QCOMPARE(pair.Model().LineCount(), size_t{3});
  // A disabled button stays unpressed.
  QVERIFY(!print->isEnabled());
  QTest::keyClick(print, Qt::Key_Return);
  QVERIFY(pair.fixture.TakeMessages().empty());
}

void Form1InputTest::SpaceTicksEverySelectedLineWithOneState() {
  ManyLines pair(30);
  pair.Start();
  pair.PreScan();
  QCOMPARE(pair.List2()->model()->rowCount(), 30);
  QListView* list = pair.List2();
  QCOMPARE(list->selectionMode(), QAbstractItemView::ExtendedSelection);

  // Lines 2 to 11 selected: one Space ticks them all.
  pair.ClickLine(2);
  pair.ClickLine(11, Qt::ShiftModifier);
  QCOMPARE(list->selectionModel()->selectedRows().size(), 10);
  QTest::keyClick(list, Qt::Key_Space);
  QCOMPARE(pair.TickedRows(), Rows(2, 11));
  // All of them ticked: Space clears them all.
  QTest::keyClick(list, Qt::Key_Space);
  QCOMPARE(pair.TickedRows(), std::set<size_t>{});
  // Some ticked: Space ticks the rest, whatever each was.
  QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, CheckBoxCentre(list, 5));
  QCOMPARE(pair.TickedRows(), std::set<size_t>{5});
  pair.ClickLine(2);
  pair.ClickLine(11, Qt::ShiftModifier);
  QTest::keyClick(list, Qt::Key_Space);
  QCOMPARE(pair.TickedRows(), Rows(2, 11));
  // The lines outside the selection are left as they were; a line alone ticks as before.
  pair.ClickLine(20);
  QTest::keyClick(list, Qt::Key_Space);
  std::set<size_t> expected = Rows(2, 11);
  expected.insert(20);
  QCOMPARE(pair.TickedRows(), expected);

  // Ctrl+A and Space: every line. The view shows the ticks.
  QTest::keyClick(list, Qt::Key_A, Qt::ControlModifier);
  QTest::keyClick(list, Qt::Key_Space);
  QCOMPARE(pair.TickedRows(), Rows(0, 29));
  for (int row = 0; row < 30; ++row) {
    QCOMPARE(list->model()->index(row, 0).data(Qt::CheckStateRole).toInt(), int{Qt::Checked});
    QCOMPARE(list->model()->index(row, 0).data(Qt::AccessibleDescriptionRole).toString(),
             QStringLiteral("check box, checked"));
  }
  QTest::keyClick(list, Qt::Key_Space);
  QCOMPARE(list->model()->index(7, 0).data(Qt::AccessibleDescriptionRole).toString(),
           QStringLiteral("check box, not checked"));
  QCOMPARE(pair.TickedRows(), std::set<size_t>{});
}

void Form1InputTest::ShiftCtrlAndTheArrowKeysSelectManyLines() {
  ManyLines pair(12);
  pair.Start();
  pair.PreScan();
  QListView* list = pair.List2();
  // Shift+Down grows a run from the line clicked; Ctrl adds single lines to it.
  pair.ClickLine(8);
  QTest::keyClick(list, Qt::Key_Down, Qt::ShiftModifier);
  QTest::keyClick(list, Qt::Key_Down, Qt::ShiftModifier);
  QTest::keyClick(list, Qt::Key_Space);
  QCOMPARE(pair.TickedRows(), (std::set<size_t>{8, 9, 10}));
  pair.ClickLine(0);
  pair.ClickLine(4, Qt::ControlModifier);
  pair.ClickLine(6, Qt::ControlModifier);
  QTest::keyClick(list, Qt::Key_Space);
  QCOMPARE(pair.TickedRows(), (std::set<size_t>{0, 4, 6, 8, 9, 10}));
  // Shift+Up from there reaches back to the run's anchor.
  QTest::keyClick(list, Qt::Key_Up, Qt::ShiftModifier);
  QTest::keyClick(list, Qt::Key_Space);
  QVERIFY(pair.TickedRows().count(5) == 1);
  // Ctrl+Space still selects or deselects the current line only, ticking nothing.
  const std::set<size_t> ticked = pair.TickedRows();
  const qsizetype selected_before = list->selectionModel()->selectedRows().size();
  QTest::keyClick(list, Qt::Key_Space, Qt::ControlModifier);
  QCOMPARE(pair.TickedRows(), ticked);
  QCOMPARE(list->selectionModel()->selectedRows().size(), selected_before - 1);
}

void Form1InputTest::TheContextMenuTicksAndUnticksTheSelection() {
  ManyLines pair(10);
  pair.Start();
  pair.PreScan();
  QListView* list = pair.List2();
  pair.ClickLine(3);
  pair.ClickLine(6, Qt::ShiftModifier);
  QStringList seen;
  // A right click on a selected line keeps the selection.
  UseContextMenu(list, 4, QStringLiteral("Tick selected"), &seen);
  QCOMPARE(seen, (QStringList{"Tick selected", "Untick selected"}));
  QCOMPARE(pair.TickedRows(), Rows(3, 6));
  pair.ClickLine(5);
  UseContextMenu(list, 5, QStringLiteral("Untick selected"));
  QCOMPARE(pair.TickedRows(), (std::set<size_t>{3, 4, 6}));
  // Ticking what is ticked, or clearing what is clear, changes nothing.
  UseContextMenu(list, 5, QStringLiteral("Untick selected"));
  QCOMPARE(pair.TickedRows(), (std::set<size_t>{3, 4, 6}));
}

void Form1InputTest::ShiftF10AndTheMenuKeyOpenTheContextMenuForTheCurrentLine() {
  ManyLines pair(10);
  pair.Start();
  pair.PreScan();
  QListView* list = pair.List2();
  pair.ClickLine(2);
  QTest::keyClick(list, Qt::Key_Down);
  struct Case {
    const char* name;
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
  };
  constexpr Case kCases[] = {{"Shift+F10", Qt::Key_F10, Qt::ShiftModifier},
                             {"the menu key", Qt::Key_Menu, Qt::NoModifier}};
  for (const Case& c : kCases) {
    QStringList entries;
    QTimer::singleShot(0, list, [&] {
      auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
      if (menu == nullptr) return;
      for (QAction* action : menu->actions()) entries << action->text();
      menu->setActiveAction(menu->actions().first());
      QTest::keyClick(menu, Qt::Key_Return);
    });
    if (c.key == Qt::Key_Menu) {
      // As the platform sends the menu key: a context menu event from the keyboard.
      const QPoint at = list->rect().center();
      QContextMenuEvent event(QContextMenuEvent::Keyboard, at, list->mapToGlobal(at));
      QApplication::sendEvent(list, &event);
    } else {
      QTest::keyClick(list, c.key, c.modifiers);
    }
    QVERIFY2(entries == (QStringList{"Tick selected", "Untick selected"}), c.name);
    // For the current line, which "Tick selected" ticked.
    QCOMPARE(pair.TickedRows(), std::set<size_t>{3});
    pair.fixture.form().ListModel(ListId::kList2).SetChecked(3, false);
  }
  // F10 alone is not the menu.
  bool opened = false;
  QTimer::singleShot(0, list, [&] {
    if (auto* menu = QApplication::activePopupWidget()) {
      opened = true;
      menu->close();
    }
  });
  QTest::keyClick(list, Qt::Key_F10);
  QCoreApplication::processEvents();
  QVERIFY(!opened);
}

void Form1InputTest::LinesTickedTogetherAreSkippedAsLinesTickedOneByOne() {
  ManyLines pair(8);
  pair.Start();
  pair.PreScan();
  QListView* list = pair.List2();
  pair.ClickLine(1);
  pair.ClickLine(3, Qt::ShiftModifier);
  QTest::keyClick(list, Qt::Key_Space);
  pair.ClickLine(6);
  UseContextMenu(list, 6, QStringLiteral("Tick selected"));
  const std::set<std::string> ticked = pair.TickedTexts();
  QCOMPARE(ticked.size(), size_t{4});
  QTest::mouseClick(pair.fixture.Button("Command1"), Qt::LeftButton);
  pair.fixture.form().FlushPending();
  QCOMPARE(pair.fixture.TakeMessages(), Lines{"Completed  8 actions."});
  // The ticked lines were skipped, every other one done.
  std::set<std::string> skipped;
  for (const std::string& line : pair.fixture.Lines(ListId::kList1)) {
    if (line.rfind("SKIPPED: TRANSFERRED ", 0) == 0) {
      skipped.insert("COPY FILE " + line.substr(std::string("SKIPPED: TRANSFERRED ").size()));
    }
  }
  QCOMPARE(skipped, ticked);
  for (int i = 0; i < 8; ++i) {
    const std::string name = "file" + std::to_string(i) + ".txt";
    const bool was_ticked =
        ticked.count("COPY FILE " + Join(pair.a, name) + " TO " + Join(pair.b, name));
    QCOMPARE(std::filesystem::exists(Join(pair.b, name)), !was_ticked);
  }
}

void Form1InputTest::LinesTickedTogetherBecomePermanentSkipsAndResetDropsThem() {
  ManyLines pair(6);
  pair.Start();
  pair.PreScan();
  QListView* list = pair.List2();
  pair.ClickLine(0);
  pair.ClickLine(2, Qt::ShiftModifier);
  QTest::keyClick(list, Qt::Key_Space);
  const std::set<std::string> ticked = pair.TickedTexts();
  QTest::mouseClick(pair.fixture.Button("Command6"), Qt::LeftButton);
  pair.fixture.TakeMessages();
  // skip.dat holds exactly the ticked lines, and they left the list.
  std::set<std::string> saved;
  std::string skip_dat = ReadFile(Join(pair.fixture.program_folder, "skip.dat"));
  for (size_t at = 0; (at = skip_dat.find("\r\n")) != std::string::npos;) {
    saved.insert(skip_dat.substr(0, at));
    skip_dat.erase(0, at + 2);
  }
  QCOMPARE(saved, ticked);
  QCOMPARE(pair.List2()->model()->rowCount(), 3);
  // Reset with the rest ticked together: nothing is performed and nothing more is skipped.
  const std::string skips = ReadFile(Join(pair.fixture.program_folder, "skip.dat"));
  QTest::keyClick(list, Qt::Key_A, Qt::ControlModifier);
  QTest::keyClick(list, Qt::Key_Space);
  QTest::mouseClick(pair.fixture.Button("Command5"), Qt::LeftButton);
  QCOMPARE(pair.fixture.Button("Command1")->text(), QStringLiteral("Pre-Scan"));
  QCOMPARE(pair.List2()->model()->rowCount(), 0);
  QCOMPARE(ReadFile(Join(pair.fixture.program_folder, "skip.dat")), skips);
  QVERIFY(std::filesystem::is_empty(pair.b));
  pair.PreScan();
  QCOMPARE(pair.List2()->model()->rowCount(), 3);
  QCOMPARE(pair.TickedRows(), std::set<size_t>{});
}

void Form1InputTest::ALineInsertedBeforeAStateChangeIsShownByThen() {
  // Each change of what a control shows, right after a line was inserted: the line is in the
  // view (and so in what a screen reader reads) when the change is.
  struct Case {
    const char* name;
    std::function<void(kestrand::Form1&)> change;
  };
  const Case kCases[] = {
      {"run button caption",
       [](kestrand::Form1& f) { f.SetCaption(Control::kCommand1, "Update Now"); }},
      {"Label3 caption", [](kestrand::Form1& f) { f.SetCaption(Control::kLabel3, "x"); }},
      {"a button shown", [](kestrand::Form1& f) { f.SetVisible(Control::kCommand5, true); }},
      {"a label hidden", [](kestrand::Form1& f) { f.SetVisible(Control::kLabel1, false); }},
      {"a button enabled", [](kestrand::Form1& f) { f.SetEnabled(Control::kCommand2, true); }},
      {"the animation started", [](kestrand::Form1& f) { f.StartAnimation(); }},
      {"the animation stopped", [](kestrand::Form1& f) { f.StopAnimation(); }},
      {"the whole window repainted", [](kestrand::Form1& f) { f.RepaintAll(); }},
      {"the other list cleared", [](kestrand::Form1& f) { f.ClearList(ListId::kList1); }},
      {"a message",
       [](kestrand::Form1& f) {
         f.Message("m", kestrand::Buttons::kOk, kestrand::MessageIcon::kNone);
       }},
  };
  for (const Case& c : kCases) {
    WindowFixture fixture;
    kestrand::Form1& form = fixture.Open();
    form.ShowCentred();
    QAbstractItemModel* shown = fixture.List("List2")->model();
    form.InsertLine(ListId::kList2, "COPY FILE /a/x TO /b/x");
    form.SetCaption(Control::kLabel2, "Searching Folder: /a...");
    form.SetProgressValue(50);
    // Batched: the view has not seen it yet.
    QVERIFY2(shown->rowCount() == 0, c.name);
    c.change(form);
    QVERIFY2(shown->rowCount() == 1, c.name);
    QVERIFY2(shown->index(0, 0).data().toString() == QStringLiteral("COPY FILE /a/x TO /b/x"),
             c.name);
    QVERIFY2(fixture.Label("Label2")->text() == QStringLiteral("Searching Folder: /a..."), c.name);
    QVERIFY2(fixture.Progress()->value() == 50, c.name);
  }
  // Many lines with no change in between still wait for the next frame, together.
  WindowFixture fixture;
  kestrand::Form1& form = fixture.Open();
  form.ShowCentred();
  for (int i = 0; i < 100; ++i) form.InsertLine(ListId::kList2, "line " + std::to_string(i));
  QCOMPARE(fixture.List("List2")->model()->rowCount(), 0);
  QTRY_COMPARE(fixture.List("List2")->model()->rowCount(), 100);
}

void Form1InputTest::AStopPressedAsThePreScanEndsCancelsInsteadOfUpdating() {
  ManyLines pair(20);
  kestrand::Form1& form = pair.Start();
  QPushButton* run = pair.fixture.Button("Command1");
  // The STOP press comes in during the pre-scan; its release only after the pre-scan ended,
  // when the button reads "Update Now".
  bool pressed = false;
  form.SetYieldHook([&] {
    if (pressed || pair.Model().LineCount() < 5) return;
    pressed = true;
    QCOMPARE(run->text(), QStringLiteral("STOP"));
    QTest::mousePress(run, Qt::LeftButton);
  });
  QTest::mouseClick(run, Qt::LeftButton);
  QVERIFY(pressed);
  QCOMPARE(run->text(), QStringLiteral("Update Now"));
  QVERIFY(run->isDown());
  form.SetYieldHook({});
  QTest::mouseRelease(run, Qt::LeftButton);
  form.FlushPending();
  // The click acted as the STOP it was pressed on: canceled, nothing copied.
  QCOMPARE(pair.fixture.TakeMessages(), Lines{"Operation Canceled."});
  QCOMPARE(run->text(), QStringLiteral("Pre-Scan"));
  QCOMPARE(pair.Model().LineCount(), size_t{0});
  QVERIFY(std::filesystem::is_empty(pair.b));
  QVERIFY(!pair.fixture.Button("Command5")->isVisible());
  QVERIFY(pair.fixture.Button("Command2")->isEnabled());

  // A press and release on "Update Now" still updates.
  pair.PreScan();
  QTest::mouseClick(run, Qt::LeftButton);
  QCOMPARE(pair.fixture.TakeMessages(), Lines{"Completed  20 actions."});
  QVERIFY(std::filesystem::exists(Join(pair.b, "file0.txt")));
}

void Form1InputTest::TheFocusedButtonShowsARing() {
  WindowFixture fixture;
  kestrand::Form1& form = fixture.Open();
  form.ShowCentred();
  form.activateWindow();
  QVERIFY(QTest::qWaitForWindowActive(&form));
  QPushButton* button = fixture.Button("Command3");
  const QColor ring = button->palette().color(QPalette::Highlight);
  auto ring_pixels = [&] {
    const QImage image = button->grab().toImage();
    int count = 0;
    for (int y = 0; y < image.height(); ++y) {
      for (int x = 0; x < image.width(); ++x) count += image.pixelColor(x, y) == ring;
    }
    return count;
  };
  fixture.Button("Command1")->setFocus(Qt::TabFocusReason);
  const int unfocused = ring_pixels();
  button->setFocus(Qt::TabFocusReason);
  QVERIFY(button->hasFocus());
  const int focused = ring_pixels();
  // A ring two pixels wide all round the button's face.
  QVERIFY2(focused - unfocused >= 2 * (button->width() + button->height()),
           qPrintable(QStringLiteral("%1 against %2").arg(focused).arg(unfocused)));
}

QTEST_MAIN(Form1InputTest)
#include "form1_input_test.moc"
