// Links in the compared folders, and trees that change under a run: a link is compared and
// copied as a link and nothing is ever read or written through one; a link planted, a folder
// swapped for a link, a root unmounted or removed while the run goes on changes nothing outside
// the compared folders; a root on one of the kernel's own file systems is never compared.
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "tests/engine/engine_fixture.h"

namespace kestrand::testing {
namespace {

using Tree = std::map<std::string, std::string>;

class ChangingTreeTest : public EngineTest {
 public:
  // Public, so that a table of cases can make a fresh one for each.
  using EngineTest::a;
  using EngineTest::b;
  using EngineTest::dir;
  using EngineTest::PreScan;
  using EngineTest::Update;
  using EngineTest::window;

  ChangingTreeTest() : ChangingTreeTest(Lister::DefaultWorkers(), Stager::DefaultWorkers()) {}
  // No workers: for a test that forks, which runs an engine of its own in the child.
  ChangingTreeTest(unsigned listing_workers, unsigned staging_workers)
      : EngineTest(listing_workers, staging_workers), outside(dir / "outside") {
    MakeTree(dir.path(), {{"outside/secret.txt", "private"}, {"outside/sub/deep.txt", "deep"}});
  }

  void Link(const std::string& text, const std::string& at, int64_t mtime = kOld) {
    ASSERT_EQ(::symlink(text.c_str(), at.c_str()), 0) << at;
    const struct timespec times[2] = {{mtime, 0}, {mtime, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, at.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
  }

  // Nothing of what lies outside the compared folders was read into them or written.
  void ExpectOutsideUntouched(const Tree& before) {
    EXPECT_EQ(ReadTree(outside), before);
    for (const std::string& side : {a, b}) {
      for (const auto& [item, content] : ReadTree(side)) {
        EXPECT_EQ(content.find("private"), std::string::npos) << side << "/" << item;
        EXPECT_EQ(content.find("deep"), std::string::npos) << side << "/" << item;
      }
    }
  }

  static constexpr int64_t kOld = 1'000'000'000;
  static constexpr int64_t kNew = 1'100'000'000;
  std::string outside;
};

// A fresh fixture of its own for each case of a table.
struct FreshTrees : ChangingTreeTest {
  void TestBody() override {}
};

// ---- Links as links ----

TEST_F(ChangingTreeTest, LinksAreComparedAndCopiedAsLinksAndNeverFollowed) {
  struct Case {
    const char* name;
    void (*make)(ChangingTreeTest& t);
    bool alike_after;  // the update leaves both sides alike
  };
  static constexpr Case kCases[] = {
      {"a link in B to a private file, A's file newer",
       [](ChangingTreeTest& t) {
         WriteFile(t.a + "/x", "A's own");
         SetMtime(t.a + "/x", kNew);
         t.Link(t.outside + "/secret.txt", t.b + "/x");
       },
       true},
      {"a link in B to a private file, newer than A's file",
       [](ChangingTreeTest& t) {
         WriteFile(t.a + "/notes", "A's notes");
         t.Link(t.outside + "/secret.txt", t.b + "/notes", kNew);
       },
       true},
      {"a folder link in B, where A has a folder",
       [](ChangingTreeTest& t) {
         MakeTree(t.dir.path(), {{"A/shared/f.txt", "A's file"}});
         t.Link(t.outside, t.b + "/shared");
       },
       false},
      {"a folder link only in A, to a folder outside",
       [](ChangingTreeTest& t) { t.Link(t.outside, t.a + "/d"); }, true},
      {"a link on both sides, of the same text and date",
       [](ChangingTreeTest& t) {
         t.Link("../outside/secret.txt", t.a + "/same");
         t.Link("../outside/secret.txt", t.b + "/same");
       },
       true},
      {"dangling links on both sides, B's newer",
       [](ChangingTreeTest& t) {
         t.Link("nowhere", t.a + "/dangling");
         t.Link("nowhere else", t.b + "/dangling", kNew);
       },
       true},
      {"a link to a sibling, and one to a parent's sibling",
       [](ChangingTreeTest& t) {
         MakeTree(t.dir.path(), {{"A/sub/real.txt", "real"}});
         t.Link("real.txt", t.a + "/sub/sibling");
         t.Link("../../outside/sub", t.a + "/sub/up");
       },
       true},
      {"a link in B where A has a file of the same date",
       [](ChangingTreeTest& t) {
         WriteFile(t.a + "/f", "A's");
         SetMtime(t.a + "/f", kOld);
         t.Link(t.outside + "/secret.txt", t.b + "/f");
       },
       false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    FreshTrees t;
    const Tree outside_before = ReadTree(t.outside);
    c.make(t);
    t.PreScan();
    if (!t.window.list2.empty()) t.Update();
    t.ExpectOutsideUntouched(outside_before);
    if (c.alike_after) {
      EXPECT_EQ(ReadTree(t.a), ReadTree(t.b));
      t.window.messages.clear();
      t.PreScan();
      EXPECT_EQ(t.window.MessageTexts(),
                std::vector<std::string>{"Your files are already up to date."});
    }
  }
}

TEST_F(ChangingTreeTest, AFolderLinkInTheTargetIsNeverFilledOrEmptiedIntoTheSource) {
  MakeTree(dir.path(), {{"A/shared/f.txt", "A's file"}});
  Link(outside, b + "/shared");
  const Tree before = ReadTree(outside);
  PreScan();
  EXPECT_EQ(Pending(), (std::set<std::string>{"COPY FOLDER " + a + "/shared TO " + b + "/shared",
                                              "COPY FILE " + b + "/shared TO " + a + "/shared"}));
  Update();
  EXPECT_EQ(Done(),
            (std::set<std::string>{"COPY FAILED: " + a + "/shared TO " + b + "/shared",
                                   "TRANSFER FAILED: " + b + "/shared to " + a + "/shared"}));
  ExpectOutsideUntouched(before);
  EXPECT_EQ(ReadTree(a), (Tree{{"shared/", ""}, {"shared/f.txt", "A's file"}}));
}

// ---- Changes between the pre-scan and the update ----

// The update compares afresh: a link planted where the pre-scan saw a missing or an older file
// is compared by its own date, and replaced as a link.
TEST_F(ChangingTreeTest, ALinkPlantedBetweenPreScanAndUpdateIsNeverWrittenThrough) {
  WriteFile(a + "/missing.txt", "A's");
  WriteFile(a + "/newer.txt", "A's newer");
  WriteFile(b + "/newer.txt", "B's older");
  SetMtime(a + "/missing.txt", kNew);
  SetMtime(a + "/newer.txt", kNew);
  SetMtime(b + "/newer.txt", kOld);
  const Tree before = ReadTree(outside);
  PreScan();
  EXPECT_EQ(Pending().size(), 2u);
  Link(outside + "/secret.txt", b + "/missing.txt");
  ASSERT_EQ(::unlink((b + "/newer.txt").c_str()), 0);
  Link(outside + "/secret.txt", b + "/newer.txt");
  Update();
  ExpectOutsideUntouched(before);
  EXPECT_EQ(Done(), (std::set<std::string>{
                        "TRANSFERRED NEWER FILE " + a + "/missing.txt TO " + b + "/missing.txt",
                        "TRANSFERRED NEWER FILE " + a + "/newer.txt TO " + b + "/newer.txt"}));
  EXPECT_EQ(ReadTree(b), (Tree{{"missing.txt", "A's"}, {"newer.txt", "A's newer"}}));
}

// ---- Changes during the update ----

TEST_F(ChangingTreeTest, AFolderSwappedForALinkDuringAnUpdateGetsNothingMore) {
  for (int i = 0; i < 6; ++i) MakeTree(a, {{"sub/f" + std::to_string(i) + ".txt", "new"}});
  MakeTree(dir.path(), {{"B/sub/", {}}});
  SetOptions({.keep_log = true});
  PreScan();
  bool swapped = false;
  window.on_yield = [&](size_t) {
    if (swapped || ReadTree(b + "/sub").empty()) return;
    swapped = true;
    ASSERT_EQ(::rename((b + "/sub").c_str(), (outside + "/moved").c_str()), 0);
    ASSERT_EQ(::symlink((outside + "/moved").c_str(), (b + "/sub").c_str()), 0);
  };
  Update();
  ASSERT_TRUE(swapped);
  EXPECT_EQ(ReadTree(outside + "/moved").size(), 1u) << "only the copy made before the swap";
  size_t failed = 0;
  for (const std::string& line : window.Texts(ListId::kList1)) {
    failed += line.rfind("TRANSFER FAILED: " + a + "/sub/", 0) == 0;
  }
  EXPECT_EQ(failed, 5u);
  for (const auto& m : window.messages) {
    if (m.text.rfind("Can't Copy " + a + "/sub/", 0) == 0) {
      EXPECT_NE(m.detail.find("A link stands on the way"), std::string::npos) << m.detail;
    }
  }
}

TEST_F(ChangingTreeTest, ATargetRootRemovedDuringAnUpdateStopsTheRunAndGetsNothing) {
  for (int i = 0; i < 6; ++i) WriteFile(a + "/f" + std::to_string(i) + ".txt", "new");
  SetOptions({.keep_log = true});
  PreScan();
  bool removed = false;
  window.on_yield = [&](size_t) {
    if (removed || ReadTree(b).size() != 2) return;
    removed = true;
    std::filesystem::remove_all(b);
  };
  Update();
  EXPECT_FALSE(fs::FolderExists(b));
  const std::string gone = "The folder " + b +
                           " is no longer the folder that was compared (it was unmounted, removed "
                           "or replaced), so the run stops.";
  EXPECT_EQ(window.CountMessages(gone), 1u);
  EXPECT_EQ(window.CountMessages("Operation Canceled."), 1u);
  EXPECT_NE(ReadFile(LogPath()).find(gone), std::string::npos);
}

class ChangingTreeWithOwnMountsTest : public ChangingTreeTest {
 protected:
  ChangingTreeWithOwnMountsTest() : ChangingTreeTest(0, 0) {}
};

TEST_F(ChangingTreeWithOwnMountsTest,
       ATargetRootUnmountedDuringAnUpdateStopsTheRunAndTheMountPointGetsNothing) {
  const std::string skip = RunWithOwnMounts([&] {
    EngineInChild();
    ASSERT_EQ(::mount("tmpfs", b.c_str(), "tmpfs", 0, "size=4m"), 0) << std::strerror(errno);
    MakeTree(b, {{"kept.txt", "on the mounted disk"}});
    for (int i = 0; i < 8; ++i) MakeTree(a, {{"sub/f" + std::to_string(i) + ".txt", "new"}});
    WriteFile(a + "/top.txt", "top");
    PreScan();
    bool unmounted = false;
    window.on_yield = [&](size_t) {
      if (unmounted || !fs::FileExists(b + "/sub/f0.txt")) return;
      unmounted = true;
      ASSERT_EQ(::umount2(b.c_str(), MNT_DETACH), 0) << std::strerror(errno);
    };
    Update();
    ASSERT_TRUE(unmounted);
    EXPECT_TRUE(ReadTree(b).empty()) << "the bare mount point got a folder or a file";
    EXPECT_EQ(window.CountMessages("The folder " + b +
                                   " is no longer the folder that was compared (it was "
                                   "unmounted, removed or replaced), so the run stops."),
              1u);
    EXPECT_EQ(window.CountMessages("Operation Canceled."), 1u);
  });
  if (!skip.empty()) GTEST_SKIP() << skip;
}

// ---- The kernel's own file systems ----

TEST_F(ChangingTreeTest, ARootOnAKernelFileSystemIsNotComparedAndTheNextPairIs) {
  if (!fs::FolderExists("/proc/self")) GTEST_SKIP() << "no /proc here";
  WriteFile(a + "/f.txt", "f");
  WritePairs({{"/proc/self", b}, {a, b}});
  PreScan();
  const std::string passed_over =
      "The folder /proc/self is not compared, so the pair /proc/self and " + b + " is passed over.";
  ASSERT_EQ(window.CountMessages(passed_over), 1u);
  for (const auto& m : window.messages) {
    if (m.text == passed_over) {
      EXPECT_NE(m.detail.find("proc"), std::string::npos);
    }
  }
  EXPECT_EQ(Pending(), std::set<std::string>{"COPY FILE " + a + "/f.txt TO " + b + "/f.txt"});
  Update();
  EXPECT_EQ(window.CountMessages(passed_over), 2u);
  EXPECT_EQ(ReadTree(b), (Tree{{"f.txt", "f"}}));
}

}  // namespace
}  // namespace kestrand::testing
