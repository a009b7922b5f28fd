// The options editor's saves of options.dat and skip.dat where the disk fills or fails at the
// sync or the close: each file is replaced whole or left as it was, and the failure is thrown
// for the window to report. A save that works is synced to the disk.
#include "options/options_files.h"

#include <gtest/gtest.h>
#include <sys/statvfs.h>

#include <cerrno>
#include <functional>
#include <string>

#include "common/record_file.h"
#include "platform/fs.h"
#include "platform/fs_error.h"
#include "tests/support/fuse_mount.h"
#include "tests/support/temp_tree.h"

namespace kestrand::testing {
namespace {

using options_editor::RemoveSkipLines;
using options_editor::SaveOptions;

const std::string kSkipLines = "COPY FILE /a/1 TO /b/1\r\nCOPY FILE /a/2 TO /b/2\r\n";

// An options.dat whose record 7 and a trailing fragment the editor must keep.
std::string OptionsBytes() {
  std::string bytes;
  for (const char* text : {"TRUE", "TRUE", "FALSE", "TRUE", "5", "FALSE", "TRUE"}) {
    bytes += RecordBytes(text);
  }
  return bytes + "frag";
}

// Both saves of the editor, each taking away from what the files hold.
struct Save {
  const char* name;
  std::function<void(const std::string& folder)> run;
};
const Save kSaves[] = {
    {"options", [](const std::string& folder) { SaveOptions(folder, Options{}); }},
    {"skip lines",
     [](const std::string& folder) { RemoveSkipLines(folder, {"COPY FILE /a/1 TO /b/1"}); }},
};

TEST(OptionsFiles, ASaveThatTheDiskCannotHoldLeavesBothFilesAsTheyWere) {
  for (const Save& save : kSaves) {
    SCOPED_TRACE(save.name);
    TempDir dir;
    MakeTree(dir.path(), {{"prog/", {}}});
    TempMount small = TempMount::Tmpfs(dir / "prog", 8 * 4096);
    if (!small.mounted()) GTEST_SKIP() << small.failure();
    WriteFile(dir / "prog/options.dat", OptionsBytes());
    WriteFile(dir / "prog/skip.dat", kSkipLines);
    struct statvfs disk {};
    ASSERT_EQ(::statvfs((dir / "prog").c_str(), &disk), 0);
    WriteFile(dir / "prog/filler", std::string(uint64_t{disk.f_bavail} * disk.f_frsize, 'f'));
    EXPECT_THROW(save.run(dir / "prog"), FsError);
    EXPECT_EQ(ReadFile(dir / "prog/options.dat"), OptionsBytes());
    EXPECT_EQ(ReadFile(dir / "prog/skip.dat"), kSkipLines);
    EXPECT_EQ(ReadTree(dir / "prog").size(), 3u) << "no temporary left";
  }
}

TEST(OptionsFiles, ASaveIsSyncedAndOneWhoseSyncOrCloseFailsChangesNothing) {
  struct Case {
    int close_error, sync_error;
  };
  for (const Save& save : kSaves) {
    for (const Case c : {Case{0, 0}, Case{EIO, 0}, Case{0, EIO}}) {
      SCOPED_TRACE(::testing::Message()
                   << save.name << ": close " << c.close_error << " sync " << c.sync_error);
      TempDir dir;
      MakeTree(dir.path(), {{"prog/", {}}});
      FuseMount share(dir / "prog");
      if (!share.mounted()) GTEST_SKIP() << share.failure();
      WriteFile(dir / "prog/options.dat", OptionsBytes());
      WriteFile(dir / "prog/skip.dat", kSkipLines);
      share.FailWrittenFiles(c.close_error, c.sync_error);
      if (c.close_error == 0 && c.sync_error == 0) {
        save.run(dir / "prog");
        const bool options = std::string(save.name) == "options";
        EXPECT_EQ(share.Syncs("options.dat"), options ? 1 : 0);
        EXPECT_EQ(share.Syncs("skip.dat"), options ? 0 : 1);
        continue;
      }
      EXPECT_THROW(save.run(dir / "prog"), FsError);
      EXPECT_EQ(ReadFile(dir / "prog/options.dat"), OptionsBytes());
      EXPECT_EQ(ReadFile(dir / "prog/skip.dat"), kSkipLines);
      EXPECT_EQ(ReadTree(dir / "prog").size(), 2u) << "no temporary left";
    }
  }
}

}  // namespace
}  // namespace kestrand::testing
