#include "kestrand/engine/options.h"

#include <gtest/gtest.h>

#include "common/record_file.h"
#include "tests/support/temp_tree.h"

namespace kestrand {
namespace {

using testing::ReadFile;
using testing::TempDir;

void WriteOptions(const std::string& folder, const std::vector<std::string>& records) {
  RecordFile file = RecordFile::Open(OptionsPath(folder));
  for (size_t i = 0; i < records.size(); ++i) file.Write(static_cast<uint32_t>(i + 1), records[i]);
}

TEST(LoadOptions, AMissingFileIsCreatedEmptyAndEverythingReadsOff) {
  TempDir dir;
  const Options options = LoadOptions(dir.path());
  EXPECT_FALSE(options.AutoRun || options.TransferMissingFiles || options.TransferMissingFolders ||
               options.TransferNewerFiles || options.KeepLog);
  EXPECT_EQ(options.NewerMarginMinutes, 0);
  EXPECT_EQ(ReadFile(dir / "options.dat"), "");
}

TEST(LoadOptions, OnlyTheExactTextTrueTurnsAFlagOn) {
  TempDir dir;
  WriteOptions(dir.path(), {"TRUE", "true", " TRUE", "TRUE ", "2.5", "TRUE"});
  const Options options = LoadOptions(dir.path());
  EXPECT_TRUE(options.AutoRun);
  EXPECT_FALSE(options.TransferMissingFiles);
  EXPECT_FALSE(options.TransferMissingFolders);
  EXPECT_FALSE(options.TransferNewerFiles);
  EXPECT_DOUBLE_EQ(options.NewerMarginMinutes, 2.5);
  EXPECT_TRUE(options.KeepLog);
}

// Record 8 follows the main program's record 7; files of seven records (or fewer) leave it off.
TEST(LoadOptions, RecordEightTurnsIgnoringHourShiftsOnOnlyWhenItIsTrue) {
  const struct {
    const char* name;
    std::vector<std::string> records;
    bool on;
  } cases[] = {
      {"TRUE", {"", "", "", "", "0", "", "TRUE", "TRUE"}, true},
      {"true", {"", "", "", "", "0", "", "TRUE", "true"}, false},
      {"FALSE", {"", "", "", "", "0", "", "", "FALSE"}, false},
      {"seven records", {"", "", "", "", "0", "", "TRUE"}, false},
      {"six records", {"TRUE", "TRUE", "TRUE", "TRUE", "0", "TRUE"}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    WriteOptions(dir.path(), c.records);
    EXPECT_EQ(LoadOptions(dir.path()).IgnoreHourShift, c.on);
  }
}

TEST(LoadOptions, ADamagedRecordReadsAsEmpty) {
  TempDir dir;
  WriteOptions(dir.path(), {"TRUE", "TRUE"});
  std::string bytes = ReadFile(dir / "options.dat");
  bytes[0] = static_cast<char>(200);
  testing::WriteFile(dir / "options.dat", bytes);
  const Options options = LoadOptions(dir.path());
  EXPECT_FALSE(options.AutoRun);
  EXPECT_TRUE(options.TransferMissingFiles);
}

TEST(InfoShown, AFirstLookWritesRecordSevenAfterSixEmptyRecords) {
  TempDir dir;
  LoadOptions(dir.path());
  EXPECT_FALSE(ReadInfoShown(dir.path()));
  WriteInfoShown(dir.path());
  const std::string bytes = ReadFile(dir / "options.dat");
  ASSERT_EQ(bytes.size(), 896u);
  EXPECT_EQ(bytes.substr(0, 768), std::string(768, '\0'));
  EXPECT_EQ(bytes.substr(768, 6), std::string("\x04\x00TRUE", 6));
  EXPECT_TRUE(ReadInfoShown(dir.path()));
}

TEST(InfoShown, KeepsRecordsOneToSix) {
  TempDir dir;
  WriteOptions(dir.path(), {"TRUE", "FALSE", "TRUE", "FALSE", "5", "TRUE"});
  EXPECT_FALSE(ReadInfoShown(dir.path()));
  WriteInfoShown(dir.path());
  EXPECT_TRUE(ReadInfoShown(dir.path()));
  const Options options = LoadOptions(dir.path());
  EXPECT_TRUE(options.AutoRun && options.TransferMissingFolders && options.KeepLog);
  EXPECT_EQ(options.NewerMarginMinutes, 5);
}

}  // namespace
}  // namespace kestrand
