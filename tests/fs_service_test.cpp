// The file-system service's behaviour that is the same on every platform. Each platform's own
// cases (links, FIFOs, mounts on POSIX; attributes, sharing, Win32 path forms on Windows) are
// in their own files.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/file.h"
#include "platform/fs.h"
#include "platform/fs_error.h"
#include "platform/temporary_name.h"
#include "tests/support/temp_tree.h"

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#undef CopyFile
#endif

namespace kestrand {
namespace {

using testing::MakeTree;
using testing::Mtime;
using testing::ReadFile;
using testing::ReadTree;
using testing::SetMtime;
using testing::TempDir;
using testing::WriteFile;

constexpr char kSep = fs::kSeparator;
constexpr int64_t kOld = 1500000000;  // 2017-07-14 02:40:00 UTC
constexpr int64_t kNew = 1600000000;  // 2020-09-13 12:26:40 UTC

std::set<std::string> Names(const std::vector<fs::Entry>& entries) {
  std::set<std::string> names;
  for (const fs::Entry& entry : entries) names.insert(entry.name);
  return names;
}

const fs::Entry* Find(const std::vector<fs::Entry>& entries, const std::string& name) {
  for (const fs::Entry& entry : entries) {
    if (entry.name == name) return &entry;
  }
  return nullptr;
}

// Read-only as each platform marks it: no write bits, or the read-only attribute.
void MakeReadOnly(const std::string& path) {
  std::filesystem::permissions(path,
                               std::filesystem::perms::owner_write |
                                   std::filesystem::perms::group_write |
                                   std::filesystem::perms::others_write,
                               std::filesystem::perm_options::remove);
}

// Expects call to throw an FsError that names path and gives the system's reason.
template <typename Call>
void ExpectFsError(Call call, const std::string& path) {
  try {
    call();
    ADD_FAILURE() << "no error for " << path;
  } catch (const FsError& e) {
    EXPECT_EQ(e.path(), path);
    EXPECT_FALSE(e.reason().empty());
    EXPECT_NE(std::string(e.what()).find(path), std::string::npos) << e.what();
  }
}

// --- Listing -------------------------------------------------------------------------------

TEST(ServiceListing, GivesTheDirectFilesAndFoldersWithSizeAndDate) {
  TempDir dir;
  MakeTree(dir.path(), {{"a.txt", "12345"}, {"empty.txt", ""}, {"sub/inner.txt", "x"}, {"e/", ""}});
  SetMtime(dir / "a.txt", kOld);
  SetMtime(dir / "empty.txt", kNew);
  const fs::Listing listing = fs::ListFolder(dir.path());
  EXPECT_EQ(Names(listing.files), (std::set<std::string>{"a.txt", "empty.txt"}));
  EXPECT_EQ(Names(listing.folders), (std::set<std::string>{"sub", "e"}));
  EXPECT_TRUE(listing.stale_temporaries.empty());
  const fs::Entry* a = Find(listing.files, "a.txt");
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->kind, fs::Kind::kFile);
  EXPECT_FALSE(a->is_link);
  EXPECT_EQ(a->size, 5u);
  EXPECT_EQ(a->mtime, kOld);
  EXPECT_EQ(Find(listing.files, "empty.txt")->mtime, kNew);
  EXPECT_EQ(Find(listing.folders, "sub")->kind, fs::Kind::kFolder);
}

TEST(ServiceListing, AnEmptyFolderListsNothing) {
  TempDir dir;
  const fs::Listing listing = fs::ListFolder(dir.path());
  EXPECT_TRUE(listing.files.empty());
  EXPECT_TRUE(listing.folders.empty());
}

TEST(ServiceListing, FailsWithThePathForAMissingFolderOrAFile) {
  TempDir dir;
  WriteFile(dir / "file.txt", "x");
  for (const std::string& path : {dir / "missing", dir / "file.txt"}) {
    SCOPED_TRACE(path);
    ExpectFsError([&] { fs::ListFolder(path); }, path);
  }
}

TEST(ServiceListing, AFolderIdentityFromTheListingMatchesTheFolderItself) {
  TempDir dir;
  MakeTree(dir.path(), {{"one/", ""}, {"two/", ""}});
  const fs::Listing listing = fs::ListFolder(dir.path());
  const std::optional<fs::Identity> one = fs::FolderIdentity(dir / "one");
  const std::optional<fs::Identity> two = fs::FolderIdentity(dir / "two");
  ASSERT_TRUE(one && two);
  EXPECT_EQ(Find(listing.folders, "one")->identity, *one);
  EXPECT_EQ(Find(listing.folders, "two")->identity, *two);
  EXPECT_FALSE(*one == *two);
  EXPECT_EQ(fs::FolderIdentity(dir / "one"), one) << "the same on a second look";
}

// --- Existence and details -----------------------------------------------------------------

TEST(ServiceExists, TellsFilesFromFolders) {
  TempDir dir;
  MakeTree(dir.path(), {{"file.txt", "x"}, {"folder/", ""}});
  struct Case {
    const char* name;
    bool file;
    bool folder;
  };
  constexpr Case kCases[] = {
      {"file.txt", true, false},        {"folder", false, true},         {"missing", false, false},
      {"file.txt/below", false, false}, {"missing/below", false, false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(fs::FileExists(dir / c.name), c.file);
    EXPECT_EQ(fs::FolderExists(dir / c.name), c.folder);
  }
  EXPECT_FALSE(fs::FolderIdentity(dir / "file.txt"));
  EXPECT_FALSE(fs::FolderIdentity(dir / "missing"));
}

TEST(ServiceFileInfo, GivesSizeAndDateInWholeSeconds) {
  TempDir dir;
  WriteFile(dir / "f.bin", std::string(70000, 'z'));
  for (int64_t date : {int64_t{0}, kOld, int64_t{4102444800}}) {  // 1970, 2017, 2100
    SCOPED_TRACE(date);
    SetMtime(dir / "f.bin", date);
    const fs::FileInfo info = fs::GetFileInfo(dir / "f.bin");
    EXPECT_EQ(info.size, 70000u);
    EXPECT_EQ(info.mtime, date);
  }
}

TEST(ServiceFileInfo, FailsForAFolderAndForNothing) {
  TempDir dir;
  MakeTree(dir.path(), {{"folder/", ""}});
  for (const std::string& path : {dir / "folder", dir / "missing"}) {
    SCOPED_TRACE(path);
    ExpectFsError([&] { fs::GetFileInfo(path); }, path);
  }
}

TEST(ServiceRealPath, GivesAnExistingPathAsItIsAndFailsForNothing) {
  TempDir dir;
  MakeTree(dir.path(), {{"sub/f.txt", "x"}});
  EXPECT_EQ(fs::RealPath(dir / "sub"), dir / "sub");
  EXPECT_EQ(fs::RealPath(dir / "sub/f.txt"), dir / "sub/f.txt");
  ExpectFsError([&] { fs::RealPath(dir / "missing"); }, dir / "missing");
}

// --- Folders -------------------------------------------------------------------------------

TEST(ServiceCreateFolder, CreatesOneLevel) {
  TempDir dir;
  fs::CreateFolder(dir / "new");
  EXPECT_TRUE(fs::FolderExists(dir / "new"));
  fs::CreateFolder(dir / "new/inner");
  EXPECT_EQ(ReadTree(dir.path()),
            (std::map<std::string, std::string>{{"new/", ""}, {"new/inner/", ""}}));
}

TEST(ServiceCreateFolder, FailsWhenThePathExistsOrItsParentIsMissing) {
  TempDir dir;
  MakeTree(dir.path(), {{"folder/", ""}, {"file.txt", "x"}});
  for (const std::string& path : {dir / "folder", dir / "file.txt", dir / "missing/new"}) {
    SCOPED_TRACE(path);
    ExpectFsError([&] { fs::CreateFolder(path); }, path);
  }
  EXPECT_EQ(ReadTree(dir.path()),
            (std::map<std::string, std::string>{{"folder/", ""}, {"file.txt", "x"}}));
}

// A ".." below a root reaches nothing, outside the root or inside it.
TEST(ServiceRoot, APathWithDotDotReachesNothing) {
  TempDir dir;
  MakeTree(dir.path(), {{"root/sub/x.txt", "inside"}, {"outside/secret.txt", "private"}});
  const fs::Root root = fs::Root::Open(dir / "root");
  const std::string up(std::string(1, kSep) + "..");
  const std::string sub = std::string(1, kSep) + "sub";
  for (const std::string& path : {up + kSep + "outside", sub + up, sub + up + kSep + "sub"}) {
    SCOPED_TRACE(path);
    EXPECT_THROW(root.List(path), FsError);
    EXPECT_FALSE(root.Look(path + kSep + "x.txt").has_value());
    EXPECT_THROW(fs::CopyFile(root, sub + kSep + "x.txt", root, path + kSep + "y.txt"), FsError);
    EXPECT_THROW(root.CreateFolder(path + kSep + "made"), FsError);
  }
  EXPECT_EQ(ReadTree(dir / "outside"),
            (std::map<std::string, std::string>{{"secret.txt", "private"}}));
  EXPECT_EQ(ReadTree(dir / "root"),
            (std::map<std::string, std::string>{{"sub/", ""}, {"sub/x.txt", "inside"}}));
}

// --- The fail-safe copy --------------------------------------------------------------------

class ServiceCopy : public ::testing::Test {
 protected:
  void SetUp() override {
    MakeTree(dir_.path(), {{"a/new.txt", "new content"}, {"b/", ""}});
    SetMtime(dir_ / "a/new.txt", kNew);
  }
  // The tree below the test folder, which also shows every leftover.
  std::map<std::string, std::string> Tree() const { return ReadTree(dir_.path()); }
  std::string Source() const { return dir_ / "a/new.txt"; }

  TempDir dir_;
};

TEST_F(ServiceCopy, MakesAMissingFileWithTheSourcesContentAndDate) {
  fs::CopyFile(Source(), dir_ / "b/new.txt");
  EXPECT_EQ(ReadFile(dir_ / "b/new.txt"), "new content");
  EXPECT_EQ(Mtime(dir_ / "b/new.txt"), kNew);
  EXPECT_EQ(fs::GetFileInfo(dir_ / "b/new.txt").mtime, kNew);
  EXPECT_EQ(ReadFile(Source()), "new content");
  EXPECT_EQ(Mtime(Source()), kNew);
}

TEST_F(ServiceCopy, ReplacesAnOlderCopyWhole) {
  WriteFile(dir_ / "b/new.txt", std::string(5000, 'o'));  // longer than the new content
  SetMtime(dir_ / "b/new.txt", kOld);
  fs::CopyFile(Source(), dir_ / "b/new.txt");
  EXPECT_EQ(ReadFile(dir_ / "b/new.txt"), "new content");
  EXPECT_EQ(fs::GetFileInfo(dir_ / "b/new.txt").mtime, kNew);
  EXPECT_TRUE(fs::ListFolder(dir_ / "b").stale_temporaries.empty());
}

TEST_F(ServiceCopy, CopiesContentLargerThanOneBlockExactly) {
  std::string content(3 * 1024 * 1024 + 17, '\0');
  for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>((i * 131) % 251);
  WriteFile(dir_ / "a/big.bin", content);
  fs::CopyFile(dir_ / "a/big.bin", dir_ / "b/big.bin");
  EXPECT_TRUE(ReadFile(dir_ / "b/big.bin") == content);
}

TEST_F(ServiceCopy, ARefusedCopyLeavesTheTargetAndNoLeftover) {
  WriteFile(dir_ / "b/read-only.txt", "old");
  MakeReadOnly(dir_ / "b/read-only.txt");
  MakeTree(dir_.path(), {{"b/folder.txt/", ""}});
  struct Case {
    const char* name;
    std::string source;
    std::string target;
  };
  const Case cases[] = {
      {"a read-only target", Source(), dir_ / "b/read-only.txt"},
      {"a folder as the target", Source(), dir_ / "b/folder.txt"},
      {"a missing source", dir_ / "a/missing.txt", dir_ / "b/read-only.txt"},
      {"a folder as the source", dir_ / "b", dir_ / "b/copy.txt"},
      {"a missing target folder", Source(), dir_ / "missing/new.txt"},
  };
  const auto before = Tree();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_THROW(fs::CopyFile(c.source, c.target), FsError);
    EXPECT_EQ(Tree(), before);
  }
  ExpectFsError([&] { fs::CopyFile(Source(), dir_ / "b/read-only.txt"); },
                dir_ / "b/read-only.txt");
  EXPECT_TRUE(fs::ListFolder(dir_ / "b").stale_temporaries.empty());
}

TEST_F(ServiceCopy, ANewCopyNeverReplacesAFileThatIsThere) {
  fs::CopyFile(Source(), dir_ / "b/new.txt", fs::CopyMode::kNew);
  EXPECT_EQ(ReadFile(dir_ / "b/new.txt"), "new content");
  WriteFile(dir_ / "b/appeared.txt", "appeared meanwhile");
  ExpectFsError([&] { fs::CopyFile(Source(), dir_ / "b/appeared.txt", fs::CopyMode::kNew); },
                dir_ / "b/appeared.txt");
  EXPECT_EQ(ReadFile(dir_ / "b/appeared.txt"), "appeared meanwhile");
  EXPECT_TRUE(fs::ListFolder(dir_ / "b").stale_temporaries.empty());
}

TEST_F(ServiceCopy, KeepsTheSourcesReadOnlyMark) {
  MakeReadOnly(Source());
  fs::CopyFile(Source(), dir_ / "b/new.txt");
  EXPECT_EQ(ReadFile(dir_ / "b/new.txt"), "new content");
  EXPECT_THROW(fs::CopyFile(Source(), dir_ / "b/new.txt"), FsError)
      << "the copy is read-only in its turn";
}

// A copy over a file that its decision saw (listed or looked at) is made only while the file is
// still as seen; one changed or removed since is kept, and the copy fails, whether the change
// came before the copy began or while its content was written.
TEST_F(ServiceCopy, IsMadeOnlyOverTheTargetAsItsDecisionSawIt) {
  struct Case {
    const char* name;
    void (*change)(const std::string& target);  // null: left as seen
  };
  static constexpr Case kCases[] = {
      {"left as seen", nullptr},
      {"rewritten in place",
       [](const std::string& t) {
         WriteFile(t, "the user's own edit");
         SetMtime(t, kOld);
       }},
      {"given another date", [](const std::string& t) { SetMtime(t, kOld + 60); }},
      {"saved anew under its name",
       [](const std::string& t) {
         WriteFile(t + ".saving", "the user's own edit");
         std::filesystem::rename(t + ".saving", t);
       }},
      {"removed", [](const std::string& t) { std::filesystem::remove(t); }},
  };
  const fs::Root a = fs::Root::Open(dir_ / "a");
  const fs::Root b = fs::Root::Open(dir_ / "b");
  for (const Case& c : kCases) {
    for (const bool while_written : {false, true}) {
      for (const bool listed : {false, true}) {
        SCOPED_TRACE(::testing::Message() << c.name << (while_written ? ", while written" : "")
                                          << (listed ? ", as listed" : ", as looked at"));
        const std::string target = dir_ / "b/t.txt";
        WriteFile(target, "old");
        SetMtime(target, kOld);
        std::optional<fs::Entry> seen = b.Look("t.txt");
        if (listed) seen = *Find(b.List("").files, "t.txt");
        ASSERT_TRUE(seen);
        if (c.change && !while_written) c.change(target);
        const std::string now =
            c.change ? (std::filesystem::exists(target) ? ReadFile(target) : "") : "old";
        bool changed = false;
        try {
          fs::StagedCopy staged =
              fs::StageCopy(a, "new.txt", b, "t.txt", fs::CopyMode::kReplace, seen, [&] {
                if (c.change && while_written && !changed) c.change(target);
                changed = true;
                return true;
              });
          EXPECT_TRUE(staged.Fits(seen));
          fs::CommitCopy(staged);
          EXPECT_EQ(c.change, nullptr) << "a changed target was replaced";
          EXPECT_EQ(ReadFile(target), "new content");
        } catch (const FsError& e) {
          EXPECT_NE(c.change, nullptr) << e.what();
          EXPECT_EQ(e.path(), target);
          EXPECT_NE(e.reason().find("changed"), std::string::npos) << e.reason();
          if (std::filesystem::exists(target)) {
            EXPECT_NE(ReadFile(target), "new content");
            if (!while_written) {
              EXPECT_EQ(ReadFile(target), now);
            }
          }
        }
        EXPECT_TRUE(fs::ListFolder(dir_ / "b").stale_temporaries.empty());
        std::filesystem::remove(target);
      }
    }
  }
}

// A staged copy fits the decision that saw the target as it was when the copy was staged, and
// no other: not one that saw the target before a change, nor a missing file.
TEST_F(ServiceCopy, AStagedCopyFitsOnlyTheTargetItWasStagedOver) {
  const std::string target = dir_ / "b/t.txt";
  WriteFile(target, "old");
  SetMtime(target, kOld);
  const fs::Root a = fs::Root::Open(dir_ / "a");
  const fs::Root b = fs::Root::Open(dir_ / "b");
  const std::optional<fs::Entry> before = b.Look("t.txt");
  SetMtime(target, kOld + 1);
  const std::optional<fs::Entry> after = b.Look("t.txt");
  fs::StagedCopy staged = fs::StageCopy(a, "new.txt", b, "t.txt", fs::CopyMode::kReplace, after);
  EXPECT_TRUE(staged.Fits(after));
  EXPECT_FALSE(staged.Fits(before));
  EXPECT_TRUE(staged.Fits(std::nullopt)) << "a copy made without a decision fits any";
  EXPECT_THROW(fs::StageCopy(a, "new.txt", b, "t.txt", fs::CopyMode::kReplace, before), FsError);
  EXPECT_EQ(ReadFile(target), "old");
}

// --- Leftovers of an interrupted copy ------------------------------------------------------

// Known by the seal in their names wherever they lie (a stick's folders have no identity that
// survives being plugged in again); a name of the same shape without the seal is someone's file.
TEST(ServiceLeftovers, AreListedApartAndRemovedOnlyWhereTheirNamesBearTheSeal) {
  TempDir dir;
  // Names that an earlier run of the copier gave out, plain and with a target's name.
  const std::string leftover = fs::TemporaryName();
  const std::string named = fs::TemporaryName("report.txt");
  fs::ReleaseTemporaryName(leftover);
  fs::ReleaseTemporaryName(named);
  std::string forged = leftover;
  forged[forged.size() - 5] = forged[forged.size() - 5] == '0' ? '1' : '0';  // a wrong seal
  MakeTree(dir.path(), {{"kept.txt", "x"},
                        {".kestrand-x.tmp", "y"},
                        {leftover, "half a copy"},
                        {named, "half a report"},
                        {forged, "someone's file"}});
  const fs::Listing listing = fs::ListFolder(dir.path());
  EXPECT_EQ(
      std::set<std::string>(listing.stale_temporaries.begin(), listing.stale_temporaries.end()),
      (std::set<std::string>{leftover, named}));
  EXPECT_EQ(Names(listing.files), (std::set<std::string>{"kept.txt", ".kestrand-x.tmp", forged}));
  const fs::Root root = fs::Root::Open(dir.path());
  for (const std::string& name : {leftover, named, forged, std::string("kept.txt")}) {
    fs::RemoveStaleTemporary(root, "", name);  // only the leftovers go
  }
  EXPECT_EQ(ReadTree(dir.path()),
            (std::map<std::string, std::string>{
                {"kept.txt", "x"}, {".kestrand-x.tmp", "y"}, {forged, "someone's file"}}));
}

TEST(ServiceWriteReplacing, RefusesAFolderAndAReadOnlyFileChangingNothing) {
  TempDir dir;
  MakeTree(dir.path(), {{"comp.dat/", ""}, {"skip.dat", "old"}});
  MakeReadOnly(dir / "skip.dat");
  for (const std::string& path : {dir / "comp.dat", dir / "skip.dat"}) {
    SCOPED_TRACE(path);
    ExpectFsError([&] { fs::WriteFileReplacing(path, "new"); }, path);
  }
  EXPECT_EQ(ReadTree(dir.path()),
            (std::map<std::string, std::string>{{"comp.dat/", ""}, {"skip.dat", "old"}}));
}

TEST(ServiceWriteReplacing, WritesANewFileOrReplacesAnOldOneWhole) {
  TempDir dir;
  fs::WriteFileReplacing(dir / "comp.dat", "first");
  EXPECT_EQ(ReadFile(dir / "comp.dat"), "first");
  fs::WriteFileReplacing(dir / "comp.dat", "2nd");
  EXPECT_EQ(ReadTree(dir.path()), (std::map<std::string, std::string>{{"comp.dat", "2nd"}}));
  try {
    fs::WriteFileReplacing(dir / "missing/comp.dat", "x");
    ADD_FAILURE() << "written into a missing folder";
  } catch (const FsError& e) {
    // The file or the folder that is missing.
    EXPECT_EQ((dir / "missing/comp.dat").rfind(e.path(), 0), 0u) << e.what();
    EXPECT_FALSE(e.reason().empty());
  }
  EXPECT_EQ(ReadTree(dir.path()), (std::map<std::string, std::string>{{"comp.dat", "2nd"}}));
}

TEST(ServiceRemoveFile, RemovesAFileAndFailsForAFolderOrNothing) {
  TempDir dir;
  MakeTree(dir.path(), {{"f.txt", "x"}, {"folder/", ""}});
  fs::RemoveFile(dir / "f.txt");
  EXPECT_FALSE(fs::FileExists(dir / "f.txt"));
  for (const std::string& path : {dir / "folder", dir / "f.txt"}) {
    SCOPED_TRACE(path);
    ExpectFsError([&] { fs::RemoveFile(path); }, path);
  }
  EXPECT_TRUE(fs::FolderExists(dir / "folder"));
}

TEST(ServiceProgramFolder, HoldsTheRunningProgram) {
#ifdef _WIN32
  const std::string program = "fs_tests.exe";
#else
  const std::string program = "fs_tests";
#endif
  const std::string folder = fs::ProgramFolder();
  EXPECT_TRUE(fs::FileExists(folder + kSep + program)) << folder;
  EXPECT_EQ(fs::RealPath(folder), folder);
}

// --- Paths ---------------------------------------------------------------------------------

TEST(ServicePaths, APathLongerThan260CharactersWorksThroughout) {
  TempDir dir;
  std::string folder = dir.path();
  const std::string part(60, 'p');
  while (folder.size() < 300) {
    folder += kSep + part;
    fs::CreateFolder(folder);
  }
  const std::string file = folder + kSep + "f.txt";
  WriteFile(dir / "short.txt", "deep");
  fs::CopyFile(dir / "short.txt", file);
  EXPECT_TRUE(fs::FileExists(file));
  EXPECT_EQ(fs::GetFileInfo(file).size, 4u);
  EXPECT_EQ(Names(fs::ListFolder(folder).files), std::set<std::string>{"f.txt"});
  File handle = File::Open(file, File::Mode::kRead);
  char text[4];
  EXPECT_EQ(handle.ReadAt(0, text, sizeof text), 4u);
  EXPECT_EQ(std::string(text, 4), "deep");
}

TEST(ServicePaths, ANameThatIsNotUtf8SurvivesListingAndCopying) {
#ifdef _WIN32
  // Windows keeps names in UTF-16: only the bytes of a single-byte ANSI code page map back.
  if (::GetACP() != 1252) GTEST_SKIP() << "needs the ANSI code page 1252, not " << ::GetACP();
#endif
  TempDir dir;
  const std::string name = "caf\xe9 \xa9.txt";  // no UTF-8: é and © of the Latin code pages
  MakeTree(dir.path(), {{"a/", ""}, {"b/", ""}});
  File::Open(dir / ("a/" + name), File::Mode::kCreate).WriteAt(0, "bytes");
  const fs::Listing listing = fs::ListFolder(dir / "a");
  EXPECT_EQ(Names(listing.files), std::set<std::string>{name});
  fs::CopyFile(dir / ("a/" + name), dir / ("b/" + name));
  EXPECT_TRUE(fs::FileExists(dir / ("b/" + name)));
  EXPECT_EQ(ReadFile(dir / ("b/" + name)), "bytes");
}

}  // namespace
}  // namespace kestrand
