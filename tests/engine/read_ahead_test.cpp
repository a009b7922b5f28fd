// The walk's listings, read ahead or kept between the passes, and its copies, staged ahead,
// change nothing that a run shows or does: the same lines in the same order, the same labels,
// messages, yields and log, and the same folders after an update, as a walk that asks the file
// system at each decision (a listing at the start of each pass, every target looked at on its
// own), keeps nothing and makes each copy when it comes to it. Also where
// one folder is reached by two paths (bind mounts), so that the run's own writes make listings
// it holds out of date.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/mount.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <cstring>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "kestrand/engine/engine.h"
#include "tests/engine/engine_fixture.h"
#include "tests/engine/fake_window.h"
#include "tests/support/temp_tree.h"
#include "tests/support/waiting.h"

namespace kestrand::testing {
namespace {

constexpr int64_t kOld = 1000000000;

// One tree of both sides: the items, the files of them that get a later date, links and, for
// runs with mounts of their own, folders mounted again elsewhere. Paths start with "A/" or "B/".
struct Plan {
  std::vector<TreeItem> items;
  std::vector<std::pair<std::string, int64_t>> dates;      // path, seconds after kOld
  std::vector<std::pair<std::string, std::string>> links;  // path, text ("@" for the test folder)
  std::vector<std::pair<std::string, std::string>> binds;  // folder, mount point (both made)
};

// More subfolders in one folder than the workers read ahead at once (each with its counterpart).
// Under wine every new name in a folder costs a case-blind scan of it, so filling a wide folder
// grows with the square of its width: there it is just over the bound, and only every sixth
// folder holds a file (a run costs tens of times more there): 264 listings to read ahead.
#ifdef _WIN32
constexpr int kWide = 132, kWideFileEvery = 6;
#else
constexpr int kWide = 600, kWideFileEvery = 1;
#endif
void Wide(Plan& plan) {
  for (int i = 0; i < kWide; ++i) {
    const std::string name = "w" + std::to_string(i);
    if (i % kWideFileEvery != 0) {
      plan.items.push_back({"A/" + name + "/", {}});
      if (i % 3 != 0) plan.items.push_back({"B/" + name + "/", {}});
      continue;
    }
    plan.items.push_back({"A/" + name + "/f.txt", "a" + std::to_string(i)});
    if (i % 3 == 0) continue;  // missing in B: created and filled by the update
    plan.items.push_back({"B/" + name + "/f.txt", "bb" + std::to_string(i)});
    plan.dates.push_back({(i % 3 == 1 ? "B/" : "A/") + name + "/f.txt", 600});
  }
}

// A chain deeper than the walk's other trees, half of it missing in B (under wine 24 levels
// deep, not 40).
#ifdef _WIN32
constexpr int kDeep = 24;
#else
constexpr int kDeep = 40;
#endif
void Deep(Plan& plan) {
  std::string path;
  for (int level = 0; level < kDeep; ++level) {
    path += "/d" + std::to_string(level);
    plan.items.push_back({"A" + path + "/f.txt", "level " + std::to_string(level)});
    plan.items.push_back({"A" + path + "/side/g.txt", "side"});
    if (level < kDeep / 2)
      plan.items.push_back({"B" + path + "/f.txt", "level " + std::to_string(level)});
    if (level == 7) plan.dates.push_back({"A" + path + "/f.txt", 600});
  }
}

// Three levels of folders with files, some folders and files missing on either side: six
// folders a level, and under wine, where a run costs tens of times more, five, five and two.
#ifdef _WIN32
constexpr int kMixedOuter = 5, kMixedInner = 2;
#else
constexpr int kMixedOuter = 6, kMixedInner = 6;
#endif
void Mixed(Plan& plan) {
  for (int i = 0; i < kMixedOuter; ++i) {
    for (int j = 0; j < kMixedOuter; ++j) {
      for (int k = 0; k < kMixedInner; ++k) {
        const std::string folder =
            "m" + std::to_string(i) + "/n" + std::to_string(j) + "/o" + std::to_string(k);
        for (int f = 0; f < 3; ++f) {
          const std::string file = folder + "/file" + std::to_string(f) + ".txt";
          const int n = ((i * 6 + j) * 6 + k) * 3 + f;
          const bool in_a = j != 2 || i % 2 == 0;
          const bool in_b = j != 4 && n % 4 != 1;
          if (in_a) plan.items.push_back({"A/" + file, "x" + std::to_string(n)});
          if (in_b) plan.items.push_back({"B/" + file, "x" + std::to_string(n)});
          if (in_a && in_b && n % 7 == 3) plan.dates.push_back({(n % 2 ? "A/" : "B/") + file, 600});
        }
      }
    }
  }
}

// A seeded random tree: folders on one side or both, files missing, newer or older on either
// side, of equal or other sizes; with links where the platform has them; and with mounts, folders
// of B reached twice, a folder of B inside A, and a folder on its own way.
void RandomTree(Plan& plan, uint64_t seed, bool links, bool mounts) {
  std::mt19937_64 random(seed);
  const auto chance = [&](int percent) { return static_cast<int>(random() % 100) < percent; };
  struct Folder {
    std::string path;  // below the side, "" for the root
    bool in_a, in_b;
  };
  std::vector<Folder> folders = {{"", true, true}};
  for (size_t at = 0; at < folders.size() && folders.size() < 24; ++at) {
    const Folder parent = folders[at];
    if (parent.path.size() > 12) continue;
    const int children = static_cast<int>(random() % 4);
    for (int c = 0; c < children; ++c) {
      Folder child{parent.path + "/s" + std::to_string(folders.size()), parent.in_a, parent.in_b};
      if (parent.in_a && parent.in_b && chance(30)) (chance(50) ? child.in_a : child.in_b) = false;
      folders.push_back(child);
    }
  }
  int files = 0;
  for (const Folder& folder : folders) {
    for (const char* side : {"A", "B"}) {
      if ((side[0] == 'A' ? folder.in_a : folder.in_b)) {
        plan.items.push_back({side + folder.path + "/", {}});
      }
    }
    const int count = static_cast<int>(random() % 5);
    for (int f = 0; f < count; ++f) {
      const std::string name = folder.path + "/f" + std::to_string(files++);
      const int where = static_cast<int>(random() % 4);  // A only, B only, both, both
      const std::string content = "c" + std::to_string(random() % 3);
      const int64_t age = static_cast<int64_t>(random() % 3) * 120;
      if (where != 1 && folder.in_a) {
        plan.items.push_back({"A" + name, content});
        plan.dates.push_back({"A" + name, age});
      }
      if (where != 0 && folder.in_b) {
        plan.items.push_back({"B" + name, chance(50) ? content : content + "!"});
        plan.dates.push_back({"B" + name, static_cast<int64_t>(random() % 3) * 120});
      }
    }
    if (links && chance(40)) {
      const char* side = folder.in_a && (!folder.in_b || chance(50)) ? "A" : "B";
      const std::string texts[] = {"f0", "../elsewhere", "@/outside", "nowhere"};
      plan.links.push_back(
          {side + folder.path + "/l" + std::to_string(files++), texts[random() % 4]});
    }
  }
  if (!mounts) return;
  std::vector<std::string> in_b, in_a;
  for (const Folder& folder : folders) {
    if (folder.in_b && !folder.path.empty()) in_b.push_back("B" + folder.path);
    if (folder.in_a && !folder.path.empty()) in_a.push_back("A" + folder.path);
  }
  std::vector<std::string> in_both;
  for (const Folder& folder : folders) {
    if (folder.in_a && folder.in_b && !folder.path.empty()) in_both.push_back(folder.path);
  }
  if (!in_both.empty()) {
    // A folder of B that A has under two names, as a tree copied with its links resolved: what
    // the update copies through the one name is there when the walk comes through the other.
    const std::string twin = in_both[random() % in_both.size()];

    const std::string parent = twin.substr(0, twin.find_last_of('/'));
    const std::string name = parent + "/twin" + std::to_string(seed);
    plan.binds.push_back({"B" + twin, "B" + name});
    plan.items.push_back({"A" + twin + "/only", "missing in B"});  // copied through one name
    const std::vector<TreeItem> items = plan.items;
    for (const TreeItem& item : items) {
      const std::string prefix = "A" + twin + "/";
      if (item.path.compare(0, prefix.size(), prefix) != 0 || item.path.back() == '/' ||
          item.path.find('/', prefix.size()) != std::string::npos) {
        continue;
      }
      const std::string path = "A" + name + "/" + item.path.substr(prefix.size());
      plan.items.push_back({path, chance(70) ? item.content : item.content + "?"});
      plan.dates.push_back({path, static_cast<int64_t>(random() % 3) * 120});
    }
    plan.items.push_back({"A" + name + "/", {}});
  }
  if (!in_b.empty()) {
    // A folder of B reached twice within B, and once from A.
    const std::string twice = in_b[random() % in_b.size()];
    plan.binds.push_back({twice, "B/alias" + std::to_string(seed % 7)});
    plan.binds.push_back({in_b[random() % in_b.size()], "A/cross"});
    plan.binds.push_back({twice, "B/again"});
  }
  if (!in_a.empty()) {
    // A folder of A mounted below itself: on its own way.
    const std::string folder = in_a[random() % in_a.size()];
    plan.binds.push_back({folder.substr(0, folder.find('/', 2)), folder + "/loop"});
  }
}

// How a run walks: fresh looks at each decision, or its listings read by no workers or by eight;
// and its copies made by the walk alone, or staged ahead by eight workers.
enum class Walk { kFreshLooks, kNoWorkers, kEightWorkers };
enum class Staging { kNone, kEightWorkers };

// What a pre-scan and the update after it showed and left, with the temporary folder's path
// replaced by "<root>".
struct Outcome {
  std::vector<std::string> pending, done, labels, messages, log;
  size_t scan_yields = 0, update_yields = 0;
  int64_t progress_max = 0;
  std::map<std::string, std::string> tree_a, tree_b;
  uint64_t listings_read_ahead = 0;  // listings that workers read and the walk took
  uint64_t copies_staged = 0;        // copies that workers staged and the walk took
  // Folders that the second direction went through by the first one's findings, in the
  // pre-scan and in the update.
  uint64_t scan_by_findings = 0, update_by_findings = 0;
};

// What the workers did over the runs of one test, so that workers that do nothing fail it (a run
// that shows and does the same as a walk alone cannot tell).
struct WorkDone {
  uint64_t listings_read_ahead = 0, copies_staged = 0;
  uint64_t runs_with_listing_workers = 0, runs_with_staging_workers = 0;
  // False where the walk may make every copy itself (each into a folder it has just made).
  bool copies_staged_ahead = true;
  // Checks at the end of a test that workers did some of the work wherever there were some.
  void Expect() const {
    if (runs_with_listing_workers > 0) {
      EXPECT_GT(listings_read_ahead, 0u) << "the listing workers read nothing that the walk took";
    }
    if (runs_with_staging_workers > 0 && copies_staged_ahead) {
      EXPECT_GT(copies_staged, 0u) << "the staging workers staged nothing that the walk took";
    }
  }
};

using kestrand::testing::WithoutRoot;  // of one text, beside those of lists and trees below

std::vector<std::string> WithoutRoot(const std::vector<std::string>& texts,
                                     const std::string& root) {
  std::vector<std::string> result;
  for (const std::string& text : texts) result.push_back(WithoutRoot(text, root));
  return result;
}

std::map<std::string, std::string> WithoutRoot(const std::map<std::string, std::string>& tree,
                                               const std::string& root) {
  std::map<std::string, std::string> result;
  for (const auto& [path, content] : tree) result[path] = WithoutRoot(content, root);
  return result;
}

// Unmounts the folders mounted for a run before its temporary folder is removed.
struct Unmounts {
  std::vector<std::string> points;
  ~Unmounts() {
#ifndef _WIN32
    for (auto point = points.rbegin(); point != points.rend(); ++point) {
      ::umount2(point->c_str(), MNT_DETACH);
    }
#endif
  }
};

Outcome RunPlan(const Plan& plan, Walk walk, Staging staging = Staging::kNone) {
  TempDir dir;
  Unmounts unmounts;
  std::vector<TreeItem> items = {
      {"prog/LOG/", {}}, {"A/", {}}, {"B/", {}}, {"outside/x.txt", "x"}, {"elsewhere/", {}}};
  items.insert(items.end(), plan.items.begin(), plan.items.end());
  for (const auto& [folder, point] : plan.binds) items.push_back({point + "/", {}});
  MakeTree(dir.path(), items);
  for (const TreeItem& item : items) {
    if (item.path.back() != '/') SetMtime(dir / item.path, kOld);
  }
  for (const auto& [path, later] : plan.dates) SetMtime(dir / path, kOld + later);
  for (const auto& [path, text] : plan.links) {
    std::string target = text;
    if (target[0] == '@') target = dir.path() + target.substr(1);
    const std::string made = MakeFileLink(target, dir / path);
    if (!made.empty()) ADD_FAILURE() << made;
  }
#ifndef _WIN32
  for (const auto& [folder, point] : plan.binds) {
    Bind(dir / folder, dir / point);
    unmounts.points.push_back(dir / point);
  }
#endif
  const std::string prog = dir / "prog";
  WritePairList(prog, {{dir / "A", dir / "B"}});
  WriteOptions(prog, {.margin = "1", .keep_log = true});

  FakeWindow window;
  size_t yields = 0;
  window.on_yield = [&](size_t) { ++yields; };
  Engine engine(window, prog, FixedLocalNow, walk == Walk::kEightWorkers ? 8 : 0,
                staging == Staging::kEightWorkers ? 8 : 0);
  engine.SetFreshLooks(walk == Walk::kFreshLooks);
  Outcome run;
  EXPECT_FALSE(EndsProgram([&] { engine.Command1Click(); }));
  run.scan_by_findings = engine.folders_by_findings();
  run.scan_yields = yields;
  run.progress_max = window.progress_max;
  run.pending = WithoutRoot(window.Texts(ListId::kList2), dir.path());
  run.labels = WithoutRoot(window.label2_history, dir.path());
  if (window.caption(Control::kCommand1) == "Update Now") {
    yields = 0;
    EXPECT_FALSE(EndsProgram([&] { engine.Command1Click(); }));
  }
  run.update_yields = yields;
  run.update_by_findings = engine.folders_by_findings() - run.scan_by_findings;
  run.done = WithoutRoot(window.Texts(ListId::kList1), dir.path());
  for (const auto& m : window.messages) {
    run.messages.push_back(WithoutRoot(m.text + " | " + m.detail, dir.path()));
  }
  run.log = {WithoutRoot(ReadFile(prog + "/LOG/LOG-03-07-2024.txt"), dir.path())};
  run.tree_a = WithoutRoot(ReadTree(dir / "A"), dir.path());
  run.tree_b = WithoutRoot(ReadTree(dir / "B"), dir.path());
  run.listings_read_ahead = engine.lister().counts().taken_read_ahead;
  run.copies_staged = engine.stager().counts().taken;
  return run;
}

// Runs the plan with every kind of walk and compares each with the one that keeps nothing and
// stages nothing; check, when given, looks at each run that keeps listings as well.
void ExpectTheSameRuns(const Plan& plan, WorkDone& work,
                       const std::function<void(const Outcome& run)>& check = nullptr) {
  const Outcome fresh = RunPlan(plan, Walk::kFreshLooks);
  for (const auto& [walk, staging] :
       {std::pair{Walk::kNoWorkers, Staging::kNone}, std::pair{Walk::kEightWorkers, Staging::kNone},
        std::pair{Walk::kNoWorkers, Staging::kEightWorkers},
        std::pair{Walk::kEightWorkers, Staging::kEightWorkers}}) {
    SCOPED_TRACE(
        std::string(walk == Walk::kNoWorkers ? "no listing workers" : "eight listing workers") +
        (staging == Staging::kNone ? ", no staging" : ", eight staging workers"));
    const bool listing = walk == Walk::kEightWorkers;
    const bool staged = staging == Staging::kEightWorkers && !fresh.done.empty();
    // On a loaded machine a small tree's run can end before a worker has begun: such a run is
    // made again, each time compared in full, a few times at most. Workers that do nothing
    // leave every attempt without work, which Expect reports.
    for (int attempt = 1; attempt <= 4; ++attempt) {
      SCOPED_TRACE(::testing::Message() << "attempt " << attempt);
      const Outcome run = RunPlan(plan, walk, staging);
      work.listings_read_ahead += run.listings_read_ahead;
      work.copies_staged += run.copies_staged;
      work.runs_with_listing_workers += listing;
      work.runs_with_staging_workers += staged;
      EXPECT_EQ(run.pending, fresh.pending);
      EXPECT_EQ(run.labels, fresh.labels);
      EXPECT_EQ(run.scan_yields, fresh.scan_yields);
      EXPECT_EQ(run.progress_max, fresh.progress_max);
      EXPECT_EQ(run.done, fresh.done);
      EXPECT_EQ(run.update_yields, fresh.update_yields);
      EXPECT_EQ(run.messages, fresh.messages);
      EXPECT_EQ(run.log, fresh.log);
      EXPECT_EQ(run.tree_a, fresh.tree_a);
      EXPECT_EQ(run.tree_b, fresh.tree_b);
      if (check) check(run);
      const bool workers_listed = !listing || run.listings_read_ahead > 0;
      const bool workers_staged = !staged || !work.copies_staged_ahead || run.copies_staged > 0;
      if (workers_listed && workers_staged) break;
    }
  }
  for (const std::string& message : fresh.messages) {
    EXPECT_EQ(message.find("has appeared there since the folders were compared"), std::string::npos)
        << "the walk met a file it had copied itself: " << message;
  }
}

// Each shape a test of its own, so that each keeps within the time a test may take under wine.
void ExpectTheSameRunsOfShape(void (*make)(Plan& plan), bool copies_staged_ahead = true) {
  WorkDone work;
  work.copies_staged_ahead = copies_staged_ahead;
  Plan plan;
  make(plan);
  ExpectTheSameRuns(plan, work);
  work.Expect();
}

TEST(ReadAheadTest, ListingsKeptOrReadAheadChangeNothingInAWideTree) {
  ExpectTheSameRunsOfShape(Wide);
}

TEST(ReadAheadTest, ListingsKeptOrReadAheadChangeNothingInADeepTree) {
  // Its copies go into folders that the update makes, one or two at a time: the walk may reach
  // each before a worker has begun it.
  ExpectTheSameRunsOfShape(Deep, false);
}

TEST(ReadAheadTest, ListingsKeptOrReadAheadChangeNothingInAMixedTree) {
  ExpectTheSameRunsOfShape(Mixed);
}

// The second direction of a pair goes through a folder by what the first found out there only
// while the run has written into neither side of it since: a folder the first direction wrote
// into (a file copied into it, a file replaced there with the same names left) is read again, and
// what the second direction then finds and does is what a walk that keeps nothing finds and does.
TEST(ReadAheadTest, AFolderWrittenByTheFirstDirectionIsReadAgainByTheSecond) {
  Plan plan;
  for (int i = 0; i < 3; ++i) {
    const std::string n = std::to_string(i);
    // Alike on both sides: gone through by the findings in the pre-scan and in the update.
    plan.items.push_back({"A/clean" + n + "/same.txt", "same"});
    plan.items.push_back({"B/clean" + n + "/same.txt", "same"});
    // The first direction copies new.txt into B/added<i>; the second copies old.txt back.
    plan.items.push_back({"A/added" + n + "/new.txt", "new"});
    plan.items.push_back({"B/added" + n + "/old.txt", "old"});
    // The first direction replaces f.txt in B/replaced<i>, whose names stay the same; the
    // second copies B's newer g.txt into A.
    plan.items.push_back({"A/replaced" + n + "/f.txt", "newer in A"});
    plan.items.push_back({"B/replaced" + n + "/f.txt", "older"});
    plan.dates.push_back({"A/replaced" + n + "/f.txt", 600});
    plan.items.push_back({"A/replaced" + n + "/g.txt", "older"});
    plan.items.push_back({"B/replaced" + n + "/g.txt", "newer in B"});
    plan.dates.push_back({"B/replaced" + n + "/g.txt", 600});
  }
  WorkDone work;
  ExpectTheSameRuns(plan, work, [](const Outcome& run) {
    // The roots and the nine folders in the pre-scan, which writes nothing; in the update the
    // root and the three folders alike, which the first direction did not write into.
    EXPECT_EQ(run.scan_by_findings, 10u);
    EXPECT_EQ(run.update_by_findings, 4u);
  });
  work.Expect();
}

TEST(ReadAheadTest, SeededRandomTreesWithLinksRunAsAWalkThatKeepsNothing) {
#ifdef _WIN32
  constexpr bool kLinks = false;  // left alone on Windows, and wine makes none
#else
  constexpr bool kLinks = true;
#endif
  // Under wine a run costs tens of times more: fewer seeds there.
#ifdef _WIN32
  constexpr uint64_t kSeeds = 4;
#else
  constexpr uint64_t kSeeds = 16;
#endif
  WorkDone work;
  for (uint64_t seed = 1; seed <= kSeeds; ++seed) {
    SCOPED_TRACE(::testing::Message() << "seed " << seed);
    Plan plan;
    RandomTree(plan, seed, kLinks, false);
    ExpectTheSameRuns(plan, work);
  }
  work.Expect();
}

// Alike trees: each folder of both sides is listed with its files' details once in a pre-scan
// and once in an update, shared by both directions and both passes; the second direction reads
// only the names of its own side's folders, and the pre-scan's count reads the names of both.
TEST(ReadAheadTest, EachFolderIsListedWithItsDetailsOnceForBothDirectionsAndBothPasses) {
  for (unsigned workers : {0u, 8u}) {
    SCOPED_TRACE(std::to_string(workers) + " listing workers");
    TempDir dir;
    std::vector<TreeItem> items = {{"prog/LOG/", {}}};
    for (const char* side : {"A/", "B/"}) {
      items.push_back({std::string(side) + "f.txt", "root"});
      for (int d = 0; d < 4; ++d) {
        const std::string folder = side + ("d" + std::to_string(d));
        items.push_back({folder + "/f.txt", "d"});
        for (int e = 0; e < 3; ++e) {
          items.push_back({folder + "/e" + std::to_string(e) + "/g.txt", "e"});
        }
      }
    }
    MakeTree(dir.path(), items);
    for (const TreeItem& item : items) {
      if (item.path.back() != '/') SetMtime(dir / item.path, kOld);
    }
    constexpr uint64_t kFolders = 1 + 4 + 4 * 3;  // on each side
    const std::string prog = dir / "prog";
    WritePairList(prog, {{dir / "A", dir / "B"}});
    WriteOptions(prog, {});
    FakeWindow window;
    Engine engine(window, prog, FixedLocalNow, workers, 0);
    // Once a run, at its first yield, the walk waits until a worker has read a folder of the
    // plan (the root's pair, or the subfolders planned from its listing): on a loaded machine the
    // walk could read so small a tree itself before any worker begins.
    uint64_t read_before = 0;
    bool waited = false;
    window.on_yield = [&](size_t) {
      if (workers == 0 || waited) return;
      waited = true;
      EXPECT_TRUE(WaitUntil([&] { return engine.lister().counts().read_by_workers > read_before; }))
          << "no worker read a folder that the walk planned";
    };

    EXPECT_FALSE(EndsProgram([&] { engine.Command1Click(); }));
    EXPECT_TRUE(window.Texts(ListId::kList2).empty());
    Lister::Counts scan = engine.lister().counts();
    EXPECT_TRUE(workers == 0 || waited);
    EXPECT_EQ(scan.with_details, 2 * kFolders);
    EXPECT_EQ(scan.read_alone, kFolders);
    EXPECT_EQ(scan.read_by_workers + scan.read_by_walk, 2 * kFolders + 2 * kFolders + kFolders);
    EXPECT_EQ(engine.folders_by_findings(), kFolders);
    if (workers > 0) {
      EXPECT_GT(scan.taken_read_ahead, 0u) << "the workers read nothing taken";
    }

    engine.mutable_state().Command1Caption = "Update Now";
    window.SetCaption(Control::kCommand1, "Update Now");
    read_before = scan.read_by_workers;
    waited = false;
    EXPECT_FALSE(EndsProgram([&] { engine.Command1Click(); }));
    EXPECT_TRUE(window.Texts(ListId::kList1).empty());
    const Lister::Counts update = engine.lister().counts();
    EXPECT_TRUE(workers == 0 || waited);
    EXPECT_EQ(update.with_details - scan.with_details, 2 * kFolders);
    EXPECT_EQ(update.read_alone - scan.read_alone, kFolders);
    EXPECT_EQ(
        update.read_by_workers + update.read_by_walk - scan.read_by_workers - scan.read_by_walk,
        3 * kFolders);
    EXPECT_EQ(engine.folders_by_findings(), 2 * kFolders);
    if (workers > 0) {
      EXPECT_GT(update.taken_read_ahead, scan.taken_read_ahead) << "the workers read nothing taken";
    }
  }
}

#ifndef _WIN32
// One folder reached by two paths: what the run copies through one is there when the walk
// comes through the other, and a listing read before it is not relied on.
TEST(ReadAheadTest, SeededRandomTreesWithFoldersReachedTwiceRunAsAWalkThatKeepsNothing) {
  const std::string skip = RunWithOwnMounts([] {
    WorkDone work;
    for (uint64_t seed = 1; seed <= 16; ++seed) {
      SCOPED_TRACE(::testing::Message() << "seed " << seed);
      Plan plan;
      RandomTree(plan, seed, true, true);
      ExpectTheSameRuns(plan, work);
    }
    work.Expect();
  });
  if (!skip.empty()) GTEST_SKIP() << skip;
}

// The case met on a real tree: A/alias/f.txt and A/real/f.txt, where B/alias and B/real are one
// folder. The copy made through B/alias is found at B/real, equal, and nothing more is done.
TEST(ReadAheadTest, AFileCopiedThroughOnePathIsFoundThroughTheOther) {
  const std::string skip = RunWithOwnMounts([] {
    Plan plan;
    plan.items = {{"A/alias/f.txt", "same"}, {"A/real/f.txt", "same"}, {"B/real/", {}}};
    plan.binds = {{"B/real", "B/alias"}};
    for (const Walk walk : {Walk::kFreshLooks, Walk::kNoWorkers, Walk::kEightWorkers}) {
      const Outcome run = RunPlan(plan, walk, Staging::kEightWorkers);
      EXPECT_EQ(run.done, std::vector<std::string>{
                              "TRANSFERRED <root>/A/alias/f.txt TO <root>/B/alias/f.txt"});
      EXPECT_EQ(run.messages, std::vector<std::string>{"Completed  1 actions. | "});
    }
  });
  if (!skip.empty()) GTEST_SKIP() << skip;
}

// A source folder that the run filled through another path before the walk came to it is listed
// again: its new files are compared too. Listings come in the file system's order (a hash of the
// names, on ext4), so ten pairs of folders make it all but certain that both orders are met.
TEST(ReadAheadTest, ASourceFolderTheRunFilledThroughAnotherPathIsListedAgain) {
  const std::string skip = RunWithOwnMounts([] {
    Plan plan;
    for (int i = 0; i < 10; ++i) {
      // A/view<i> is B/sub<i>: the copy of A/sub<i>/only into B/sub<i> puts it into A/view<i>.
      const std::string n = std::to_string(i);
      plan.items.push_back({"A/sub" + n + "/only", "missing in B"});
      plan.items.push_back({"B/sub" + n + "/", {}});
      plan.binds.push_back({"B/sub" + n, "A/view" + n});
    }
    WorkDone work;
    ExpectTheSameRuns(plan, work);
    work.Expect();
  });
  if (!skip.empty()) GTEST_SKIP() << skip;
}

// A target folder that the run wrote into through another path while a pass held its listing is
// read again before the pass relies on it (ten pairs of folders, for both orders, as above).
TEST(ReadAheadTest, ATargetFolderTheRunWroteIntoThroughAnotherPathIsReadAgain) {
  const std::string skip = RunWithOwnMounts([] {
    Plan plan;
    for (int i = 0; i < 10; ++i) {
      // B/s<i>/k<i> is B/s<i>: the folder pass of A/s<i>/k<i> makes B/s<i>/k<i>/m<i>, which is
      // B/s<i>/m<i>.
      const std::string n = std::to_string(i);
      const std::string s = "s" + n, k = "/k" + n, m = "/m" + n;
      plan.items.push_back({"A/" + s + k + m + "/x.txt", "x"});
      plan.items.push_back({"A/" + s + m + "/y.txt", "y"});
      plan.items.push_back({"B/" + s + k + "/", {}});
      plan.binds.push_back({"B/" + s, "B/" + s + k});
    }
    WorkDone work;
    ExpectTheSameRuns(plan, work);
    work.Expect();
  });
  if (!skip.empty()) GTEST_SKIP() << skip;
}
#endif

}  // namespace
}  // namespace kestrand::testing
