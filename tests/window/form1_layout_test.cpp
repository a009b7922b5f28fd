// Form1's controls at start, their designed places, stacking and tab order, and the resize
// reaction. The offscreen platform runs at 96 dots per inch, so one pixel is 15 twips exactly.
// The outer size (W, H) that the layout reads is the client size plus the frame the window was
// designed with, 120 x 510 twips (8 x 34 pixels), whatever frame the platform draws (the
// offscreen one draws 2 pixels a side). The minimum is the window's whole size on screen, the
// platform's frame included: 8000 x 2600 twips in the nearest whole pixels, 533 x 173.
#include <QLabel>
#include <QListView>
#include <QProgressBar>
#include <QPushButton>
#include <QResizeEvent>
#include <QScreen>
#include <QtTest>

#include "kestrand/window/form1.h"
#include "tests/window/window_fixture.h"

using kestrand::testing::WindowFixture;

namespace {

constexpr int kTwipsPerPixel = 15;  // at the offscreen platform's 96 dots per inch

int Twips(int pixels) { return pixels * kTwipsPerPixel; }
int Pixels(int twips) { return twips / kTwipsPerPixel; }

struct Rect {
  int left, top, width, height;
};

Rect TwipsRect(const QWidget* widget) {
  const QRect r = widget->geometry();
  return {Twips(r.x()), Twips(r.y()), Twips(r.width()), Twips(r.height())};
}

constexpr QSize kDesignedFrame(120, 510);  // twips

// Sets the outer size in twips, as dragging the frame does, and lets the window settle.
void SetOuterSize(QWidget& form, int width, int height) {
  QVERIFY(width % kTwipsPerPixel == 0 && height % kTwipsPerPixel == 0);
  form.resize(Pixels(width - kDesignedFrame.width()), Pixels(height - kDesignedFrame.height()));
  for (int i = 0; i < 10; ++i) QCoreApplication::processEvents();
}

QSize OuterTwips(QSize client) {
  return QSize(Twips(client.width()), Twips(client.height())) + kDesignedFrame;
}
QSize OuterTwips(const QWidget& form) { return OuterTwips(form.size()); }

// The minimum size on screen, frame included, in pixels: 8000 x 2600 twips.
constexpr QSize kMinimumOnScreen(533, 173);

// The frame that the platform draws around the client area, in pixels.
QSize PlatformFrame(const QWidget& form) { return form.frameGeometry().size() - form.size(); }

// Records the client sizes of the resize events that reach a widget.
class ResizeRecorder : public QObject {
 public:
  std::vector<QSize> sizes;
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Resize) sizes.push_back(static_cast<QResizeEvent*>(event)->size());
    return false;
  }
};

}  // namespace

class Form1LayoutTest : public QObject {
  Q_OBJECT

 private slots:
  void ControlsStartWithTheirCaptionsAndStates();
  void ControlsStandAtTheirDesignedPlaces();
  void CoveringButtonsAreDrawnAboveTheOnesTheyCover();
  void TabOrderFollowsTheDesignedSequence();
  void WindowOpensCentredWithItsCaptionAndIcon();
  void ResizeFitsTheControlsToTheOuterSize();
  void TheMinimumSizeIsTheWindowsOwn();
  void ASmallFrameIsSetBackToTheMinimumHeightFirst();
  void MinimizedWindowKeepsItsLayoutAndRestoringLaysItOut();
  void MaximizingLaysTheWindowOutForTheScreen();
};

void Form1LayoutTest::ControlsStartWithTheirCaptionsAndStates() {
  WindowFixture fixture;
  kestrand::Form1& form = fixture.Open();
  form.ShowCentred();
  struct Case {
    const char* name;
    const char* caption;  // nullptr: no caption
    bool shown;
  };
  constexpr Case kCases[] = {
      {"Command1", "Pre-Scan", true},
      {"Command2", "Print List", true},
      {"Command3", "Select Folders...", true},
      {"Command4", "Set Options...", true},
      {"Command5", "Reset", false},
      {"Command6", "Always SKIP Checked Files", false},
      {"List2", nullptr, true},
      {"List1", nullptr, false},
      {"Label1", "Working... ", false},
      {"Label2", "Label2", false},
      {"Label3", "Check the actions you DO NOT want to preform", true},
      {"ProgressBar1", nullptr, true},
      {"Animation1", nullptr, false},
  };
  for (const Case& c : kCases) {
    QWidget* control = fixture.Control(c.name);
    QVERIFY2(control != nullptr, c.name);
    QVERIFY2(control->isVisible() == c.shown, c.name);
    QVERIFY2(control->isEnabled(), c.name);
    if (auto* button = qobject_cast<QPushButton*>(control)) {
      QCOMPARE(button->text(), QString::fromUtf8(c.caption));
    } else if (auto* label = qobject_cast<QLabel*>(control)) {
      QCOMPARE(label->text(), QString::fromUtf8(c.caption));
    }
  }
  QCOMPARE(fixture.List("List1")->model()->rowCount(), 0);
  QCOMPARE(fixture.List("List2")->model()->rowCount(), 0);
  QCOMPARE(fixture.Progress()->value(), 0);
  QCOMPARE(fixture.Progress()->maximum(), 100);
}

void Form1LayoutTest::ControlsStandAtTheirDesignedPlaces() {
  WindowFixture fixture;
  kestrand::Form1& form = fixture.Open();
  form.ShowCentred();
  QCoreApplication::processEvents();
  // Client 11700 x 6330 twips as designed, so W = 11820 and H = 6840.
  QCOMPARE(Twips(form.width()), 11700);
  QCOMPARE(Twips(form.height()), 6330);
  QCOMPARE(OuterTwips(form), QSize(11820, 6840));
  struct Case {
    const char* name;
    Rect place;
  };
  const Case kCases[] = {
      {"Command1", {120, 240, 1575, 375}},
      {"Command2", {1920, 240, 1575, 375}},
      {"Command3", {3720, 240, 1575, 375}},
      {"Command4", {5520, 240, 1575, 375}},
      {"Command5", {120, 600, 1575, 375}},
      {"Command6", {1920, 240, 1575, 735}},
      {"Label3", {120, 840, 11415, 255}},
      // The layout has fitted these to W and H already: at the designed size the label, the
      // clip and the bar stand at their designed places, both lists at List1's.
      {"Label1", {1920, 120, 8655, 255}},
      {"Label2", {1920, 360, 8655, 495}},
      {"Animation1", {10560, 0, 975, 615}},
      {"List1", {120, 1080, 11460, 4545}},
      {"List2", {120, 1080, 11460, 4545}},
      {"ProgressBar1", {120, 5760, 11460, 375}},
  };
  for (const Case& c : kCases) {
    const Rect actual = TwipsRect(fixture.Control(c.name));
    QVERIFY2(actual.left == c.place.left && actual.top == c.place.top &&
                 actual.width == c.place.width && actual.height == c.place.height,
             qPrintable(QStringLiteral("%1 at %2,%3 %4x%5")
                            .arg(QString::fromUtf8(c.name))
                            .arg(actual.left)
                            .arg(actual.top)
                            .arg(actual.width)
                            .arg(actual.height)));
  }
}

void Form1LayoutTest::CoveringButtonsAreDrawnAboveTheOnesTheyCover() {
  WindowFixture fixture;
  kestrand::Form1& form = fixture.Open();
  form.ShowCentred();
  fixture.Button("Command5")->show();
  fixture.Button("Command6")->show();
  // Command6 covers Command2 whole; Command5 and Command1 share the 15 twips from 600 to 615.
  QCOMPARE(form.childAt(fixture.Button("Command2")->geometry().center()),
           fixture.Control("Command6"));
  const QPoint shared(Pixels(500), Pixels(600));
  QVERIFY(fixture.Button("Command1")->geometry().contains(shared));
  QCOMPARE(form.childAt(shared), fixture.Control("Command5"));
}

void Form1LayoutTest::TabOrderFollowsTheDesignedSequence() {
  WindowFixture fixture;
  kestrand::Form1& form = fixture.Open();
  const QStringList expected = {"Command1", "Command2", "Command3", "Command4",
                                "Command5", "List2",    "List1",    "Command6"};
  QStringList chain;
  QWidget* widget = fixture.Control("Command1");
  do {
    if (widget->focusPolicy() & Qt::TabFocus) chain << widget->objectName();
    widget = widget->nextInFocusChain();
  } while (widget != fixture.Control("Command1") && widget != &form);
  chain.removeAll(QString());
  QCOMPARE(chain, expected);
}

void Form1LayoutTest::WindowOpensCentredWithItsCaptionAndIcon() {
  WindowFixture fixture;
  kestrand::Form1& form = fixture.Open();
  form.ShowCentred();
  QCoreApplication::processEvents();
  QCOMPARE(form.windowTitle(), QStringLiteral("Kestrand - Compare Folders"));
  QVERIFY(!form.windowIcon().isNull());
  QVERIFY(!form.windowIcon().pixmap(32).isNull());
  const QRect available = form.screen()->availableGeometry();
  QVERIFY(qAbs(form.geometry().center().x() - available.center().x()) <= 2);
  QVERIFY(qAbs(form.geometry().center().y() - available.center().y()) <= 2);
  QVERIFY(form.windowFlags() & Qt::WindowMinimizeButtonHint);
  QVERIFY(form.windowFlags() & Qt::WindowMaximizeButtonHint);
}

void Form1LayoutTest::ResizeFitsTheControlsToTheOuterSize() {
  WindowFixture fixture;
  kestrand::Form1& form = fixture.Open();
  form.ShowCentred();
  // The outer size (as the layout reads it) at the minimum.
  const QSize least = OuterTwips(kMinimumOnScreen - PlatformFrame(form));
  struct Case {
    const char* name;
    QSize set;    // outer size set, twips
    QSize outer;  // outer size after the reaction
  };
  const Case kCases[] = {
      {"the minimum is left alone", least, least},
      {"a pixel below the minimum each way", least - QSize(15, 15), least},
      {"the designed size", {11820, 6840}, {11820, 6840}},
      {"wider by 1005", {12825, 6840}, {12825, 6840}},
      {"6000 by 1995 becomes the minimum", {6000, 1995}, least},
      {"too low only", {9000, 1500}, {9000, least.height()}},
      {"too narrow only", {7005, 5010}, {least.width(), 5010}},
  };
  const QStringList fixed = {"Command1", "Command2", "Command3", "Command4",
                             "Command5", "Command6", "Label3"};
  std::vector<QRect> fixed_places;
  for (const QString& name : fixed)
    fixed_places.push_back(fixture.Control(qPrintable(name))->geometry());

  for (const Case& c : kCases) {
    SetOuterSize(form, c.set.width(), c.set.height());
    QVERIFY2(OuterTwips(form) == c.outer, c.name);
    const int w = c.outer.width();
    const int h = c.outer.height();
    for (const char* list : {"List1", "List2"}) {
      const Rect r = TwipsRect(fixture.Control(list));
      QVERIFY2(r.left == 120 && r.top == 1080 && r.width == w - 360 && r.height == h - 2295,
               c.name);
    }
    const Rect label1 = TwipsRect(fixture.Control("Label1"));
    const Rect label2 = TwipsRect(fixture.Control("Label2"));
    QVERIFY2(label1.width == w - 3165 && label1.left == 1920 && label1.height == 255, c.name);
    QVERIFY2(label2.width == w - 3165 && label2.left == 1920 && label2.height == 495, c.name);
    const Rect animation = TwipsRect(fixture.Control("Animation1"));
    QVERIFY2(animation.left == w - 1260 && animation.top == 0 && animation.width == 975, c.name);
    const Rect progress = TwipsRect(fixture.Control("ProgressBar1"));
    QVERIFY2(progress.width == w - 360 && progress.top == h - 1080 && progress.left == 120 &&
                 progress.height == 375,
             c.name);
    for (qsizetype i = 0; i < fixed.size(); ++i) {
      QVERIFY2(fixture.Control(qPrintable(fixed[i]))->geometry() == fixed_places[size_t(i)],
               c.name);
    }
  }
}

void Form1LayoutTest::TheMinimumSizeIsTheWindowsOwn() {
  WindowFixture fixture;
  kestrand::Form1& form = fixture.Open();
  form.ShowCentred();
  QCoreApplication::processEvents();
  // Given to the window system, which stops a drag there: 8000 x 2600 twips on screen, with the
  // frame that the platform draws.
  QCOMPARE(form.minimumSize(), kMinimumOnScreen - PlatformFrame(form));
  SetOuterSize(form, 6000, 1995);
  QCOMPARE(form.frameGeometry().size(), kMinimumOnScreen);
}

void Form1LayoutTest::ASmallFrameIsSetBackToTheMinimumHeightFirst() {
  WindowFixture fixture;
  kestrand::Form1& form = fixture.Open();
  form.ShowCentred();
  QCoreApplication::processEvents();
  // As under a window manager that does not heed the minimum: the reaction keeps it itself.
  form.setMinimumSize(0, 0);
  ResizeRecorder recorder;
  form.installEventFilter(&recorder);
  const QSize frame(Pixels(kDesignedFrame.width()), Pixels(kDesignedFrame.height()));
  form.resize(Pixels(6000) - frame.width(), Pixels(1995) - frame.height());
  form.removeEventFilter(&recorder);
  // The drag, then the height set back (nested in it), then the width (nested again).
  QVERIFY(recorder.sizes.size() >= 3);
  const QSize least = kMinimumOnScreen - PlatformFrame(form);
  QCOMPARE(OuterTwips(recorder.sizes[0]), QSize(6000, 1995));
  QCOMPARE(recorder.sizes[1], QSize(Pixels(6000) - frame.width(), least.height()));
  QCOMPARE(recorder.sizes[2], least);
  for (int i = 0; i < 10; ++i) QCoreApplication::processEvents();
  QCOMPARE(form.frameGeometry().size(), kMinimumOnScreen);
  // Laid out for that size: with a frame as the window was designed with (8 x 34 pixels) this
  // is W = 7995 and H = 2595, the lists 7635 by 300, the labels 4830, the clip at 6735 and the
  // bar at 1515, 5 twips (a third of a pixel) from the exact figures; with the platform's own
  // frame the client area, and the layout with it, is larger by the difference.
  const int w = OuterTwips(least).width();
  const int h = OuterTwips(least).height();
  QCOMPARE(TwipsRect(fixture.Control("List1")).width, w - 360);
  QCOMPARE(TwipsRect(fixture.Control("List1")).height, h - 2295);
  QCOMPARE(TwipsRect(fixture.Control("List2")).width, w - 360);
  QCOMPARE(TwipsRect(fixture.Control("List2")).height, h - 2295);
  QCOMPARE(TwipsRect(fixture.Control("Label1")).width, w - 3165);
  QCOMPARE(TwipsRect(fixture.Control("Label2")).width, w - 3165);
  QCOMPARE(TwipsRect(fixture.Control("Animation1")).left, w - 1260);
  QCOMPARE(TwipsRect(fixture.Control("ProgressBar1")).width, w - 360);
  QCOMPARE(TwipsRect(fixture.Control("ProgressBar1")).top, h - 1080);
}

void Form1LayoutTest::MinimizedWindowKeepsItsLayoutAndRestoringLaysItOut() {
  WindowFixture fixture;
  kestrand::Form1& form = fixture.Open();
  form.ShowCentred();
  SetOuterSize(form, 10005, 5010);
  const Rect list_before = TwipsRect(fixture.Control("List1"));
  form.showMinimized();
  QCoreApplication::processEvents();
  QVERIFY(form.isMinimized());
  // A size change while minimized (the platform reports the task bar's button, say) changes
  // no control.
  form.resize(Pixels(9000), Pixels(3000));
  const Rect list_minimized = TwipsRect(fixture.Control("List1"));
  QCOMPARE(list_minimized.width, list_before.width);
  QCOMPARE(list_minimized.height, list_before.height);
  QCOMPARE(Twips(form.width()), 9000);
  form.showNormal();
  for (int i = 0; i < 10; ++i) QCoreApplication::processEvents();
  QVERIFY(!form.isMinimized());
  const QSize outer = OuterTwips(form);
  QVERIFY(outer.width() >= 8000 && outer.height() >= 2600);
  QCOMPARE(TwipsRect(fixture.Control("List1")).width, outer.width() - 360);
  QCOMPARE(TwipsRect(fixture.Control("List1")).height, outer.height() - 2295);
}

void Form1LayoutTest::MaximizingLaysTheWindowOutForTheScreen() {
  WindowFixture fixture;
  kestrand::Form1& form = fixture.Open();
  form.ShowCentred();
  form.showMaximized();
  for (int i = 0; i < 10; ++i) QCoreApplication::processEvents();
  const QSize outer = OuterTwips(form);
  QCOMPARE(form.frameGeometry().size(), form.screen()->availableGeometry().size());
  QCOMPARE(TwipsRect(fixture.Control("List2")).width, outer.width() - 360);
  QCOMPARE(TwipsRect(fixture.Control("ProgressBar1")).top, outer.height() - 1080);
}

QTEST_MAIN(Form1LayoutTest)
#include "form1_layout_test.moc"
