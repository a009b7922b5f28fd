// Times the main window's pre-scan of the folder pairs of a program folder: the window is
// shown (offscreen under QT_QPA_PLATFORM=offscreen), its run button clicked, and the time from
// the click to the end of the pre-scan printed with the number of pending actions. Message boxes
// are answered at once (OK, or Yes), so that nothing waits for a user.
// Usage: window_prescan PROGRAM_FOLDER
#include <QApplication>
#include <QElapsedTimer>
#include <QPushButton>
#include <cstdio>
#include <string>

#include "bench/shown_window.h"
#include "kestrand/window/form1.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s PROGRAM_FOLDER\n", argv[0]);
    return 2;
  }
  int qt_argc = 1;
  QApplication app(qt_argc, argv);
  kestrand::Form1 form(argv[1]);
  QPushButton* run = kestrand::bench::ShowWindow(form, "window_prescan");
  if (run == nullptr) return 1;
  QElapsedTimer timer;
  timer.start();
  run->click();
  const double seconds = static_cast<double>(timer.nsecsElapsed()) / 1e9;
  std::printf("%.3f %zu\n", seconds, form.LineCount(kestrand::ListId::kList2));
  return 0;
}
