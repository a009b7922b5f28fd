// The byte file handle and the record files where the disk fills part-way, and on a file system
// that can fail at the close or the sync (a FUSE mount served by the test): nothing is left
// half-written, every failure is reported, and what must be durable is synced.
#include "platform/file.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "common/record_file.h"
#include "platform/fs_error.h"
#include "tests/support/fuse_mount.h"
#include "tests/support/temp_tree.h"

namespace kestrand::testing {
namespace {

TEST(File, AnAppendThatTheDiskCannotHoldIsCutOffAndTheFileEndsAsBefore) {
  constexpr File::Mode kModes[] = {File::Mode::kAppend, File::Mode::kReadWrite};
  for (const File::Mode mode : kModes) {
    SCOPED_TRACE(static_cast<int>(mode));
    TempDir dir;
    MakeTree(dir.path(), {{"disk/", {}}});
    // Four pages: the file's own, two of filler and one free, so that 8 KiB of an append fit.
    TempMount small = TempMount::Tmpfs(dir / "disk", 4 * 4096);
    if (!small.mounted()) GTEST_SKIP() << small.failure();
    WriteFile(dir / "disk/filler", std::string(2 * 4096, 'f'));
    WriteFile(dir / "disk/log.txt", "before\r\n");
    File file = File::Open(dir / "disk/log.txt", mode);
    try {
      file.Append(std::string(20000, 'x'));
      FAIL() << "the append fitted";
    } catch (const FsError& e) {
      EXPECT_EQ(e.code(), ENOSPC) << e.what();
    }
    EXPECT_EQ(file.Size(), 8u);
    file.Append("after\r\n");  // what fits still goes at the end
    file.Close();
    EXPECT_EQ(ReadFile(dir / "disk/log.txt"), "before\r\nafter\r\n");
  }
}

TEST(File, FlushSyncsAndCloseReportsWhatTheFileSystemSays) {
  TempDir dir;
  MakeTree(dir.path(), {{"share/", {}}});
  FuseMount share(dir / "share");
  if (!share.mounted()) GTEST_SKIP() << share.failure();

  File file = File::Open(dir / "share/data.txt", File::Mode::kCreate);
  file.Append("one");
  EXPECT_EQ(share.Syncs("data.txt"), 0) << "a write alone waits for no disk";
  file.Flush();
  EXPECT_EQ(share.Syncs("data.txt"), 1);
  file.Close();
  EXPECT_FALSE(file.IsOpen());
  EXPECT_NO_THROW(file.Close()) << "a second close does nothing";

  share.FailWrittenFiles(EIO, EIO);
  file = File::Open(dir / "share/data.txt", File::Mode::kAppend);
  file.Append("two");
  try {
    file.Flush();
    ADD_FAILURE() << "the failed sync was not reported";
  } catch (const FsError& e) {
    EXPECT_EQ(e.code(), EIO);
    EXPECT_EQ(e.path(), dir / "share/data.txt");
  }
  try {
    file.Close();
    ADD_FAILURE() << "the failed close was not reported";
  } catch (const FsError& e) {
    EXPECT_EQ(e.code(), EIO);
    EXPECT_EQ(e.path(), dir / "share/data.txt");
  }
  EXPECT_FALSE(file.IsOpen()) << "closed all the same";

  // A handle only read has nothing to lose: its close succeeds.
  File reader = File::Open(dir / "share/data.txt", File::Mode::kRead);
  EXPECT_NO_THROW(reader.Close());
  EXPECT_EQ(share.Syncs("data.txt"), 1);
}

TEST(RecordFile, CloseSyncsWhatWasWrittenAndReportsAFailure) {
  TempDir dir;
  MakeTree(dir.path(), {{"share/", {}}});
  FuseMount share(dir / "share");
  if (!share.mounted()) GTEST_SKIP() << share.failure();
  const std::string path = dir / "share/options.dat";

  RecordFile file = RecordFile::Open(path);
  file.Write(7, "TRUE");
  file.Close();
  EXPECT_EQ(share.Syncs("options.dat"), 1);

  file = RecordFile::Open(path);
  EXPECT_EQ(file.Read(7), "TRUE");
  file.Close();
  EXPECT_EQ(share.Syncs("options.dat"), 1) << "a file only read is not synced";

  struct Case {
    int close_error, sync_error;
  };
  for (const Case c : {Case{EIO, 0}, Case{0, EIO}, Case{ENOSPC, ENOSPC}}) {
    SCOPED_TRACE(::testing::Message() << "close " << c.close_error << " sync " << c.sync_error);
    share.FailWrittenFiles(c.close_error, c.sync_error);
    file = RecordFile::Open(path);
    file.Write(1, "FALSE");
    try {
      file.Close();
      ADD_FAILURE() << "the failure was not reported";
    } catch (const FsError& e) {
      EXPECT_EQ(e.code(), c.sync_error != 0 ? c.sync_error : c.close_error);
    }
    EXPECT_FALSE(file.IsOpen());

    RecordFile reader = RecordFile::Open(path);
    EXPECT_EQ(reader.Read(7), "TRUE");
    EXPECT_NO_THROW(reader.Close()) << "a file only read closes without a word";
  }
}

}  // namespace
}  // namespace kestrand::testing
