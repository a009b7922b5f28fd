// A window that draws nothing: the engine alone, for the benchmarks' comparisons. It counts the
// lines of each list and answers every message with Yes (OK where that is the only button).
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "kestrand/engine/main_window.h"

namespace kestrand::bench {

class NullWindow : public MainWindow {
 public:
  // With report, each message's text goes to stderr.
  explicit NullWindow(bool report = false) : report_(report) {}

  void InsertLine(ListId list, std::string) override { ++lines_[Index(list)]; }
  size_t LineCount(ListId list) const override { return lines_[Index(list)]; }
  void ClearList(ListId list) override { lines_[Index(list)] = 0; }
  std::vector<CheckedLine> CheckedLines() const override { return {}; }
  void RemoveLines(const std::vector<size_t>&) override {}
  void SetVisible(Control, bool) override {}
  void SetEnabled(Control, bool) override {}
  void SetCaption(Control, const std::string&) override {}
  void Repaint(Control) override {}
  void RepaintAll() override {}
  void SetProgressMax(int64_t) override {}
  void SetProgressValue(int64_t) override {}
  void StartAnimation() override {}
  void StopAnimation() override {}
  Answer Message(const std::string& text, Buttons, MessageIcon, const std::string&) override {
    if (report_) std::fprintf(stderr, "message: %s\n", text.c_str());
    return Answer::kYes;
  }
  void Yield() override {}
  void WaitingYield() override {}
  void ShowWindow() override {}
  bool OpenReadme(const std::string&) override { return true; }
  void EndProgram() override {}

  size_t lines(ListId list) const { return lines_[Index(list)]; }

 private:
  static size_t Index(ListId list) { return list == ListId::kList1 ? 0 : 1; }
  bool report_;
  size_t lines_[2] = {0, 0};
};

}  // namespace kestrand::bench
