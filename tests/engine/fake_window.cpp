#include "tests/engine/fake_window.h"

#include <algorithm>
#include <set>

namespace kestrand::testing {

FakeWindow::FakeWindow() {
  for (Control c : {Control::kCommand1, Control::kCommand2, Control::kCommand3, Control::kCommand4,
                    Control::kList2, Control::kLabel3, Control::kProgressBar1}) {
    visible_[c] = true;
  }
  for (Control c : {Control::kCommand5, Control::kCommand6, Control::kList1, Control::kLabel1,
                    Control::kLabel2, Control::kAnimation1}) {
    visible_[c] = false;
  }
  for (const auto& [c, v] : visible_) enabled_[c] = true;
  captions_[Control::kCommand1] = "Pre-Scan";
  captions_[Control::kLabel2] = "Label2";
  captions_[Control::kLabel3] = "Check the actions you DO NOT want to preform";
}

void FakeWindow::InsertLine(ListId id, std::string text) { list(id).push_front({std::move(text)}); }

size_t FakeWindow::LineCount(ListId id) const {
  const auto extra = extra_lines.find(id);
  return (id == ListId::kList1 ? list1 : list2).size() +
         (extra == extra_lines.end() ? 0 : extra->second);
}

void FakeWindow::ClearList(ListId id) {
  list(id).clear();
  extra_lines.erase(id);
}

std::vector<CheckedLine> FakeWindow::CheckedLines() const {
  std::vector<CheckedLine> lines;
  for (size_t row = 0; row < list2.size(); ++row) {
    if (list2[row].checked) lines.push_back({row, list2[row].text});
  }
  return lines;
}

void FakeWindow::RemoveLines(const std::vector<size_t>& rows) {
  const std::set<size_t> gone(rows.begin(), rows.end());
  std::deque<Line> kept;
  for (size_t row = 0; row < list2.size(); ++row) {
    if (!gone.count(row)) kept.push_back(list2[row]);
  }
  list2 = std::move(kept);
}

void FakeWindow::SetCaption(Control control, const std::string& caption) {
  captions_[control] = caption;
  if (control == Control::kLabel2) label2_history.push_back(caption);
}

void FakeWindow::StartAnimation() {
  visible_[Control::kAnimation1] = true;
  animation_playing = true;
  ++animation_starts;
}

void FakeWindow::StopAnimation() {
  visible_[Control::kAnimation1] = false;
  animation_playing = false;
}

Answer FakeWindow::Message(const std::string& text, Buttons buttons, MessageIcon icon,
                           const std::string& detail) {
  messages.push_back({text, buttons, icon, detail});
  if (buttons == Buttons::kOk) return Answer::kOk;
  if (!answers.empty()) {
    const Answer answer = answers.front();
    answers.pop_front();
    return answer;
  }
  return buttons == Buttons::kOkCancel ? Answer::kOk : Answer::kYes;
}

void FakeWindow::Yield() {
  ++yields;
  if (on_yield) on_yield(yields);
}

void FakeWindow::WaitingYield() {
  ++waiting_yields;
  if (on_waiting_yield) on_waiting_yield(waiting_yields);
}

bool FakeWindow::OpenReadme(const std::string& path) {
  readmes.push_back(path);
  return readme_opens;
}

std::vector<std::string> FakeWindow::Texts(ListId id) const {
  std::vector<std::string> texts;
  for (const Line& line : (id == ListId::kList1 ? list1 : list2)) texts.push_back(line.text);
  return texts;
}

size_t FakeWindow::CountMessages(const std::string& text) const {
  return static_cast<size_t>(std::count_if(messages.begin(), messages.end(),
                                           [&](const Shown& m) { return m.text == text; }));
}

std::vector<std::string> FakeWindow::MessageTexts() const {
  std::vector<std::string> texts;
  for (const Shown& m : messages) texts.push_back(m.text);
  return texts;
}

bool EndsProgram(const std::function<void()>& f) {
  try {
    f();
  } catch (const ProgramEnded&) {
    return true;
  }
  return false;
}

}  // namespace kestrand::testing
