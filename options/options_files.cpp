#include "options/options_files.h"

#include <cmath>
#include <stdexcept>
#include <unordered_map>

#include "common/number_rule.h"
#include "common/record_file.h"
#include "common/skip_lines.h"
#include "platform/file.h"
#include "platform/fs.h"

namespace kestrand::options_editor {
namespace {

constexpr size_t kEditedRecords = 6;
constexpr size_t kInfoShownRecord = 7;  // the main program's: kept as the file holds it

std::string FlagText(bool on) { return on ? "TRUE" : "FALSE"; }

// The whole content of the file at path. Throws FsError.
std::string ReadWholeFile(const std::string& path) {
  const File file = File::Open(path, File::Mode::kRead);
  std::string content;
  char block[1 << 16];
  for (;;) {
    const size_t got = file.ReadAt(content.size(), block, sizeof block);
    if (got == 0) break;
    content.append(block, got);
  }
  return content;
}

}  // namespace

std::optional<double> ParseMargin(std::string_view text) {
  size_t digits = 0;
  size_t points = 0;
  for (char c : text) {
    if (c >= '0' && c <= '9') {
      ++digits;
    } else if (c == '.') {
      ++points;
    } else {
      return std::nullopt;
    }
  }
  if (digits == 0 || points > 1) return std::nullopt;
  const double value = ReadNumber(text);
  if (!(value >= 0 && value <= kMaxMarginMinutes)) return std::nullopt;
  // A tiny fraction can need more digits than a record holds ("0.000…01").
  if (FormatNumber(value).size() > kRecordTextMax) return std::nullopt;
  return value;
}

std::string MarginText(double value) {
  if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
  if (value == 0) return "0";
  return FormatNumber(value);
}

std::string SkipPath(const std::string& data_folder) {
  return data_folder + fs::kSeparator + "skip.dat";
}

bool OptionsFileExists(const std::string& data_folder) {
  return fs::FileExists(OptionsPath(data_folder));
}

Options ReadOptionsFile(const std::string& data_folder) {
  if (!OptionsFileExists(data_folder)) return Options{};
  return LoadOptions(data_folder);
}

void SaveOptions(const std::string& data_folder, const Options& options) {
  const double margin = options.NewerMarginMinutes;
  if (!std::isfinite(margin) || margin < 0) {
    throw std::invalid_argument("The margin must be a number of minutes, 0 or more.");
  }
  const std::string margin_text = FormatNumber(margin == 0 ? 0.0 : margin);
  if (margin_text.size() > kRecordTextMax) {
    throw std::invalid_argument("The margin needs more digits than options.dat can hold.");
  }

  const std::string path = OptionsPath(data_folder);
  const std::string old = fs::FileExists(path) ? ReadWholeFile(path) : std::string();
  std::string content;
  content.reserve(kEditedRecords * kRecordSize + old.size());
  content += RecordBytes(FlagText(options.AutoRun));
  content += RecordBytes(FlagText(options.TransferMissingFiles));
  content += RecordBytes(FlagText(options.TransferMissingFolders));
  content += RecordBytes(FlagText(options.TransferNewerFiles));
  content += RecordBytes(margin_text);
  content += RecordBytes(FlagText(options.KeepLog));
  // Record 7 (written by the main program) stays byte for byte; a file without a whole one gets
  // an empty record 7, which reads as the missing one did. Record 8 follows it, then whatever
  // the file holds beyond.
  constexpr size_t kRecord7End = kInfoShownRecord * kRecordSize;
  if (old.size() >= kRecord7End) {
    content.append(old, content.size(), kRecordSize);
  } else {
    content.append(kRecordSize, '\0');
  }
  content += RecordBytes(FlagText(options.IgnoreHourShift));
  if (old.size() > content.size()) content.append(old, content.size());
  fs::WriteFileReplacing(path, content);
}

std::vector<std::string> ReadSkipLines(const std::string& data_folder) {
  const std::string path = SkipPath(data_folder);
  if (!fs::FileExists(path)) return {};
  return ReadSkipFile(path);
}

size_t RemoveSkipLines(const std::string& data_folder, const std::vector<std::string>& removed) {
  const std::string path = SkipPath(data_folder);
  if (removed.empty() || !fs::FileExists(path)) return 0;
  std::unordered_map<std::string, size_t> to_take;
  for (const std::string& text : removed) ++to_take[text];

  // Read afresh: the main program may have appended lines since the window read the file.
  std::string content;
  size_t taken = 0;
  ForEachSkipLineInFile(path, [&](std::string_view line) {
    const auto it = to_take.find(std::string(line));
    if (it != to_take.end() && it->second > 0) {
      --it->second;
      ++taken;
      return;
    }
    content += SkipLine(line);
  });
  if (taken > 0) fs::WriteFileReplacing(path, content);
  return taken;
}

}  // namespace kestrand::options_editor
