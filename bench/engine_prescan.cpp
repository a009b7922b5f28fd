// Times the engine's pre-scan of the folder pairs of a program folder through a window that
// does nothing, or with --update its start-up in automatic mode (options.dat record 1 "TRUE"),
// which runs the update at once and ends.
// Usage: engine_prescan [--update] [--workers N] [--staging N] PROGRAM_FOLDER
//   (prints seconds and the lines of the list; --workers sets the listing workers, --staging
//   the staging workers)
#include <chrono>
#include <cstdio>
#include <string>

#include "bench/null_window.h"
#include "kestrand/engine/engine.h"

int main(int argc, char** argv) {
  bool update = false;
  unsigned workers = kestrand::Lister::DefaultWorkers();
  unsigned staging = kestrand::Stager::DefaultWorkers();
  std::string folder;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--update") {
      update = true;
    } else if (arg == "--workers" && i + 1 < argc) {
      workers = static_cast<unsigned>(std::stoul(argv[++i]));
    } else if (arg == "--staging" && i + 1 < argc) {
      staging = static_cast<unsigned>(std::stoul(argv[++i]));
    } else if (folder.empty()) {
      folder = arg;
    } else {
      folder.clear();
      break;
    }
  }
  if (folder.empty()) {
    std::fprintf(stderr, "usage: %s [--update] [--workers N] [--staging N] PROGRAM_FOLDER\n",
                 argv[0]);
    return 2;
  }
  kestrand::bench::NullWindow window(/*report=*/true);
  kestrand::Engine engine(
      window, folder, [] { return std::time(nullptr); }, workers, staging);
  const auto start = std::chrono::steady_clock::now();
  if (update) {
    try {
      engine.Form1Load();
    } catch (const kestrand::ProgramEnded&) {
      // The automatic run ends the program when it is done.
    }
  } else {
    engine.Command1Click();
  }
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  std::printf("%.3f %zu\n", took.count(),
              window.lines(update ? kestrand::ListId::kList1 : kestrand::ListId::kList2));
  return 0;
}
