// The skip list: the table of action texts a run leaves alone, skip.dat, and the
// "Always SKIP Checked Files" button.
#include "common/skip_lines.h"
#include "kestrand/engine/engine.h"
#include "platform/file.h"
#include "platform/fs.h"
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

// text with its carriage returns and line feeds as the marks that the lists show for them
// (U+23CE and U+21B5, in UTF-8), so that a message can name it on one line of its own.
std::string WithVisibleLineBreaks(const std::string& text) {
  std::string shown;
  for (char c : text) {
    if (c == '\r') {
      shown += "\xE2\x8F\x8E";
    } else if (c == '\n') {
      shown += "\xE2\x86\xB5";
    } else {
      shown += c;
    }
  }
  return shown;
}

// Creates an empty file at path when there is none; an existing one is left untouched.
void EnsureExists(const std::string& path) {
  if (fs::FileExists(path)) return;
  File::Open(path, File::Mode::kAppend).Close();
}

// The content of the file at path, as far as the size it has when opened (a device that reads
// on for ever gives nothing). Throws FsError.
std::string ReadWhole(const std::string& path) {
  const File file = File::Open(path, File::Mode::kRead);
  std::string content(file.Size(), '\0');
  content.resize(file.ReadAt(0, content.data(), content.size()));
  return content;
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
      refused += "\n" + WithVisibleLineBreaks(line.text);
    }
  }
  // Every line is saved before any leaves the list, and all of them or none: the lines are
  // appended to what the file holds and the result replaces it in one step, synced to the disk.
  // A disk that fills, a failed sync or close, or the program killed leaves the file as it was.
  try {
    EnsureExists(path);
    if (!lines.empty()) {
      std::string content = ReadWhole(path);
      // A last line without its end (typed by hand) must not run on into the first new one.
      if (!content.empty() && content.back() != '\r' && content.back() != '\n') {
        content += "\r\n";
      }
      content += lines;
      fs::WriteFileReplacing(path, content);
    }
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
