// The skip list: the table of action texts a run leaves alone, skip.dat, and the
// "Always SKIP Checked Files" button.
#include "common/skip_lines.h"
#include "kestrand/engine/engine.h"
#include "platform/file.h"
#include "platform/fs_error.h"

namespace kestrand {

void SkipTable::Clear() {
  entries_.clear();
  count_ = 0;
}

void SkipTable::Add(std::string_view text) {
  entries_.emplace(text);
  ++count_;
}

bool SkipTable::NotSkipped(std::string_view text) const {
  return count_ == 0 || entries_.find(text) == entries_.end();
}

namespace {

// Creates an empty file at path when there is none; an existing one is left untouched.
void EnsureExists(const std::string& path) {
  if (fs::FileExists(path)) return;
  File::Open(path, File::Mode::kAppend).Close();
}

}  // namespace

void Engine::LoadSkipFile() {
  const std::string path = DataPath("skip.dat");
  EnsureExists(path);
  ForEachSkipLineInFile(path, [this](std::string_view line) { state_.Skips.Add(line); });
}

void Engine::BuildSkipList() {
  state_.Skips.Clear();
  for (const CheckedLine& line : window_.CheckedLines()) state_.Skips.Add(line.text);
  LoadSkipFile();
  window_.ClearList(ListId::kList2);
}

void Engine::Command6Click() {
  if (running_ > 0) return;
  const std::string path = DataPath("skip.dat");
  std::string lines;
  std::vector<size_t> moved;
  std::string refused;
  for (const CheckedLine& line : window_.CheckedLines()) {
    if (FitsSkipLine(line.text)) {
      lines += SkipLine(line.text);
      moved.push_back(line.row);
    } else {
      refused += "\n" + line.text;
    }
  }
  // Every line is written before any leaves the list: a failed write loses nothing.
  try {
    EnsureExists(path);
    File file = File::Open(path, File::Mode::kAppend);
    file.Append(lines);
    file.Flush();
    file.Close();
  } catch (const FsError& e) {
    window_.Message("The checked actions could not be saved in " + path +
                        ", so they will not always be skipped. The list is unchanged.",
                    Buttons::kOk, MessageIcon::kCritical, e.what());
    return;
  }
  window_.RemoveLines(moved);
  if (!refused.empty()) {
    window_.Message(
        "These checked actions hold a line break in their text, so they cannot be skipped "
        "permanently; they stay checked in the list:" +
            refused,
        Buttons::kOk, MessageIcon::kInformation);
  }
  window_.Message(
      "The files that were checked will now always be skipped.  If you want to changed the "
      "skipped items list, choose skipped items in the options menu.",
      Buttons::kOk, MessageIcon::kInformation);
}

}  // namespace kestrand
