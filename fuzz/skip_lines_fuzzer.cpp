// Fuzzes the skip.dat line splitter: its lines are the non-empty runs between CR and LF bytes,
// the file reader gives the same lines as the splitter on the same bytes (also when a line or a
// CR LF pair straddles the reader's blocks), and the lines written back read the same.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/skip_lines.h"
#include "fuzz/fuzz_support.h"

namespace {

using kestrand::fuzz::Escaped;

// The block size of ForEachSkipLineInFile.
constexpr size_t kReaderBlock = 1 << 20;

std::vector<std::string> Lines(std::string_view data) {
  std::vector<std::string> lines;
  kestrand::ForEachSkipLine(data, [&](std::string_view line) { lines.emplace_back(line); });
  return lines;
}

// Every CR and every LF ends a line, and empty lines do not count: so a CR LF pair, read as
// two ends, ends one line.
std::vector<std::string> ExpectedLines(std::string_view data) {
  std::vector<std::string> lines;
  std::string line;
  for (const char c : data) {
    if (c == '\r' || c == '\n') {
      if (!line.empty()) lines.push_back(std::move(line));
      line.clear();
    } else {
      line += c;
    }
  }
  if (!line.empty()) lines.push_back(std::move(line));
  return lines;
}

std::string Show(const std::vector<std::string>& lines) {
  std::string text = "[";
  for (const std::string& line : lines) text += "\"" + Escaped(line) + "\" ";
  return text + "]";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const std::vector<std::string> lines = Lines(bytes);
  const std::vector<std::string> expected = ExpectedLines(bytes);
  FUZZ_CHECK(lines == expected, Escaped(bytes) + " split as " + Show(lines));

  std::string written;
  for (const std::string& line : lines) {
    FUZZ_CHECK(kestrand::FitsSkipLine(line), Escaped(line));
    written += kestrand::SkipLine(line);
  }
  FUZZ_CHECK(Lines(written) == lines, "written back as " + Escaped(written));

  // The file reader, on the bytes alone or, for an input that begins with four zero bytes,
  // after empty lines that put the end of the reader's first block inside the input (slow, as
  // the reader then splits a whole block: kept rare).
  std::string file_bytes;
  if (bytes.starts_with(std::string_view("\0\0\0\0", 4))) {
    const size_t into_input = data[size - 1] % (size + 1);
    file_bytes.assign(kReaderBlock - into_input, '\n');
  }
  file_bytes += bytes;
  const std::string& path = kestrand::fuzz::ScratchFile();
  kestrand::fuzz::WriteWholeFile(path, file_bytes);
  std::vector<std::string> from_file;
  kestrand::ForEachSkipLineInFile(path,
                                  [&](std::string_view line) { from_file.emplace_back(line); });
  FUZZ_CHECK(from_file == lines, Escaped(bytes) + " read from a file of " +
                                     std::to_string(file_bytes.size()) + " bytes as " +
                                     Show(from_file));
  return 0;
}
