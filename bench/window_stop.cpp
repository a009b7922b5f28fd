// Times how soon a STOP is answered: the main window (offscreen under QT_QPA_PLATFORM=offscreen)
// on PROGRAM_FOLDER runs its pre-scan and then its update; while the update runs, a click on
// the run button comes in from outside the walk, as the window system delivers one: queued for
// the window's next turn at its events, then pressed and released on the button. It comes once
// the update has listed the share SHARE of the pending actions that the pre-scan found in List1,
// or with --after-bytes once the disk of FOLDER has BYTES fewer free (a large copy is under
// way). Prints the seconds from the click to the moment the run has stopped ("Operation
// Canceled." is shown), then the seconds the update had run.
// Usage: window_stop PROGRAM_FOLDER (--after-actions SHARE | --after-bytes BYTES FOLDER)
#include <sys/statvfs.h>

#include <QApplication>
#include <QMouseEvent>
#include <QPushButton>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>

#include "bench/shown_window.h"
#include "kestrand/window/form1.h"

namespace {

using Clock = std::chrono::steady_clock;

std::optional<uint64_t> FreeBytes(const std::string& folder) {
  struct statvfs fs {};
  if (::statvfs(folder.c_str(), &fs) != 0) return std::nullopt;
  return static_cast<uint64_t>(fs.f_bavail) * fs.f_frsize;
}

// A press and a release of the left button at the middle of button.
void Click(QPushButton* button) {
  const QPointF at = QRectF(button->rect()).center();
  const QPointF global = button->mapToGlobal(at);
  QMouseEvent press(QEvent::MouseButtonPress, at, global, Qt::LeftButton, Qt::LeftButton,
                    Qt::NoModifier);
  QApplication::sendEvent(button, &press);
  QMouseEvent release(QEvent::MouseButtonRelease, at, global, Qt::LeftButton, Qt::NoButton,
                      Qt::NoModifier);
  QApplication::sendEvent(button, &release);
}

int Usage(const char* program) {
  std::fprintf(stderr,
               "usage: %s PROGRAM_FOLDER (--after-actions SHARE | --after-bytes BYTES FOLDER)\n",
               program);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) return Usage(argv[0]);
  const std::string program_folder = argv[1];
  const std::string how = argv[2];
  double after_share = 0;
  uint64_t after_bytes = 0;
  std::string watched;
  if (how == "--after-actions" && argc == 4) {
    after_share = std::strtod(argv[3], nullptr);
  } else if (how == "--after-bytes" && argc == 5) {
    after_bytes = std::strtoull(argv[3], nullptr, 10);
    watched = argv[4];
  } else {
    return Usage(argv[0]);
  }

  int qt_argc = 1;
  QApplication app(qt_argc, argv);
  kestrand::Form1 form(program_folder);
  std::optional<Clock::time_point> canceled;
  QPushButton* run = kestrand::bench::ShowWindow(form, "window_stop", [&](const std::string& text) {
    if (text == "Operation Canceled.") canceled = Clock::now();
  });
  if (run == nullptr) return 1;
  run->click();  // the pre-scan
  if (run->text() != QStringLiteral("Update Now")) {
    std::fprintf(stderr, "window_stop: the pre-scan found nothing to update\n");
    return 1;
  }

  // The click from outside: its moment is taken when it is queued for the window. The lines
  // of List1 are counted at each of the walk's yields.
  const size_t pending = form.LineCount(kestrand::ListId::kList2);
  const auto due_lines = static_cast<size_t>(after_share * static_cast<double>(pending));
  std::atomic<size_t> done_lines{0};
  form.SetYieldHook([&] { done_lines = form.LineCount(kestrand::ListId::kList1); });
  std::atomic<bool> update_over{false};
  std::optional<Clock::time_point> clicked;
  std::atomic<bool> click_queued{false};
  const std::optional<uint64_t> free_before = watched.empty() ? std::nullopt : FreeBytes(watched);
  const Clock::time_point update_start = Clock::now();
  std::thread clicker([&] {
    for (;;) {
      if (update_over) return;
      const std::optional<uint64_t> free_now = watched.empty() ? std::nullopt : FreeBytes(watched);
      const bool due = watched.empty()
                           ? done_lines >= due_lines
                           : free_before && free_now && *free_before >= *free_now + after_bytes;
      if (due) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    clicked = Clock::now();
    click_queued = true;
    QMetaObject::invokeMethod(
        &form, [run] { Click(run); }, Qt::QueuedConnection);
  });
  run->click();  // the update, which the click stops
  update_over = true;
  clicker.join();
  const double ran = std::chrono::duration<double>(Clock::now() - update_start).count();
  if (!click_queued || !canceled) {
    std::fprintf(stderr, "window_stop: the update ended after %.3f s before a STOP stopped it\n",
                 ran);
    return 1;
  }
  std::printf("%.4f %.3f\n", std::chrono::duration<double>(*canceled - *clicked).count(), ran);
  return 0;
}
