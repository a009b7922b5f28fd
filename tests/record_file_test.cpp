#include "common/record_file.h"

#include <gtest/gtest.h>

#include "platform/fs_error.h"
#include "tests/support/temp_tree.h"

namespace kestrand {
namespace {

using testing::ReadFile;
using testing::TempDir;
using testing::WriteFile;

std::string Record(std::string_view text) {
  std::string bytes(kRecordSize, '\0');
  bytes[0] = static_cast<char>(text.size() & 0xFF);
  bytes[1] = static_cast<char>(text.size() >> 8);
  bytes.replace(2, text.size(), text);
  return bytes;
}

TEST(RecordFile, OpenCreatesAnEmptyFileThatIsAtItsEnd) {
  TempDir dir;
  RecordFile file = RecordFile::Open(dir / "comp.dat");
  EXPECT_TRUE(file.AtEnd());
  EXPECT_EQ(ReadFile(dir / "comp.dat"), "");
}

TEST(RecordFile, WritesTheExactByteLayout) {
  TempDir dir;
  RecordFile file = RecordFile::Open(dir / "options.dat");
  file.Write(1, "TRUE");
  file.Close();
  const std::string bytes = ReadFile(dir / "options.dat");
  ASSERT_EQ(bytes.size(), 128u);
  EXPECT_EQ(bytes.substr(0, 6), std::string("\x04\x00TRUE", 6));
  EXPECT_EQ(bytes.substr(6), std::string(122, '\0'));
}

TEST(RecordFile, RecordBytesAreWhatAWriteStores) {
  TempDir dir;
  RecordFile file = RecordFile::Open(dir / "comp.dat");
  file.Write(1, "/data/caf\xe9");
  file.Close();
  EXPECT_EQ(RecordBytes("/data/caf\xe9"), ReadFile(dir / "comp.dat"));
  EXPECT_EQ(RecordBytes(""), std::string(kRecordSize, '\0'));
  EXPECT_EQ(RecordBytes(std::string(126, 'x')), std::string("\x7E\x00", 2) + std::string(126, 'x'));
  EXPECT_THROW(RecordBytes(std::string(127, 'x')), std::length_error);
}

TEST(RecordFile, HoldsTexts0To126BytesAndRefuses127WithoutWriting) {
  TempDir dir;
  RecordFile file = RecordFile::Open(dir / "comp.dat");
  const std::string full(126, 'x');
  file.Write(1, full);
  file.Write(2, "");
  EXPECT_EQ(file.Read(1), full);
  EXPECT_EQ(file.Read(2), "");
  EXPECT_FALSE(file.AtEnd());
  try {
    file.Write(3, std::string(127, 'y'));
    ADD_FAILURE() << "a 127-byte text was accepted";
  } catch (const RecordTooLongError& e) {
    EXPECT_EQ(e.record(), 3u);
    EXPECT_NE(std::string(e.what()).find("127"), std::string::npos);
  }
  EXPECT_EQ(ReadFile(dir / "comp.dat").size(), 256u) << "nothing written for the refused text";
}


TEST(RecordFile, KeepsBytesThatAreNotUtf8) {
  TempDir dir;
  RecordFile file = RecordFile::Open(dir / "comp.dat");
  const std::string path = "/data/caf\xe9/\xff\xfe";
  file.Write(1, path);
  EXPECT_EQ(file.Read(1), path);
}

TEST(RecordFile, AbsentRecordsReadEmptyAndSetTheEndFlag) {
  TempDir dir;
  std::string eight;
  for (int i = 1; i <= 8; ++i) eight += Record("r" + std::to_string(i));
  WriteFile(dir / "comp.dat", eight);
  RecordFile file = RecordFile::Open(dir / "comp.dat");
  EXPECT_FALSE(file.AtEnd());
  EXPECT_EQ(file.Read(8), "r8");
  EXPECT_FALSE(file.AtEnd());
  EXPECT_EQ(file.Read(9), "");
  EXPECT_TRUE(file.AtEnd());
}

TEST(RecordFile, ATrailingFragmentIsAbsent) {
  TempDir dir;
  WriteFile(dir / "comp.dat", Record("whole") + Record("cut").substr(0, 100));
  RecordFile file = RecordFile::Open(dir / "comp.dat");
  EXPECT_EQ(file.Read(1), "whole");
  EXPECT_EQ(file.Read(2), "");
  EXPECT_TRUE(file.AtEnd());
}

TEST(RecordFile, WritingPastTheEndFillsThePassedRecordsWithZeros) {
  TempDir dir;
  // An odd-sized file: one record and a fragment whose bytes would read as a damaged length.
  WriteFile(dir / "options.dat", Record("one") + std::string(40, '\xff'));
  RecordFile file = RecordFile::Open(dir / "options.dat");
  file.Write(7, "TRUE");
  file.Close();
  const std::string bytes = ReadFile(dir / "options.dat");
  ASSERT_EQ(bytes.size(), 7 * 128u);
  EXPECT_EQ(bytes.substr(128, 5 * 128), std::string(5 * 128, '\0'));
  RecordFile again = RecordFile::Open(dir / "options.dat");
  EXPECT_EQ(again.Read(1), "one");
  for (uint32_t k = 2; k <= 6; ++k) EXPECT_EQ(again.Read(k), "") << k;
  EXPECT_EQ(again.Read(7), "TRUE");
}

TEST(RecordFile, ADamagedLengthFieldIsReportedWithTheRecordNumber) {
  TempDir dir;
  std::string damaged = Record("");
  damaged[0] = 127;  // one byte more than a record holds
  std::string huge = Record("");
  huge[0] = '\xff';
  huge[1] = '\xff';
  WriteFile(dir / "comp.dat", Record("a") + damaged + huge);
  RecordFile file = RecordFile::Open(dir / "comp.dat");
  EXPECT_EQ(file.Read(1), "a");
  for (uint32_t k : {2u, 3u}) {
    try {
      file.Read(k);
      ADD_FAILURE() << "record " << k << " read despite its length field";
    } catch (const DamagedRecordError& e) {
      EXPECT_EQ(e.record(), k);
      EXPECT_NE(std::string(e.what()).find("comp.dat"), std::string::npos);
    }
  }
  EXPECT_FALSE(file.AtEnd());
}

TEST(RecordFile, OpeningAFolderFails) {
  TempDir dir;
  EXPECT_THROW(RecordFile::Open(dir.path()), FsError);
}

}  // namespace
}  // namespace kestrand
