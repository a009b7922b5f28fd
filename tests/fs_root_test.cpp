// Working below a pair's root folders: nothing is reached through a link, a root that stops
// being the folder it was stops every write, the kernel's own file systems are never walked,
// and a copy never replaces a target that changed while it was made.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <thread>

#include "platform/fs.h"
#include "platform/fs_error.h"
#include "tests/support/temp_tree.h"

namespace kestrand::fs {
namespace {

using testing::MakeTree;
using testing::ReadFile;
using testing::ReadTree;
using testing::RunWithOwnMounts;
using testing::TempDir;
using testing::WriteFile;

using Tree = std::map<std::string, std::string>;

// Fails the test unless fn throws an FsError whose reason is the one for a link on the way.
void ExpectLinkOnTheWay(const std::function<void()>& fn) {
  try {
    fn();
    ADD_FAILURE() << "went through a link";
  } catch (const FsError& e) {
    EXPECT_EQ(e.reason(), "A link stands on the way, and links are never followed") << e.what();
  }
}

TEST(Root, NothingBelowARootIsReachedThroughALinkOrDotDot) {
  TempDir dir;
  MakeTree(dir.path(), {{"root/real/x.txt", "inside"},
                        {"root/new.txt", "to copy"},
                        {"outside/secret.txt", "private"}});
  ASSERT_EQ(::symlink((dir / "outside").c_str(), (dir / "root/away").c_str()), 0);
  ASSERT_EQ(::symlink("real", (dir / "root/alias").c_str()), 0);
  const Tree outside = ReadTree(dir / "outside");
  const Root root = Root::Open(dir / "root");
  ASSERT_TRUE(root.IsOpen());

  for (const char* link : {"/away", "/alias"}) {
    SCOPED_TRACE(link);
    const std::string below = std::string(link) + "/secret.txt";
    ExpectLinkOnTheWay([&] { root.List(link); });
    EXPECT_FALSE(root.Look(below).has_value());
    EXPECT_FALSE(root.Look(std::string(link) + "/x.txt").has_value());
    ExpectLinkOnTheWay([&] { root.CreateFolder(std::string(link) + "/made"); });
    ExpectLinkOnTheWay([&] { CopyFile(root, "/new.txt", root, below); });
    ExpectLinkOnTheWay([&] { CopyFile(root, below, root, "/copied.txt"); });
    // The link itself is a file of its own, and it is copied as one.
    const std::optional<Entry> entry = root.Look(link);
    ASSERT_TRUE(entry.has_value());
    EXPECT_TRUE(entry->is_link);
    EXPECT_EQ(entry->kind, Kind::kFile);
  }
  for (const char* escape : {"/../outside", "/real/../../outside"}) {
    SCOPED_TRACE(escape);
    EXPECT_THROW(root.List(escape), FsError);
    EXPECT_FALSE(root.Look(std::string(escape) + "/secret.txt").has_value());
    EXPECT_THROW(CopyFile(root, "/new.txt", root, std::string(escape) + "/new.txt"), FsError);
  }
  EXPECT_EQ(ReadTree(dir / "outside"), outside);
  EXPECT_FALSE(root.Look("/copied.txt").has_value());
  EXPECT_EQ(root.List("/real").files.size(), 1u) << "a real folder below the root works";
}

// A ".." never leads anywhere, and says so the same way every time, also while files are
// renamed elsewhere on the machine (which makes the kernel's own check of a ".." answer "try
// again"): it is refused before anything is opened.
TEST(Root, APathWithDotDotIsRefusedTheSameWayWhileFilesAreRenamedElsewhere) {
  TempDir dir;
  MakeTree(dir.path(), {{"root/real/x.txt", "inside"}, {"busy/a", "a"}});
  const Root root = Root::Open(dir / "root");
  std::atomic<bool> done{false};
  std::thread renamer([&] {
    const std::string a = dir / "busy/a", b = dir / "busy/b";
    for (bool there = true; !done; there = !there) {
      ::rename((there ? a : b).c_str(), (there ? b : a).c_str());
    }
  });
  int failures = 0;
  std::string reasons;
  for (int i = 0; i < 20000 && failures < 5; ++i) {
    const char* const paths[] = {"/real/../real/x.txt", "/real/..", "/../root/real/x.txt"};
    const char* path = paths[i % 3];
    if (root.Look(path).has_value()) {
      ++failures;
      reasons += std::string(path) + " was found; ";
    }
    try {
      root.List("/real/../real");
      ++failures;
      reasons += "a listing through .. was read; ";
    } catch (const FsError& e) {
      if (e.reason().find("link") == std::string::npos) {
        ++failures;
        reasons += e.what() + std::string("; ");
      }
    }
  }
  done = true;
  renamer.join();
  EXPECT_EQ(failures, 0) << reasons;
}

TEST(Root, ARootThatIsALinkIsResolvedOnceWhenItIsOpened) {
  TempDir dir;
  MakeTree(dir.path(), {{"first/a.txt", "a"}, {"second/b.txt", "b"}});
  ASSERT_EQ(::symlink("first", (dir / "root").c_str()), 0);
  const Root root = Root::Open(dir / "root");
  ASSERT_TRUE(root.IsOpen());
  EXPECT_EQ(root.resolved(), dir / "first");
  // Turning the link elsewhere later changes nothing for the open root.
  ASSERT_EQ(::unlink((dir / "root").c_str()), 0);
  ASSERT_EQ(::symlink("second", (dir / "root").c_str()), 0);
  root.CheckUnchanged();
  CopyFile(root, "/a.txt", root, "/copy.txt");
  EXPECT_EQ(ReadTree(dir / "first"), (Tree{{"a.txt", "a"}, {"copy.txt", "a"}}));
  EXPECT_EQ(ReadTree(dir / "second"), (Tree{{"b.txt", "b"}}));
}

// A root renamed away, replaced by another folder, or removed is no longer the folder that was
// compared: every write fails with RootChanged and nothing lands anywhere.
TEST(Root, ARootThatIsNoLongerTheFolderOpenedStopsEveryWrite) {
  struct Case {
    const char* name;
    void (*change)(const std::string& dir);
  };
  static constexpr Case kCases[] = {
      {"renamed away",
       [](const std::string& dir) {
         ASSERT_EQ(::rename((dir + "/B").c_str(), (dir + "/moved").c_str()), 0);
       }},
      {"replaced by another folder",
       [](const std::string& dir) {
         ASSERT_EQ(::rename((dir + "/B").c_str(), (dir + "/moved").c_str()), 0);
         ASSERT_EQ(::mkdir((dir + "/B").c_str(), 0755), 0);
       }},
      {"removed",
       [](const std::string& dir) {
         ASSERT_EQ(::rmdir((dir + "/B/sub").c_str()), 0);
         ASSERT_EQ(::rmdir((dir + "/B").c_str()), 0);
       }},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    MakeTree(dir.path(), {{"A/x.txt", "x"}, {"B/sub/", {}}});
    const Root a = Root::Open(dir / "A");
    const Root b = Root::Open(dir / "B");
    const StagedCopy staged = StageCopy(a, "/x.txt", b, "/sub/staged.txt");
    c.change(dir.path());
    EXPECT_THROW(b.CheckUnchanged(), RootChanged);
    EXPECT_THROW(CopyFile(a, "/x.txt", b, "/x.txt"), RootChanged);
    EXPECT_THROW(b.CreateFolder("/made"), RootChanged);
    StagedCopy late = StageCopy(a, "/x.txt", a, "/y.txt");
    EXPECT_NO_THROW(CommitCopy(late)) << "the other root is as it was";
    EXPECT_THROW(CopyFile(b, "/sub", a, "/z.txt"), RootChanged) << "a source root too";
    for (const std::string folder : {"B", "moved"}) {
      const std::string path = dir / folder;
      if (!FolderExists(path)) continue;
      for (const auto& [item, content] : ReadTree(path)) {
        EXPECT_TRUE(item == "sub/") << folder << "/" << item << " was written";
      }
    }
  }
}

// A root on a file system that is unmounted during the run: the folder under the mount point is
// not the root, and gets nothing.
TEST(Root, AnUnmountedRootStopsEveryWriteAndTheMountPointGetsNothing) {
  TempDir dir;
  MakeTree(dir.path(), {{"A/x.txt", "x"}, {"B/", {}}});
  const std::string skip = RunWithOwnMounts([&] {
    ASSERT_EQ(::mount("tmpfs", (dir / "B").c_str(), "tmpfs", 0, "size=1m"), 0)
        << std::strerror(errno);
    const Root a = Root::Open(dir / "A");
    const Root b = Root::Open(dir / "B");
    CopyFile(a, "/x.txt", b, "/before.txt");
    ASSERT_EQ(::umount2((dir / "B").c_str(), MNT_DETACH), 0) << std::strerror(errno);
    EXPECT_THROW(CopyFile(a, "/x.txt", b, "/after.txt"), RootChanged);
    EXPECT_THROW(b.CreateFolder("/made"), RootChanged);
    EXPECT_TRUE(ReadTree(dir / "B").empty()) << "the bare mount point got a write";
  });
  if (!skip.empty()) GTEST_SKIP() << skip;
}

// The mount points of the kernel's own file systems on this machine, by their type.
std::map<std::string, std::string> KernelMounts() {
  static const std::set<std::string> kTypes = {"proc",       "sysfs",  "devtmpfs", "debugfs",
                                               "tracefs",    "cgroup", "cgroup2",  "devpts",
                                               "securityfs", "pstore", "bpf"};
  std::map<std::string, std::string> found;
  std::ifstream mounts("/proc/self/mounts");
  std::string line;
  while (std::getline(mounts, line)) {
    std::istringstream fields(line);
    std::string device, point, type;
    fields >> device >> point >> type;
    if (kTypes.count(type) && point.find("\\") == std::string::npos) found.emplace(point, type);
  }
  return found;
}

TEST(Root, AFolderOnAFileSystemOfTheKernelsOwnIsRefused) {
  const std::map<std::string, std::string> mounts = KernelMounts();
  if (mounts.empty()) GTEST_SKIP() << "no proc, sysfs or the like is mounted here";
  for (const auto& [point, type] : mounts) {
    SCOPED_TRACE(point + " (" + type + ")");
    const Root root = Root::Open(point);
    if (!FolderExists(point)) continue;
    EXPECT_TRUE(root.refused());
    EXPECT_FALSE(root.IsOpen());
    EXPECT_NE(root.refusal().find(type), std::string::npos) << root.refusal();
    EXPECT_THROW(root.List(""), FsError);
  }
}

TEST(Root, AKernelFileSystemMountedBelowARootIsNotThere) {
  TempDir dir;
  MakeTree(dir.path(), {{"root/plain/x.txt", "x"}, {"root/proc/", {}}, {"root/sys/", {}}});
  const std::string skip = RunWithOwnMounts([&] {
    ASSERT_EQ(::mount("/proc", (dir / "root/proc").c_str(), nullptr, MS_BIND | MS_REC, nullptr), 0)
        << std::strerror(errno);
    ASSERT_EQ(::mount("/sys", (dir / "root/sys").c_str(), nullptr, MS_BIND | MS_REC, nullptr), 0)
        << std::strerror(errno);
    const Listing listing = Root::Open(dir / "root").List("");
    ASSERT_EQ(listing.folders.size(), 1u);
    EXPECT_EQ(listing.folders[0].name, "plain");
  });
  if (!skip.empty()) GTEST_SKIP() << skip;
}

// ---- The lost edit ----

// A change made to the target between the staging of a copy and its commit is kept: the commit
// fails and leaves the changed target as it is.
TEST(StagedCopy, ATargetChangedBeforeTheCommitIsKeptAndTheCopyFails) {
  struct Case {
    const char* name;
    void (*change)(const std::string& target);
    bool kept;  // false: nothing was changed, the commit goes ahead
  };
  static constexpr Case kCases[] = {
      {"nothing", [](const std::string&) {}, false},
      {"appended to", [](const std::string& t) { std::ofstream(t, std::ios::app) << "+edit"; },
       true},
      {"rewritten, same size, same second",
       [](const std::string& t) {
         struct stat st {};
         ::stat(t.c_str(), &st);
         WriteFile(t, "OLD");
         const struct timespec times[2] = {st.st_atim, st.st_mtim};
         ::utimensat(AT_FDCWD, t.c_str(), times, 0);  // only its change time tells
       },
       true},
      {"touched", [](const std::string& t) { testing::SetMtime(t, 1'000'000'000); }, true},
      {"made read-only", [](const std::string& t) { ::chmod(t.c_str(), 0444); }, true},
      {"replaced by another file",
       [](const std::string& t) {
         WriteFile(t + ".new", "another");
         ::rename((t + ".new").c_str(), t.c_str());
       },
       true},
      {"replaced by a link",
       [](const std::string& t) {
         ::unlink(t.c_str());
         ::symlink("/etc/passwd", t.c_str());
       },
       true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    MakeTree(dir.path(), {{"A/f.txt", "new content"}, {"B/f.txt", "old"}});
    const Root a = Root::Open(dir / "A");
    const Root b = Root::Open(dir / "B");
    StagedCopy staged = StageCopy(a, "/f.txt", b, "/f.txt");
    c.change(dir / "B/f.txt");
    struct stat before {};
    ::lstat((dir / "B/f.txt").c_str(), &before);
    const std::string content = S_ISLNK(before.st_mode) ? "" : ReadFile(dir / "B/f.txt");
    if (!c.kept) {
      CommitCopy(staged);
      EXPECT_EQ(ReadFile(dir / "B/f.txt"), "new content");
    } else {
      try {
        CommitCopy(staged);
        ADD_FAILURE() << "the changed target was replaced";
      } catch (const FsError& e) {
        EXPECT_EQ(e.path(), dir / "B/f.txt");
        EXPECT_NE(e.reason().find("changed"), std::string::npos) << e.reason();
      }
      struct stat after {};
      ASSERT_EQ(::lstat((dir / "B/f.txt").c_str(), &after), 0);
      EXPECT_EQ(after.st_ino, before.st_ino);
      if (!S_ISLNK(after.st_mode)) {
        EXPECT_EQ(ReadFile(dir / "B/f.txt"), content);
      }
    }
    EXPECT_EQ(ReadTree(dir / "B").size(), 1u) << "a temporary was left";
  }
}

TEST(StagedCopy, AFileThatAppearsBeforeANewCopysCommitIsNeverReplaced) {
  for (const bool link : {false, true}) {
    SCOPED_TRACE(link ? "a link" : "a file");
    TempDir dir;
    MakeTree(dir.path(), {{"A/f.txt", "new"}, {"B/", {}}});
    if (link) {
      ASSERT_EQ(::symlink("text", (dir / "A/f.txt.link").c_str()), 0);
    }
    const Root a = Root::Open(dir / "A");
    const Root b = Root::Open(dir / "B");
    StagedCopy staged = StageCopy(a, link ? "/f.txt.link" : "/f.txt", b, "/f.txt", CopyMode::kNew);
    WriteFile(dir / "B/f.txt", "appeared");
    EXPECT_THROW(CommitCopy(staged), FsError);
    EXPECT_EQ(ReadTree(dir / "B"), (Tree{{"f.txt", "appeared"}}));
  }
}

TEST(StagedCopy, ASourceOrAFolderThatChangesBeforeTheCommitFailsIt) {
  TempDir dir;
  MakeTree(dir.path(), {{"A/f.txt", "new"}, {"B/sub/f.txt", "old"}, {"elsewhere/", {}}});
  const Root a = Root::Open(dir / "A");
  const Root b = Root::Open(dir / "B");
  {
    StagedCopy staged = StageCopy(a, "/f.txt", b, "/sub/f.txt");
    std::ofstream(dir / "A/f.txt", std::ios::app) << " and more";
    EXPECT_THROW(CommitCopy(staged), FsError);
    EXPECT_EQ(ReadFile(dir / "B/sub/f.txt"), "old");
  }
  // A source deleted, or renamed and another put in its place, while its content is read: the
  // open file is read to its end and stays as it was, but its name no longer leads to it.
  for (const bool replaced : {false, true}) {
    SCOPED_TRACE(replaced ? "replaced" : "deleted");
    WriteFile(dir / "A/g.txt", "read");
    bool moved = false;
    StagedCopy staged = StageCopy(a, "/g.txt", b, "/g.txt", CopyMode::kNew, std::nullopt, [&] {
      if (moved) return true;
      moved = true;
      if (replaced) {
        EXPECT_EQ(::rename((dir / "A/g.txt").c_str(), (dir / "A/h.txt").c_str()), 0);
        WriteFile(dir / "A/g.txt", "read");
      } else {
        EXPECT_EQ(::unlink((dir / "A/g.txt").c_str()), 0);
      }
      return true;
    });
    ASSERT_TRUE(moved);
    EXPECT_FALSE(staged.Fits(std::nullopt));
    EXPECT_THROW(CommitCopy(staged), FsError);
    EXPECT_FALSE(std::filesystem::exists(dir / "B/g.txt"));
  }
  {
    // The target's folder moved out of the root, and a link put in its place.
    StagedCopy staged = StageCopy(a, "/f.txt", b, "/sub/f.txt");
    ASSERT_EQ(::rename((dir / "B/sub").c_str(), (dir / "elsewhere/sub").c_str()), 0);
    ASSERT_EQ(::symlink((dir / "elsewhere/sub").c_str(), (dir / "B/sub").c_str()), 0);
    EXPECT_THROW(CommitCopy(staged), FsError);
    EXPECT_EQ(ReadTree(dir / "elsewhere"), (Tree{{"sub/", ""}, {"sub/f.txt", "old"}}));
  }
}

// Copies into one folder, one after another, while the folder is replaced between two of them: by
// a link to a folder outside the root (where the first copy's folder went), then by a folder of
// its own. Nothing lands outside the root or in the folder that was moved away, and once the
// replacement was met, copies go into the folder that is there.
TEST(StagedCopy, AFolderReplacedBetweenTwoCopiesIntoItIsNoticed) {
  TempDir dir;
  MakeTree(dir.path(), {{"A/f.txt", "new"}, {"B/sub/", {}}, {"elsewhere/", {}}});
  const Root a = Root::Open(dir / "A");
  const Root b = Root::Open(dir / "B");
  CopyFile(a, "/f.txt", b, "/sub/one.txt", CopyMode::kNew);
  ASSERT_EQ(::rename((dir / "B/sub").c_str(), (dir / "elsewhere/sub").c_str()), 0);
  ASSERT_EQ(::symlink((dir / "elsewhere/sub").c_str(), (dir / "B/sub").c_str()), 0);
  for (const CopyMode mode : {CopyMode::kNew, CopyMode::kReplace}) {
    EXPECT_THROW(CopyFile(a, "/f.txt", b, "/sub/two.txt", mode), FsError);
    EXPECT_THROW(CopyFile(a, "/f.txt", b, "/sub/one.txt", mode), FsError);
  }
  EXPECT_EQ(ReadTree(dir / "elsewhere"), (Tree{{"sub/", ""}, {"sub/one.txt", "new"}}));

  ASSERT_EQ(::unlink((dir / "B/sub").c_str()), 0);
  ASSERT_EQ(::mkdir((dir / "B/sub").c_str(), 0755), 0);
  // The first copy after the change may be the one that meets it; a copy after it never fails.
  try {
    CopyFile(a, "/f.txt", b, "/sub/two.txt", CopyMode::kNew);
  } catch (const FsError&) {
    CopyFile(a, "/f.txt", b, "/sub/two.txt", CopyMode::kNew);
  }
  CopyFile(a, "/f.txt", b, "/sub/three.txt", CopyMode::kNew);
  EXPECT_EQ(ReadTree(dir / "B"),
            (Tree{{"sub/", ""}, {"sub/two.txt", "new"}, {"sub/three.txt", "new"}}));
  EXPECT_EQ(ReadTree(dir / "elsewhere"), (Tree{{"sub/", ""}, {"sub/one.txt", "new"}}));

  // Moved within the root and another folder made in its place, with a copy staged into it.
  StagedCopy staged = StageCopy(a, "/f.txt", b, "/sub/four.txt", CopyMode::kNew);
  ASSERT_EQ(::rename((dir / "B/sub").c_str(), (dir / "B/moved").c_str()), 0);
  ASSERT_EQ(::mkdir((dir / "B/sub").c_str(), 0755), 0);
  EXPECT_THROW(CommitCopy(staged), FsError);
  try {
    CopyFile(a, "/f.txt", b, "/sub/five.txt", CopyMode::kNew);
  } catch (const FsError&) {
    CopyFile(a, "/f.txt", b, "/sub/five.txt", CopyMode::kNew);
  }
  EXPECT_EQ(ReadTree(dir / "B"), (Tree{{"moved/", ""},
                                       {"moved/two.txt", "new"},
                                       {"moved/three.txt", "new"},
                                       {"sub/", ""},
                                       {"sub/five.txt", "new"}}));
}

// A folder removed after copies were made into it, and made again: the copy into the removed
// folder fails, and the ones after it go into the new folder.
TEST(StagedCopy, AFolderRemovedAndMadeAgainBetweenCopiesGetsTheLaterOnes) {
  TempDir dir;
  MakeTree(dir.path(), {{"A/f.txt", "new"}, {"B/sub/", {}}});
  const Root a = Root::Open(dir / "A");
  const Root b = Root::Open(dir / "B");
  CopyFile(a, "/f.txt", b, "/sub/one.txt", CopyMode::kNew);
  ASSERT_EQ(::unlink((dir / "B/sub/one.txt").c_str()), 0);
  ASSERT_EQ(::rmdir((dir / "B/sub").c_str()), 0);
  EXPECT_THROW(CopyFile(a, "/f.txt", b, "/sub/two.txt", CopyMode::kNew), FsError);
  ASSERT_EQ(::mkdir((dir / "B/sub").c_str(), 0755), 0);
  CopyFile(a, "/f.txt", b, "/sub/three.txt", CopyMode::kNew);
  EXPECT_EQ(ReadTree(dir / "B"), (Tree{{"sub/", ""}, {"sub/three.txt", "new"}}));
}

TEST(StagedCopy, ACopyDroppedBeforeItsCommitLeavesNothing) {
  TempDir dir;
  MakeTree(dir.path(), {{"A/f.txt", "new"}, {"B/f.txt", "old"}});
  ASSERT_EQ(::symlink("text", (dir / "A/l").c_str()), 0);
  const Root a = Root::Open(dir / "A");
  const Root b = Root::Open(dir / "B");
  {
    StagedCopy file = StageCopy(a, "/f.txt", b, "/f.txt");
    StagedCopy link = StageCopy(a, "/l", b, "/l", CopyMode::kNew);
    StagedCopy moved = std::move(link);
  }
  EXPECT_EQ(ReadTree(dir / "B"), (Tree{{"f.txt", "old"}}));
  EXPECT_TRUE(b.List("").stale_temporaries.empty());
}

}  // namespace
}  // namespace kestrand::fs
