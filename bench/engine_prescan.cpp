// Times the engine's pre-scan of the folder pairs of a program folder through a window that
// does nothing, or with --update its start-up in automatic mode (options.dat record 1 "TRUE"),
// which runs the update at once and ends.
// Usage: engine_prescan [--update] [--workers N] [--staging N] PROGRAM_FOLDER
//   (prints seconds and the lines of the list; --workers sets the listing workers, --staging
//   the staging workers)
#include <chrono>
#include <cstdio>
#include <string>

#include "kestrand/engine/engine.h"

namespace {

class NullWindow : public kestrand::MainWindow {
 public:
  void InsertLine(kestrand::ListId list, std::string) override { ++lines_[Index(list)]; }
  size_t LineCount(kestrand::ListId list) const override { return lines_[Index(list)]; }
  void ClearList(kestrand::ListId list) override { lines_[Index(list)] = 0; }
  std::vector<kestrand::CheckedLine> CheckedLines() const override { return {}; }
  void RemoveLines(const std::vector<size_t>&) override {}
  void SetVisible(kestrand::Control, bool) override {}
  void SetEnabled(kestrand::Control, bool) override {}
  void SetCaption(kestrand::Control, const std::string&) override {}
  void Repaint(kestrand::Control) override {}
  void RepaintAll() override {}
  void SetProgressMax(int64_t) override {}
  void SetProgressValue(int64_t) override {}
  void StartAnimation() override {}
  void StopAnimation() override {}
  kestrand::Answer Message(const std::string& text, kestrand::Buttons, kestrand::MessageIcon,
                           const std::string&) override {
    std::fprintf(stderr, "message: %s\n", text.c_str());
    return kestrand::Answer::kYes;
  }
  void Yield() override {}
  void WaitingYield() override {}
  void ShowWindow() override {}
  bool OpenReadme(const std::string&) override { return true; }
  void EndProgram() override {}

  size_t lines(kestrand::ListId list) const { return lines_[Index(list)]; }

 private:
  static size_t Index(kestrand::ListId list) { return list == kestrand::ListId::kList1 ? 0 : 1; }
  size_t lines_[2] = {0, 0};
};

}  // namespace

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
  NullWindow window;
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
