// The staging of copies on its own: a queued copy is staged by a worker and taken by the walk
// as staged, the stager keeps within its bounds of copies and bytes, and a copy that is dropped
// or given up at a STOP is never committed and leaves nothing behind.
#include "kestrand/engine/stager.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/fs.h"
#include "tests/support/temp_tree.h"
#include "tests/support/waiting.h"

namespace kestrand::testing {
namespace {

constexpr int64_t kOld = 1'000'000'000;
constexpr int64_t kNew = 1'100'000'000;

const auto kNothing = [] {};
const auto kGoOn = [] { return false; };

class StagerTest : public ::testing::Test {
 protected:
  StagerTest() {
    MakeTree(dir.path(), {{"A/", {}}, {"B/", {}}});
    a = fs::Root::Open(dir / "A");
    b = fs::Root::Open(dir / "B");
  }
  // A file of A, newer than any of B, and its name below the roots.
  std::string Source(int i, const std::string& content) {
    const std::string name = "f" + std::to_string(i);
    WriteFile(dir / ("A/" + name), content);
    SetMtime(dir / ("A/" + name), kNew);
    return std::string(1, fs::kSeparator) + name;
  }

  TempDir dir;
  fs::Root a, b;
};

TEST_F(StagerTest, AQueuedCopyIsStagedByAWorkerAndTakenAsStaged) {
  Stager stager(2);
  const std::string missing = Source(0, "missing in B");
  const std::string newer = Source(1, "newer than B's");
  WriteFile(dir / "B/f1", "old");
  SetMtime(dir / "B/f1", kOld);
  const std::optional<fs::Entry> seen = b.Look(newer);
  const auto copy_new = stager.Stage(a, missing, b, missing, fs::CopyMode::kNew, 12, {}, false);
  const auto copy_over = stager.Stage(a, newer, b, newer, fs::CopyMode::kReplace, 14, seen, false);
  ASSERT_TRUE(copy_new && copy_over);
  ASSERT_TRUE(WaitUntil([&] { return stager.counts().staged == 2; }))
      << "the workers staged " << stager.counts().staged << " of 2 copies";
  for (const auto& [job, relative, expected] :
       {std::tuple{copy_new, missing, std::optional<fs::Entry>()}, {copy_over, newer, seen}}) {
    fs::StagedCopy staged = stager.Take(job, kNothing, kGoOn);
    ASSERT_FALSE(staged.empty());
    EXPECT_TRUE(staged.Fits(expected));
    fs::CommitCopy(staged);
  }
  EXPECT_EQ(ReadTree(dir / "B"),
            (std::map<std::string, std::string>{{"f0", "missing in B"}, {"f1", "newer than B's"}}));
  const Stager::Counts counts = stager.counts();
  EXPECT_EQ(counts.taken, 2u);
  EXPECT_EQ(counts.not_begun, 0u);
  EXPECT_EQ(counts.jobs, 0u);
}

// Copies are begun in the order they were queued, no more of them at once than their sizes
// allow together (a copy larger than that alone begins only when no other is begun), and no
// more queued than kFiles, urgent ones included.
TEST_F(StagerTest, StaysWithinItsBoundsOfCopiesAndBytes) {
  Stager stager(8);
  Gate gate;
  stager.SetBeforePiece([&](const std::string&) { gate.Pass(); });
  constexpr uint64_t kSize = Stager::kBytes / 4 + 1;  // three fit together, four do not
  std::vector<std::shared_ptr<Stager::Job>> jobs;
  for (int i = 0;; ++i) {
    const std::string f = Source(i, "content " + std::to_string(i));
    auto job = stager.Stage(a, f, b, f, fs::CopyMode::kNew, kSize, {}, false);
    if (!job) break;
    jobs.push_back(std::move(job));
  }
  EXPECT_EQ(jobs.size(), Stager::kFiles - Stager::kUrgentRoom) << "room kept for urgent copies";
  // Three workers begin and are held on their first piece; no fourth copy fits beside them.
  ASSERT_TRUE(WaitUntil([&] { return stager.counts().staging == 3; }));
  for (size_t i = 0; i < Stager::kUrgentRoom; ++i) {
    const std::string f = Source(1000 + static_cast<int>(i), "urgent " + std::to_string(i));
    auto job = stager.Stage(a, f, b, f, fs::CopyMode::kNew, kSize, {}, true);
    ASSERT_TRUE(job) << "no room for an urgent copy";
    // Before every copy not begun.
    jobs.insert(jobs.begin() + static_cast<std::ptrdiff_t>(3 + i), std::move(job));
  }
  const std::string more = Source(3000, "more");
  EXPECT_FALSE(stager.Stage(a, more, b, more, fs::CopyMode::kNew, kSize, {}, false));
  EXPECT_LE(stager.counts().most_jobs, Stager::kFiles);
  EXPECT_EQ(stager.counts().staging, 3u);
  gate.Open();
  // The walk takes them in its order, each once staged, which makes room for the next.
  size_t committed = 0;
  for (size_t i = 0; i < jobs.size(); ++i) {
    SCOPED_TRACE(i);
    ASSERT_TRUE(WaitUntil([&] { return stager.counts().staged > i; }));
    fs::StagedCopy staged = stager.Take(jobs[i], kNothing, kGoOn);
    ASSERT_FALSE(staged.empty());
    fs::CommitCopy(staged);
    ++committed;
  }
  Stager::Counts counts = stager.counts();
  EXPECT_EQ(counts.taken, committed);
  EXPECT_EQ(committed, Stager::kFiles);
  EXPECT_EQ(counts.most_begun, 3u);
  EXPECT_LE(counts.most_shared_bytes, Stager::kBytes);
  EXPECT_LE(counts.most_jobs, Stager::kFiles);
  EXPECT_EQ(ReadTree(dir / "B").size(), Stager::kFiles);

  // A copy larger than the bound is staged alone.
  const std::string large = Source(2000, "large");
  const auto job =
      stager.Stage(a, large, b, large, fs::CopyMode::kNew, 3 * Stager::kBytes, {}, false);
  ASSERT_TRUE(job);
  ASSERT_TRUE(WaitUntil([&] { return stager.counts().staged == counts.staged + 1; }));
  fs::StagedCopy staged = stager.Take(job, kNothing, kGoOn);
  ASSERT_FALSE(staged.empty());
  fs::CommitCopy(staged);
  EXPECT_EQ(ReadFile(dir / "B/f2000"), "large");
}

TEST_F(StagerTest, ACopyDroppedOrGivenUpAtAStopIsNeverCommittedAndLeavesNothing) {
  Stager stager(4);
  Gate gate;
  stager.SetBeforePiece([&](const std::string&) { gate.Pass(); });
  WriteFile(dir / "B/f0", "old");
  SetMtime(dir / "B/f0", kOld);
  std::vector<std::shared_ptr<Stager::Job>> jobs;
  for (int i = 0; i < 8; ++i) {
    const std::string f = Source(i, std::string(size_t{3} << 20, static_cast<char>('a' + i)));
    const fs::CopyMode mode = i == 0 ? fs::CopyMode::kReplace : fs::CopyMode::kNew;
    jobs.push_back(
        stager.Stage(a, f, b, f, mode, 3u << 20, i == 0 ? b.Look(f) : std::nullopt, false));
    ASSERT_TRUE(jobs.back());
  }
  // Four workers begin and are held; four copies wait.
  ASSERT_TRUE(WaitUntil([&] { return gate.held() == 4; }));
  stager.Drop(jobs[0]);  // while it is staged
  bool asked = false;
  EXPECT_TRUE(stager
                  .Take(
                      jobs[1], [&] { asked = true; }, [&] { return asked; })
                  .empty());  // a STOP while the walk waits for it
  EXPECT_TRUE(asked);
  stager.Drop(jobs[5]);                                        // not begun
  EXPECT_TRUE(stager.Take(jobs[6], kNothing, kGoOn).empty());  // not begun: the walk makes it
  gate.Open();
  // Two copies staged and let go uncommitted, one never taken.
  ASSERT_TRUE(WaitUntil([&] { return stager.counts().staged >= 3; }));
  for (int i : {2, 3}) {
    fs::StagedCopy staged = stager.Take(jobs[i], kNothing, kGoOn);
    EXPECT_FALSE(staged.empty());
  }
  stager.Drop(jobs[4]);
  stager.Drop(jobs[7]);
  stager.Settle();
  EXPECT_EQ(AllNames(dir / "B"), std::set<std::string>{"f0"}) << "a copy was left or committed";
  EXPECT_EQ(ReadFile(dir / "B/f0"), "old");
  const Stager::Counts counts = stager.counts();
  EXPECT_EQ(counts.jobs, 0u);
  EXPECT_EQ(counts.not_begun, 1u);
}

}  // namespace
}  // namespace kestrand::testing
