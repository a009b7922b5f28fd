// The main window under a real window manager (openbox on a private Xvfb): the layout at
// start-up, before the frame is known, is the layout that a resize to the same size gives,
// and the window manager is told the minimum size.
#include <QApplication>
#include <QListView>
#include <QProcess>
#include <QtTest>
#include <cstdlib>
#include <map>
#include <memory>

#include "kestrand/window/form1.h"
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

// Lets the window manager and the window settle: until the client has size and nothing more
// arrives for a while.
void Settle(QWidget& window, QSize size) {
  QTRY_COMPARE_WITH_TIMEOUT(window.size(), size, 10000);
  QTest::qWait(100);
}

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
  QTest::qWait(100);
  const std::map<QString, QRect> at_start = Places(fixture);

  // At the designed client area of 780 x 422 pixels (96 dots per inch) every control stands at
  // its designed place, the lists at List1's designed height.
  QCOMPARE(client, QSize(780, 422));
  const std::map<QString, QRect> designed = {
      {"List1", {8, 72, 764, 303}},        {"List2", {8, 72, 764, 303}},
      {"Label1", {128, 8, 577, 17}},       {"Label2", {128, 24, 577, 33}},
      {"ProgressBar1", {8, 384, 764, 25}}, {"Animation1", {704, 0, 65, 41}},
      {"Command1", {8, 16, 105, 25}}};
  QVERIFY2(at_start == designed, qPrintable(Describe(at_start)));

  // A resize away and back to the same size, through the window manager, lays it out alike.
  form.resize(client + QSize(45, 30));
  Settle(form, client + QSize(45, 30));
  QCOMPARE(fixture.Control("List2")->width(), 764 + 45);
  QCOMPARE(fixture.Control("ProgressBar1")->y(), 384 + 30);
  form.resize(client);
  Settle(form, client);
  const std::map<QString, QRect> after_resize = Places(fixture);
  QVERIFY2(after_resize == at_start, qPrintable(Describe(after_resize)));
}

void WindowManagerTest::TheWindowManagerIsToldTheMinimumSize() {
  WindowFixture fixture;
  kestrand::Form1& form = fixture.Open();
  form.ShowCentred();
  QVERIFY(QTest::qWaitForWindowExposed(&form));
  // What the window manager reads: the size hints of the client window. 8000 x 2600 twips
  // outer are 526 x 140 pixels of client area at 96 dots per inch.
  QProcess xprop;
  xprop.start(QStringLiteral("xprop"), {QStringLiteral("-id"), QString::number(form.winId()),
                                        QStringLiteral("WM_NORMAL_HINTS")});
  QVERIFY(xprop.waitForFinished(10000));
  const QString hints = QString::fromLocal8Bit(xprop.readAllStandardOutput());
  QVERIFY2(hints.contains(QStringLiteral("program specified minimum size: 526 by 140")),
           qPrintable(hints));

  // The window manager keeps the window there when asked for less.
  form.resize(300, 100);
  QTest::qWait(200);
  QVERIFY2(form.width() >= 526 && form.height() >= 140,
           qPrintable(QStringLiteral("%1x%2").arg(form.width()).arg(form.height())));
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
