// The main window under a real window manager (openbox on a private Xvfb): the layout at
// start-up, before the frame is known, is the layout that a resize to the same size gives,
// the window manager is told the minimum size for its own frame, and message boxes are wide
// enough for their caption in its title bar.
#include <QApplication>
#include <QListView>
#include <QProcess>
#include <QPushButton>
#include <QTimer>
#include <QtTest>
#include <cstdlib>
#include <map>
#include <memory>

#include "kestrand/window/form1.h"
#include "platform/qt/desktop.h"
#include "tests/desktop/desktop_session.h"
#include "tests/window/window_fixture.h"

using kestrand::testing::DesktopSession;
using kestrand::testing::WindowFixture;

namespace {

DesktopSession* session = nullptr;

constexpr const char* kLaidOut[] = {"List1",        "List2",      "Label1",  "Label2",
                                    "ProgressBar1", "Animation1", "Command1"};

std::map<QString, QRect> Places(WindowFixture& fixture) {
  std::map<QString, QRect> places;
  for (const char* name : kLaidOut)
    places[QString::fromLatin1(name)] = fixture.Control(name)->geometry();
  return places;
}

constexpr int kTimeout = 10000;  // ms; only reached when what is waited for never comes

QString Describe(const std::map<QString, QRect>& places) {
  QString text;
  for (const auto& [name, r] : places) {
    text += QStringLiteral("%1 %2,%3 %4x%5; ")
                .arg(name)
                .arg(r.x())
                .arg(r.y())
                .arg(r.width())
                .arg(r.height());
  }
  return text;
}

}  // namespace

class WindowManagerTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase();
  void TheStartUpLayoutIsTheResizeLayoutOfTheSameSize();
  void TheWindowManagerIsToldTheMinimumSize();
  void MessageBoxesAreWideEnoughForTheirCaption();
};

void WindowManagerTest::initTestCase() {
  if (!session->ready()) {
    QSKIP(qPrintable(QStringLiteral("no private display with a window manager: ") +
                     QString::fromStdString(session->failure())));
  }
  QCOMPARE(QGuiApplication::platformName(), QStringLiteral("xcb"));
}

void WindowManagerTest::TheStartUpLayoutIsTheResizeLayoutOfTheSameSize() {
  WindowFixture fixture;
  kestrand::Form1& form = fixture.Open();
  form.ShowCentred();
  QVERIFY(QTest::qWaitForWindowExposed(&form));
  // The window manager's frame is there by now: the layout must not have waited for it.
  QTRY_VERIFY_WITH_TIMEOUT(form.frameGeometry().size() != form.size(), 10000);
  const QSize client = form.size();

  // At the designed client area of 780 x 422 pixels (96 dots per inch) every control stands at
  // its designed place, the lists at List1's designed height.
  QCOMPARE(client, QSize(780, 422));
  const std::map<QString, QRect> designed = {
      {"List1", {8, 72, 764, 303}},        {"List2", {8, 72, 764, 303}},
      {"Label1", {128, 8, 577, 17}},       {"Label2", {128, 24, 577, 33}},
      {"ProgressBar1", {8, 384, 764, 25}}, {"Animation1", {704, 0, 65, 41}},
      {"Command1", {8, 16, 105, 25}}};
  QTRY_VERIFY2_WITH_TIMEOUT(Places(fixture) == designed, qPrintable(Describe(Places(fixture))),
                            kTimeout);
  const std::map<QString, QRect> at_start = Places(fixture);

  // A resize away and back to the same size, through the window manager, lays it out alike.
  form.resize(client + QSize(45, 30));
  QTRY_COMPARE_WITH_TIMEOUT(form.size(), client + QSize(45, 30), kTimeout);
  QTRY_COMPARE_WITH_TIMEOUT(fixture.Control("List2")->width(), 764 + 45, kTimeout);
  QTRY_COMPARE_WITH_TIMEOUT(fixture.Control("ProgressBar1")->y(), 384 + 30, kTimeout);
  form.resize(client);
  QTRY_COMPARE_WITH_TIMEOUT(form.size(), client, kTimeout);
  QTRY_VERIFY2_WITH_TIMEOUT(Places(fixture) == at_start, qPrintable(Describe(Places(fixture))),
                            kTimeout);
}

void WindowManagerTest::TheWindowManagerIsToldTheMinimumSize() {
  WindowFixture fixture;
  kestrand::Form1& form = fixture.Open();
  form.ShowCentred();
  QVERIFY(QTest::qWaitForWindowExposed(&form));
  QTRY_VERIFY_WITH_TIMEOUT(form.frameGeometry().size() != form.size(), 10000);
  // 8000 x 2600 twips are 533 x 173 pixels at 96 dots per inch, frame included: what the
  // window manager reads, the size hints of the client window, is that less its own frame.
  const QSize frame = form.frameGeometry().size() - form.size();
  const QSize least = QSize(533, 173) - frame;
  QTRY_COMPARE(form.minimumSize(), least);
  QString hints;
  QTRY_VERIFY_WITH_TIMEOUT(
      [&] {
        QProcess xprop;
        xprop.start(QStringLiteral("xprop"), {QStringLiteral("-id"), QString::number(form.winId()),
                                              QStringLiteral("WM_NORMAL_HINTS")});
        xprop.waitForFinished(10000);
        hints = QString::fromLocal8Bit(xprop.readAllStandardOutput());
        return hints.contains(QStringLiteral("program specified minimum size: %1 by %2")
                                  .arg(least.width())
                                  .arg(least.height()));
      }(),
      10000);

  // The window manager keeps the window there when asked for less: 533 x 173 on screen.
  form.resize(300, 100);
  QTRY_COMPARE_WITH_TIMEOUT(form.frameGeometry().size(), QSize(533, 173), 10000);
}

void WindowManagerTest::MessageBoxesAreWideEnoughForTheirCaption() {
  // The title bar holds the caption beside the window manager's buttons (openbox draws an icon,
  // minimize, maximize and close, each about as wide as the bar is high, and pads the caption
  // by about as much again): a box that is narrower than that shows its caption cut ("q...el").
  for (const char* title : {"quandrel", "kestrand", "options"}) {
    QRect frame;
    QRect client;
    QTimer::singleShot(0, qApp, [&] {
      const auto measure = [&] {
        QWidget* box = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((box = QApplication::activeModalWidget()) != nullptr &&
                                     box->windowTitle() == QString::fromLatin1(title) &&
                                     QTest::qWaitForWindowExposed(box) &&
                                     box->frameGeometry().width() > box->width() &&
                                     box->frameGeometry().height() > box->height(),
                                 3 * kTimeout);
        frame = box->frameGeometry();
        client = box->geometry();
      };
      measure();
      // Answered whatever the checks found: a box left open would hold the test until killed.
      if (QWidget* box = QApplication::activeModalWidget()) {
        if (auto* button = box->findChild<QPushButton*>()) {
          button->click();
        } else {
          box->close();
        }
      }
    });
    kestrand::desktop::ShowMessage(nullptr, QString::fromLatin1(title),
                                   QStringLiteral("List Saved."), kestrand::desktop::Buttons::kOk,
                                   kestrand::desktop::Icon::kInformation);
    QVERIFY2(frame.isValid(), title);
    QFont bold = QApplication::font();
    bold.setBold(true);
    const int title_bar = client.top() - frame.top();
    const int needed =
        QFontMetrics(bold).horizontalAdvance(QString::fromLatin1(title)) + 5 * title_bar;
    QVERIFY2(
        frame.width() >= needed,
        qPrintable(
            QStringLiteral("%1: %2 wide, needs %3").arg(title).arg(frame.width()).arg(needed)));
  }
}

int main(int argc, char** argv) {
  // The display comes first: the application connects to it as it is made.
  auto desktop = std::make_unique<DesktopSession>(true);
  session = desktop.get();
  ::setenv("QT_QPA_PLATFORM", session->ready() ? "xcb" : "offscreen", 1);
  int result = 0;
  {
    QApplication app(argc, argv);
    WindowManagerTest test;
    result = QTest::qExec(&test, argc, argv);
  }
  desktop.reset();
  return result;
}

#include "window_manager_test.moc"
