#include "common/skip_lines.h"

#include <algorithm>

#include "platform/file.h"

namespace kestrand {
namespace {

// Splits data into lines; returns how many bytes were consumed. Without at_end, the bytes
// after the last line end stay unconsumed (the line may go on in the next block), and so does
// a final CR, whose LF may come next.
size_t SplitLines(std::string_view data, bool at_end,
                  const std::function<void(std::string_view)>& on_line) {
  size_t start = 0;
  for (size_t i = 0; i < data.size(); ++i) {
    const char c = data[i];
    if (c != '\r' && c != '\n') continue;
    if (c == '\r' && i + 1 == data.size() && !at_end) break;
    if (i > start) on_line(data.substr(start, i - start));
    if (c == '\r' && i + 1 < data.size() && data[i + 1] == '\n') ++i;
    start = i + 1;
  }
  if (at_end) {
    if (start < data.size()) on_line(data.substr(start));
    return data.size();
  }
  return start;
}

}  // namespace

void ForEachSkipLine(std::string_view data, const std::function<void(std::string_view)>& on_line) {
  SplitLines(data, true, on_line);
}

void ForEachSkipLineInFile(const std::string& path,
                           const std::function<void(std::string_view)>& on_line) {
  File file = File::Open(path, File::Mode::kRead);
  constexpr size_t kBlock = 1 << 20;
  std::string pending;
  // A small file needs no large block; one that grows while it is read is still read whole.
  std::string block(static_cast<size_t>(std::clamp<uint64_t>(file.Size() + 1, 64, kBlock)), '\0');
  uint64_t offset = 0;
  for (;;) {
    const size_t got = file.ReadAt(offset, block.data(), block.size());
    offset += got;
    const bool at_end = got == 0;
    pending.append(block.data(), got);
    const size_t used = SplitLines(pending, at_end, on_line);
    pending.erase(0, used);
    if (at_end) break;
  }
}

std::vector<std::string> ReadSkipFile(const std::string& path) {
  std::vector<std::string> lines;
  ForEachSkipLineInFile(path, [&](std::string_view line) { lines.emplace_back(line); });
  return lines;
}

bool FitsSkipLine(std::string_view text) {
  return !text.empty() && text.find_first_of("\r\n") == std::string_view::npos;
}

std::string SkipLine(std::string_view text) {
  std::string line(text);
  line += "\r\n";
  return line;
}

}  // namespace kestrand
