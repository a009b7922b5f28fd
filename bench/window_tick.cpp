// Times ticking many selected lines of List2 at once: the main window (offscreen under
// QT_QPA_PLATFORM=offscreen) gets LINES pending actions, all of them are selected, and Space is
// pressed; the time from the key press until the list has been drawn again is measured, ticking
// and clearing in turn. Prints the median and the slowest of the rounds against the target.
// Usage: window_tick [LINES] [ROUNDS]
#include <QApplication>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QListView>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "kestrand/window/form1.h"
#include "kestrand/window/line_list_model.h"

int main(int argc, char** argv) {
  const size_t lines = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 20000;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 11;
  constexpr double kTargetMs = 100;
  int qt_argc = 1;
  QApplication app(qt_argc, argv);
  const std::filesystem::path folder = std::filesystem::temp_directory_path() /
                                       ("kestrand-window-tick-" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder);
  {
    kestrand::Form1 form(folder.string());
    form.SetMessageAnswerer(
        [](const kestrand::Form1::MessageRequest&) { return kestrand::Answer::kOk; });
    form.ShowCentred();
    for (size_t i = 0; i < lines; ++i) {
      form.InsertLine(
          kestrand::ListId::kList2,
          "COPY FILE /home/user/Documents/Folder A/reports/2026/report " + std::to_string(i) +
              ".txt TO /media/backup/Folder B/reports/2026/report " + std::to_string(i) + ".txt");
    }
    form.FlushPending();
    auto* list = form.findChild<QListView*>(QStringLiteral("List2"));
    list->setFocus();
    list->selectAll();
    list->viewport()->repaint();
    QApplication::processEvents();

    std::vector<double> times;
    for (int round = 0; round < rounds; ++round) {
      QElapsedTimer timer;
      timer.start();
      QKeyEvent press(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "));
      QApplication::sendEvent(list, &press);
      list->viewport()->repaint();
      QApplication::processEvents();
      times.push_back(static_cast<double>(timer.nsecsElapsed()) / 1e6);
      QKeyEvent release(QEvent::KeyRelease, Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "));
      QApplication::sendEvent(list, &release);
    }
    const size_t ticked = form.ListModel(kestrand::ListId::kList2).CheckedRows().size();
    std::sort(times.begin(), times.end());
    const double median = times[times.size() / 2];
    const double slowest = times.back();
    std::printf(
        "ticking %zu selected lines at once: median %.1f ms, slowest %.1f ms of %d rounds "
        "(target under %.0f ms): %s\n",
        lines, median, slowest, rounds, kTargetMs, slowest < kTargetMs ? "met" : "MISSED");
    // An odd number of rounds leaves every line ticked.
    if (ticked != (rounds % 2 == 1 ? lines : 0)) {
      std::fprintf(stderr, "window_tick: %zu lines ticked, not as expected\n", ticked);
      return 1;
    }
  }
  std::filesystem::remove_all(folder);
  return 0;
}
