#include "common/skip_lines.h"

#include <gtest/gtest.h>

#include "platform/fs_error.h"
#include "tests/support/temp_tree.h"

namespace kestrand {
namespace {

std::vector<std::string> Lines(std::string_view data) {
  std::vector<std::string> lines;
  ForEachSkipLine(data, [&](std::string_view line) { lines.emplace_back(line); });
  return lines;
}

TEST(SkipLines, SplitsAtEachKindOfLineEnd) {
  struct Case {
    const char* name;
    std::string data;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"CR LF", "a\r\nb\r\n", {"a", "b"}},
      {"lone CR", "a\rb\r", {"a", "b"}},
      {"lone LF", "a\nb\n", {"a", "b"}},
      {"mixed", "a\r\nb\rc\nd", {"a", "b", "c", "d"}},
      {"last line without an end", "a\r\nb", {"a", "b"}},
      {"empty lines ignored", "\r\n\r\na\r\n\n\r\rb\r\n", {"a", "b"}},
      {"blanks kept", "  \r\n x \r\n", {"  ", " x "}},
      {"LF CR is two ends", "a\n\rb", {"a", "b"}},
      {"empty file", "", {}},
      {"bytes that are not UTF-8", "\xff\xfe\r\n", {"\xff\xfe"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Lines(c.data), c.lines);
  }
}

TEST(SkipLines, FileReaderAgreesAcrossBlockBoundaries) {
  testing::TempDir dir;
  // A CR LF pair and a long line that straddle the reader's 1 MiB block boundary.
  std::string data(1 << 20, 'x');
  data[(1 << 20) - 1] = '\r';
  data += "\nsecond\r\n";
  data += std::string(3 << 20, 'y');
  testing::WriteFile(dir / "skip.dat", data);
  const std::vector<std::string> lines = ReadSkipFile(dir / "skip.dat");
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], std::string((1 << 20) - 1, 'x'));
  EXPECT_EQ(lines[1], "second");
  EXPECT_EQ(lines[2].size(), size_t{3} << 20);
}

TEST(SkipLines, AMissingFileIsAnError) {
  testing::TempDir dir;
  EXPECT_THROW(ReadSkipFile(dir / "skip.dat"), FsError);
}

TEST(SkipLines, WritesCrLfAndRefusesTextsThatCannotBeOneLine) {
  EXPECT_EQ(SkipLine("COPY FILE /a TO /b"), "COPY FILE /a TO /b\r\n");
  EXPECT_TRUE(FitsSkipLine(" x "));
  EXPECT_FALSE(FitsSkipLine(""));
  EXPECT_FALSE(FitsSkipLine("a\nb"));
  EXPECT_FALSE(FitsSkipLine("a\rb"));
}

}  // namespace
}  // namespace kestrand
