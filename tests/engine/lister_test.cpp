// The read-ahead of the walks on its own: the listings are read by the workers in the walk's
// order, within their bounds, and the walk takes them without reading them again, also after it
// has passed by a large subtree that it never enters (missing on the other side).
#include "kestrand/engine/lister.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/fs.h"
#include "tests/support/temp_tree.h"
#include "tests/support/waiting.h"

namespace kestrand::testing {
namespace {

std::string Sub(const std::string& relative, const std::string& name) {
  return (relative == std::string(1, fs::kSeparator) ? "" : relative) + fs::kSeparator + name;
}

// The roots of dir's A and B, and a lister of so many workers with a record of the run's writes.
struct Sides {
  Sides(const TempDir& dir, unsigned workers)
      : a(fs::Root::Open(dir / "A")), b(fs::Root::Open(dir / "B")), lister(workers, writes) {}
  fs::Root a, b;
  OwnWrites writes;
  Lister lister;
};

// A folder's place below its root, as the walk names the root itself.
const std::string kRoot(1, fs::kSeparator);

// The names of the subfolders of folder, in the order in which the file system lists them (the
// order the walk and the workers follow).
std::vector<std::string> FolderOrder(const std::string& folder) {
  std::vector<std::string> names;
  for (const fs::Entry& e : fs::ListFolder(folder).folders) names.push_back(e.name);
  return names;
}

TEST(ListerTest, ReadsAheadInTheWalksOrderAndTheWalkTakesTheListingsWithoutReadingThemAgain) {
  TempDir dir;
  std::vector<TreeItem> items = {{"A/", {}}, {"B/", {}}};
  for (int i = 0; i < 8; ++i) {
    for (int j = 0; j < 4; ++j) {
      const std::string folder = "/d" + std::to_string(i) + "/e" + std::to_string(j) + "/";
      items.push_back({"A" + folder, {}});
      items.push_back({"B" + folder, {}});
    }
  }
  MakeTree(dir.path(), items);
  Sides sides(dir, 4);
  auto& [a, b, writes, lister] = sides;
  lister.Plan({{a, b}}, true);
  // Both roots, 8 folders and 32 below them, each side.
  constexpr uint64_t kFolders = 2 * (1 + 8 + 32);
  ASSERT_TRUE(WaitUntil([&] { return lister.counts().read_by_workers == kFolders; }))
      << "the workers read " << lister.counts().read_by_workers << " of " << kFolders;

  // The walk's order: each folder with its counterpart, then its subfolders, depth first.
  std::vector<std::string> order = {kRoot};
  for (const std::string& d : FolderOrder(dir / "A")) {
    order.push_back(Sub(kRoot, d));
    for (const std::string& e : FolderOrder(dir / ("A/" + d)))
      order.push_back(Sub(Sub(kRoot, d), e));
  }
  for (const std::string& relative : order) {
    SCOPED_TRACE(relative);
    EXPECT_EQ(lister.List(a, relative)->listing.identity, *fs::FolderIdentity(a.Join(relative)));
    EXPECT_EQ(lister.List(b, relative)->listing.identity, *fs::FolderIdentity(b.Join(relative)));
  }
  const Lister::Counts counts = lister.counts();
  EXPECT_EQ(counts.read_by_walk, 0u);
  EXPECT_EQ(counts.taken_read_ahead, kFolders);
  EXPECT_EQ(counts.read_by_workers, kFolders) << "a folder was read twice";
}

// What the walk is done with goes back to the worker that read it, which frees it (blocks freed
// on the thread that allocated them wait for no other thread's allocator).
TEST(ListerTest, TheWorkerThatReadAListingFreesItOnceTheWalkIsDoneWithIt) {
  TempDir dir;
  constexpr int kSubfolders = 100;
  std::vector<TreeItem> items;
  for (int i = 0; i < kSubfolders; ++i) {
    items.push_back({"A/d" + std::to_string(i) + "/", {}});
    items.push_back({"B/d" + std::to_string(i) + "/", {}});
  }
  MakeTree(dir.path(), items);
  Sides sides(dir, 1);
  auto& [a, b, writes, lister] = sides;
  lister.Plan({{a, b}}, true);
  constexpr uint64_t kFolders = 2 * (1 + kSubfolders);
  ASSERT_TRUE(WaitUntil([&] { return lister.counts().read_by_workers == kFolders; }));
  lister.List(a, kRoot);
  lister.List(b, kRoot);
  for (const std::string& name : FolderOrder(dir / "A")) {
    lister.List(a, Sub(kRoot, name));
    lister.List(b, Sub(kRoot, name));
  }
  EXPECT_EQ(lister.counts().taken_read_ahead, kFolders);
  // A new plan: the walk lets the last of them go, and the worker frees them before it reads on.
  lister.Plan({{a, b}}, true);
  EXPECT_TRUE(WaitUntil([&] { return lister.counts().freed_by_readers >= kFolders; }))
      << "the worker freed " << lister.counts().freed_by_readers << " of the " << kFolders
      << " listings it read";
}

// The walk passes by a subfolder with a large subtree that the other side lacks (the pre-scan
// lists it as one missing folder and never enters it): the worker, who filled its room with
// that subtree, reads the folders after it ahead again, and the walk takes them as read.
TEST(ListerTest, KeepsReadingAheadAfterTheWalkPassesBySubtreesItNeverEnters) {
  TempDir dir;
  constexpr int kSiblings = 60;
  std::vector<TreeItem> items;
  for (int i = 0; i < kSiblings; ++i) items.push_back({"A/f" + std::to_string(i) + "/", {}});
  MakeTree(dir.path(), items);
  // The large one is the second in A's order; B has all the others.
  const std::vector<std::string> order = FolderOrder(dir / "A");
  ASSERT_EQ(order.size(), static_cast<size_t>(kSiblings));
  const std::string big = order[1];
  items.clear();
  // Twice as many folders as the workers read ahead at once (each with its counterpart).
  for (size_t i = 0; i < 2 * Lister::kAhead; ++i) {
    items.push_back({"A/" + big + "/s" + std::to_string(i) + "/", {}});
  }
  for (const std::string& name : order) {
    if (name != big) items.push_back({"B/" + name + "/", {}});
  }
  MakeTree(dir.path(), items);

  // One worker, so that it reads strictly in the walk's order: the large subtree fills its room
  // before it comes to the folders after it.
  Sides sides(dir, 1);
  auto& [a, b, writes, lister] = sides;
  lister.Plan({{a, b}}, true);
  const auto full = [&] { return lister.counts().ahead == Lister::kAhead; };
  ASSERT_TRUE(WaitUntil(full)) << "the worker never filled its room";
  lister.List(a, kRoot);
  lister.List(b, kRoot);
  lister.List(a, Sub(kRoot, order[0]));
  lister.List(b, Sub(kRoot, order[0]));
  // The worker goes on into the large subtree and fills its room with it again.
  ASSERT_TRUE(WaitUntil(full)) << "the worker did not go on reading ahead";

  // The walk passes the large folder by. The first folder after it is read by the walk (the
  // worker has not begun it); the worker reads the rest ahead.
  const Lister::Counts before = lister.counts();
  lister.List(a, Sub(kRoot, order[2]));
  lister.List(b, Sub(kRoot, order[2]));
  const size_t rest = 2 * (order.size() - 3);
  ASSERT_TRUE(WaitUntil([&] {
    return lister.counts().read_by_workers >= before.read_by_workers + rest;
  })) << "the worker stopped reading ahead: it read "
      << lister.counts().read_by_workers - before.read_by_workers << " of the " << rest
      << " folders after it";
  const uint64_t taken = lister.counts().taken_read_ahead;
  for (size_t i = 3; i < order.size(); ++i) {
    lister.List(a, Sub(kRoot, order[i]));
    lister.List(b, Sub(kRoot, order[i]));
  }
  const Lister::Counts counts = lister.counts();
  EXPECT_LE(counts.read_by_walk, before.read_by_walk + 2) << "the walk read what was read ahead";
  EXPECT_EQ(counts.taken_read_ahead, taken + rest);
  EXPECT_LE(counts.most_ahead, Lister::kAhead);
  EXPECT_LE(counts.most_ready, Lister::kAhead);
}

// A plan may have folders read alone: their names without file details, and without their
// counterpart, which the walk then reads itself if it asks for it.
// The workers ask the tree's rules of each file with its counterpart, here and over there: a
// folder where a rule wants none is marked so, one where it wants one is not, and the walk
// takes them as the workers read them.
TEST(ListerTest, AFolderWhereTheRuleWantsNoFileIsMarkedByTheWorkerThatReadIt) {
  TempDir dir;
  MakeTree(dir.path(), {{"A/same/x.txt", "1"},
                        {"B/same/x.txt", "1"},
                        {"A/empty/", {}},
                        {"B/empty/", {}},
                        {"A/lacking/y.txt", "2"},
                        {"B/lacking/", {}},
                        {"A/bigger/z.txt", "333"},
                        {"B/bigger/z.txt", "3"}});
  Sides sides(dir, 2);
  auto& [a, b, writes, lister] = sides;
  Lister::Tree tree{a, b};
  std::atomic<uint64_t> asked{0};
  // Wanted: a file missing over there, or one of another size; the same rule both ways.
  tree.wanted = [&asked](const fs::Entry& file, const fs::Entry* counterpart) {
    asked.fetch_add(1, std::memory_order_relaxed);
    return counterpart == nullptr || counterpart->size != file.size;
  };
  tree.wanted_there = tree.wanted;
  lister.Plan({tree}, true);
  constexpr uint64_t kFolders = 2 * (1 + 4);
  ASSERT_TRUE(WaitUntil([&] { return lister.counts().read_by_workers == kFolders; }))
      << "the workers read " << lister.counts().read_by_workers << " of " << kFolders;

  // Here, and over there.
  const std::map<std::string, std::pair<bool, bool>> nothing_wanted = {{kRoot, {true, true}},
                                                                       {"same", {true, true}},
                                                                       {"empty", {true, true}},
                                                                       {"lacking", {false, true}},
                                                                       {"bigger", {false, false}}};
  std::vector<std::string> order = {kRoot};
  for (const std::string& name : FolderOrder(dir / "A")) order.push_back(name);
  for (const std::string& name : order) {
    SCOPED_TRACE(name);
    const std::string relative = name == kRoot ? kRoot : Sub(kRoot, name);
    const std::shared_ptr<const FolderView> view = lister.List(a, relative);
    ASSERT_TRUE(view->matched);
    EXPECT_EQ(view->nothing_wanted, nothing_wanted.at(name).first);
    EXPECT_EQ(view->nothing_wanted_there, nothing_wanted.at(name).second);
    lister.List(b, relative);
  }
  const Lister::Counts counts = lister.counts();
  EXPECT_EQ(counts.read_by_walk, 0u);
  EXPECT_EQ(counts.taken_read_ahead, kFolders);
  // Each file once, on either side, in every folder up to the first one wanted.
  EXPECT_EQ(asked.load(), 5u);
}

TEST(ListerTest, AFolderReadAloneHasItsNamesOnlyAndNoCounterpart) {
  TempDir dir;
  MakeTree(dir.path(), {{"A/alone/f.txt", "twelve bytes"},
                        {"A/alone/sub/", {}},
                        {"A/paired/f.txt", "twelve bytes"},
                        {"B/alone/f.txt", "x"},
                        {"B/paired/f.txt", "x"}});
  const fs::Identity alone = *fs::FolderIdentity(dir / "A/alone");
  Sides sides(dir, 2);
  auto& [a, b, writes, lister] = sides;
  Lister::Tree tree{a, b};
  tree.alone = [&](const fs::Identity& folder, const std::string&) { return folder == alone; };
  lister.Plan({tree}, true);
  // The root and paired with their counterparts, alone and its subfolder (read alone? no: only
  // alone itself says so) each as it comes.
  ASSERT_TRUE(WaitUntil([&] { return lister.counts().read_by_workers == 2 + 2 + 1 + 2; }))
      << "the workers read " << lister.counts().read_by_workers;
  EXPECT_EQ(lister.counts().read_alone, 1u);

  const auto paired = lister.List(a, Sub(kRoot, "paired"));
  ASSERT_TRUE(paired->matched);
  EXPECT_EQ(paired->matched->files.at(0)->size, 1u) << "matched with B's file of that name";
  EXPECT_EQ(paired->listing.files.at(0).size, 12u);

  const auto read_alone = lister.List(a, Sub(kRoot, "alone"), false);
  EXPECT_FALSE(read_alone->matched);
  ASSERT_EQ(read_alone->listing.files.size(), 1u);
  EXPECT_EQ(read_alone->listing.files[0].size, 0u) << "a file's details are not read";
  EXPECT_EQ(read_alone->listing.folders.size(), 1u);
  const uint64_t by_walk = lister.counts().read_by_walk;
  EXPECT_EQ(lister.List(b, Sub(kRoot, "alone"), false)->listing.files.at(0).name, "f.txt");
  EXPECT_EQ(lister.counts().read_by_walk, by_walk + 1) << "its counterpart is read by the walk";
}

// The walk asks for a counterpart that was not read with its folder (the folder pass made it
// after the read-ahead found nothing there): the listings read ahead after it stay, and the walk
// takes them without reading them again.
TEST(ListerTest, ACounterpartReadByTheWalkLeavesTheReadAheadAsItIs) {
  TempDir dir;
  std::vector<TreeItem> items = {{"B/", {}}};
  for (int i = 0; i < 8; ++i) {
    items.push_back({"A/d" + std::to_string(i) + "/", {}});
    if (i > 0) items.push_back({"B/d" + std::to_string(i) + "/", {}});
  }
  MakeTree(dir.path(), items);
  Sides sides(dir, 2);
  auto& [a, b, writes, lister] = sides;
  lister.Plan({{a, b}}, true);
  // The root, d0 (no counterpart) and d1 to d7, with counterparts.
  ASSERT_TRUE(WaitUntil([&] { return lister.counts().read_by_workers == 2 + 2 + 14; }));
  MakeTree(dir.path(), {{"B/d0/", {}}});  // as the folder pass makes it

  const std::vector<std::string> order = FolderOrder(dir / "A");
  lister.List(a, kRoot);
  lister.List(b, kRoot);
  for (const std::string& name : order) {
    SCOPED_TRACE(name);
    lister.List(a, Sub(kRoot, name));
    lister.List(b, Sub(kRoot, name));
  }
  EXPECT_EQ(lister.counts().read_by_walk, 1u) << "only B's d0, which nothing read ahead";
}

}  // namespace
}  // namespace kestrand::testing
