// FakeWindow: a scripted stand-in for the main window. It keeps the lists and control states,
// records every message, answers them from a script, and runs chosen actions at yields.
#pragma once

#include <deque>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "kestrand/engine/engine.h"
#include "kestrand/engine/main_window.h"

namespace kestrand::testing {

class FakeWindow : public MainWindow {
 public:
  struct Line {
    std::string text;
    bool checked = false;
  };
  struct Shown {
    std::string text;
    Buttons buttons;
    MessageIcon icon;
    std::string detail;
  };

  FakeWindow();

  // MainWindow.
  void InsertLine(ListId list, std::string text) override;
  size_t LineCount(ListId list) const override;
  void ClearList(ListId list) override;
  std::vector<CheckedLine> CheckedLines() const override;
  void RemoveLines(const std::vector<size_t>& rows) override;
  void SetVisible(Control control, bool visible) override { visible_[control] = visible; }
  void SetEnabled(Control control, bool enabled) override { enabled_[control] = enabled; }
  void SetCaption(Control control, const std::string& caption) override;
  void Repaint(Control) override {}
  void RepaintAll() override {}
  void SetProgressMax(int64_t max) override { progress_max = max; }
  void SetProgressValue(int64_t value) override { progress_value = value; }
  void StartAnimation() override;
  void StopAnimation() override;
  Answer Message(const std::string& text, Buttons buttons, MessageIcon icon,
                 const std::string& detail) override;
  void Yield() override;
  void WaitingYield() override;
  void ShowWindow() override { shown = true; }
  bool OpenReadme(const std::string& path) override;
  void EndProgram() override { ended = true; }

  // Script.
  // Answers for the next messages with a choice of buttons, in order; without one, OK/Cancel
  // gets OK and Yes/No gets Yes.
  std::deque<Answer> answers;
  // Run at every yield (count is the yield's number, from 1).
  std::function<void(size_t count)> on_yield;
  // Run at every yield while the walk waits for a copy (count from 1, counted apart).
  std::function<void(size_t count)> on_waiting_yield;
  // Lines a list is taken to hold beyond its real ones (to reach the list limits quickly);
  // clearing the list drops them.
  std::map<ListId, size_t> extra_lines;
  // What OpenReadme answers: false as when nothing could show the read-me.
  bool readme_opens = true;

  // What the engine did.
  std::deque<Line>& list(ListId id) { return id == ListId::kList1 ? list1 : list2; }
  std::vector<std::string> Texts(ListId id) const;  // top first
  bool visible(Control c) const { return visible_.at(c); }
  bool enabled(Control c) const { return enabled_.at(c); }
  const std::string& caption(Control c) const { return captions_.at(c); }
  // Messages shown whose text is exactly text.
  size_t CountMessages(const std::string& text) const;
  std::vector<std::string> MessageTexts() const;

  std::deque<Line> list1, list2;  // front is the top
  std::vector<Shown> messages;
  std::vector<std::string> readmes;
  std::vector<std::string> label2_history;
  int64_t progress_max = 100;
  int64_t progress_value = 0;
  bool animation_playing = false;
  int animation_starts = 0;
  size_t yields = 0;
  size_t waiting_yields = 0;
  bool shown = false;
  bool ended = false;

 private:
  std::map<Control, bool> visible_;
  std::map<Control, bool> enabled_;
  std::map<Control, std::string> captions_;
};

// Runs f and tells whether the engine ended the program on the way.
bool EndsProgram(const std::function<void()>& f);

}  // namespace kestrand::testing
