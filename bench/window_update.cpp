// Times what the main window costs an update, without the disk: the real window (offscreen under
// QT_QPA_PLATFORM=offscreen), set out as an update shows it, gets the calls that the engine makes
// during an update of FILES files (a yield, the progress, Label2 and its repaint for every file;
// a List1 line and its repaint for one file in LINE_EVERY), with WORK_US microseconds of busy
// work in place of each file's own work, and the same calls to a window that draws nothing.
// Prints the seconds of the window alone (the difference) first, then both times, their ratio
// and the frames that List1 drew.
// Usage: window_update PROGRAM_FOLDER [FILES] [LINE_EVERY] [WORK_US]
#include <unistd.h>

#include <QApplication>
#include <QEvent>
#include <QListView>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/null_window.h"
#include "kestrand/window/form1.h"

namespace {

// Counts the paint events of one widget.
class PaintCounter : public QObject {
 public:
  long paints = 0;

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Paint) ++paints;
    return false;
  }
};

void BusyWait(std::chrono::nanoseconds span) {
  const auto until = std::chrono::steady_clock::now() + span;
  while (std::chrono::steady_clock::now() < until) {
  }
}


// The calls of an update of files files to window, with work of busy work for each file.
// Returns the seconds it took.
double Walk(kestrand::MainWindow& window, long files, long line_every,
            std::chrono::nanoseconds work) {
  using kestrand::Control;
  const std::string a = "/var/tmp/kestrand-bench/b/A/folder-00001/folder-00011/folder-00066/";
  const std::string b = "/var/tmp/kestrand-bench/b/B/folder-00001/folder-00011/folder-00066/";
  const auto start = std::chrono::steady_clock::now();
  for (long i = 0; i < files; ++i) {
    window.Yield();
    const std::string name = "document-" + std::to_string(10000000 + i).substr(1) + ".txt";
    window.SetProgressValue(i + 1);
    window.SetCaption(Control::kLabel2, a + name + " <=> " + b + name);
    window.Repaint(Control::kLabel2);
    BusyWait(work);
    if (i % line_every == 0) {
      window.InsertLine(kestrand::ListId::kList1, "TRANSFERRED " + a + name + " TO " + b + name);
      window.Repaint(Control::kList1);
    }
  }
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s PROGRAM_FOLDER [FILES] [LINE_EVERY] [WORK_US]\n", argv[0]);
    return 2;
  }
  const std::string program = argv[1];
  const long files = argc > 2 ? std::atol(argv[2]) : 200000;
  const long line_every = argc > 3 ? std::max(1L, std::atol(argv[3])) : 13;
  const auto work = std::chrono::microseconds(argc > 4 ? std::atol(argv[4]) : 15);
  int qt_argc = 1;
  QApplication app(qt_argc, argv);
  const std::filesystem::path data = std::filesystem::temp_directory_path() /
                                     ("kestrand-window-update-" + std::to_string(::getpid()));
  std::filesystem::create_directories(data);
  // The same calls to a window that draws nothing: the walk's own time.
  kestrand::bench::NullWindow null_window;
  const double walk_seconds = Walk(null_window, files, line_every, work);
  double seconds = 0;
  long frames = 0;
  {
    kestrand::Form1 form(kestrand::fs::Folders{program, data.string()});
    form.SetMessageAnswerer(
        [](const kestrand::Form1::MessageRequest&) { return kestrand::Answer::kOk; });
    form.ShowWindow();
    // The window as an update shows it.
    using kestrand::Control;
    form.SetCaption(Control::kCommand1, "STOP");
    for (Control hidden :
         {Control::kCommand2, Control::kCommand3, Control::kCommand4, Control::kList2}) {
      form.SetVisible(hidden, false);
    }
    for (Control shown : {Control::kList1, Control::kLabel1, Control::kLabel2}) {
      form.SetVisible(shown, true);
    }
    form.SetCaption(Control::kLabel3, "The following actions have been preformed.");
    form.StartAnimation();
    form.SetProgressMax(files);
    form.SetProgressValue(0);
    form.FlushPending();
    QApplication::processEvents();

    PaintCounter counter;
    form.findChild<QListView*>(QStringLiteral("List1"))->viewport()->installEventFilter(&counter);
    seconds = Walk(form, files, line_every, work);
    form.FlushPending();
    QApplication::processEvents();
    frames = counter.paints;
  }
  std::filesystem::remove_all(data);
  const double window = seconds - walk_seconds;
  std::printf(
      "%.3f s of the window: the walk %.3f s through the window, %.3f s through one that draws "
      "nothing, %.2f times (%ld files, a line every %ld, %ld frames of List1)\n",
      window, seconds, walk_seconds, seconds / walk_seconds, files, line_every, frames);
  return 0;
}
