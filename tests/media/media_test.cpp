// Updates between a home folder and the media a user syncs it to, on real media: exFAT, FAT32
// and NTFS image files mounted with Debian's FUSE drivers, and sshfs to a local sshd. Each
// medium holds what it can of a home-like tree, says in one box per item why it cannot hold the
// rest, and lists only those items again; edits travel both ways; a medium pulled out in the
// middle of a copy and plugged in again under another device number keeps no temporary and
// gives none to the home folder.
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>

#include "platform/temporary_name.h"
#include "tests/engine/engine_fixture.h"
#include "tests/media/home_tree.h"
#include "tests/media/medium.h"

namespace kestrand::testing {
namespace {

using Kind = Medium::Kind;

constexpr std::string_view kCantCopy = "Can't Copy ";

// Every name below root as the system lists it, hidden ones included, with "/" between names.
std::set<std::string> AllNamesBelow(const std::string& root) {
  std::set<std::string> names;
  std::error_code error;
  for (auto it = std::filesystem::recursive_directory_iterator(root, error);
       it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
    if (error) break;
    names.insert(std::filesystem::relative(it->path(), root).string());
  }
  return names;
}

bool IsTemporary(const std::string& relative) {
  return fs::IsOurTemporary(relative.substr(relative.find_last_of('/') + 1));
}

class MediaTest : public ::testing::Test {
 protected:
  explicit MediaTest(Kind kind)
      : prog(dir / "prog"), home(dir / "home"), medium(kind, (MakeWork(), dir / "medium")) {}

  void SetUp() override {
    if (!medium.mounted()) GTEST_SKIP() << Medium::Name(medium.kind()) << ": " << medium.failure();
    b = medium.folder();
    WritePairList(prog, {{home, b}});
    WriteOptions(prog, {});
    WriteFile(prog + "/skip.dat", "");
    NewEngine();
  }

  void MakeWork() { MakeTree(dir.path(), {{"prog/LOG/", {}}, {"home/", {}}, {"medium/", {}}}); }

  // An engine that makes its copies itself, one at a time, so that a yield while it waits for
  // one comes in the middle of a copy.
  void NewEngine(unsigned staging_workers = Stager::DefaultWorkers()) {
    engine.reset();
    window = FakeWindow();
    engine = std::make_unique<Engine>(
        window, prog, [] { return std::time(nullptr); }, Lister::DefaultWorkers(), staging_workers);
  }

  // The medium ejected and plugged in again, with an engine that holds none of its folders.
  void Remount() {
    engine.reset();
    medium.Remount();
    NewEngine();
  }

  void Click() {
    EndsProgram([this] { engine->Command1Click(); });
  }
  std::set<std::string> PreScan() {
    window.list2.clear();
    EXPECT_EQ(window.caption(Control::kCommand1), "Pre-Scan");
    Click();
    std::set<std::string> pending;
    for (const std::string& line : window.Texts(ListId::kList2)) pending.insert(line);
    if (window.caption(Control::kCommand1) == "Update Now") engine->Command5Click();
    return pending;
  }
  void Update() {
    engine->mutable_state().Command1Caption = "Update Now";
    window.SetCaption(Control::kCommand1, "Update Now");
    Click();
    EXPECT_EQ(window.caption(Control::kCommand1), "Pre-Scan");
  }

  // The boxes of the update, by the relative path of the home item they name, with their detail.
  std::map<std::string, std::string> Boxes() const {
    std::map<std::string, std::string> boxes;
    for (const FakeWindow::Shown& shown : window.messages) {
      const std::string& text = shown.text;
      if (text.rfind("Completed ", 0) == 0 || text == "Your folders are up to date.") continue;
      if (text.rfind(kCantCopy, 0) != 0) {
        ADD_FAILURE() << "a box that names no copy: " << text << " (" << shown.detail << ")";
        continue;
      }
      const size_t to = text.find(" TO ");
      std::string source = text.substr(kCantCopy.size(), to - kCantCopy.size());
      if (source.rfind(home + "/", 0) != 0) {
        ADD_FAILURE() << "a box about a copy into home: " << text << " (" << shown.detail << ")";
        continue;
      }
      boxes[source.substr(home.size() + 1)] = shown.detail;
    }
    return boxes;
  }

  // The tree of root as ReadTree gives it, without what is at or below the items of left_out
  // (which are not read: one may be a file of 4.5 GiB).
  static std::map<std::string, std::string> TreeWithout(const std::string& root,
                                                        const std::set<std::string>& left_out) {
    std::map<std::string, std::string> tree;
    std::error_code error;
    for (auto it = std::filesystem::recursive_directory_iterator(root, error);
         it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
      const std::string relative = std::filesystem::relative(it->path(), root).string();
      if (left_out.count(relative)) {
        it.disable_recursion_pending();
        continue;
      }
      if (it->is_symlink()) {
        tree[relative] = "-> " + std::filesystem::read_symlink(it->path()).string();
      } else if (it->is_directory()) {
        tree[relative + "/"] = "";
      } else {
        tree[relative] = ReadFile(it->path().string());
      }
    }
    EXPECT_FALSE(error) << error.message();
    return tree;
  }

  // The pending line of the item at relative (a folder when it has an item below it in home).
  std::string PendingLine(const std::string& relative) const {
    const bool folder =
        std::filesystem::is_directory(std::filesystem::symlink_status(home + "/" + relative));
    return std::string(folder ? "COPY FOLDER " : "COPY FILE ") + home + "/" + relative + " TO " +
           b + "/" + relative;
  }

  TempDir dir;
  std::string prog, home, b;
  Medium medium;
  FakeWindow window;
  std::unique_ptr<Engine> engine;
};

class EveryMedium : public MediaTest, public ::testing::WithParamInterface<Kind> {
 protected:
  EveryMedium() : MediaTest(GetParam()) {}
};

// What a box about an item of tree says on a medium of this kind.
std::string ExpectedReason(Kind kind, const HomeTree& tree, const std::string& item) {
  const auto in = [&](const std::vector<std::string>& items) {
    return std::find(items.begin(), items.end(), item) != items.end();
  };
  if (in(tree.links)) {
    return kind == Kind::kSshfs ? "cannot set a link's own date" : "The medium holds no links";
  }
  if (in(tree.over_4_gib)) return "larger than the medium holds: FAT keeps files of at most 4 GiB";
  if (in(tree.refused_characters) || in(tree.latin1) || in(tree.non_ascii)) {
    return "The medium does not hold this name, which ";
  }
  return "does not tell this name apart from";
}

TEST_P(EveryMedium, AFirstSyncCopiesWhatTheMediumHoldsAndTheNextPreScanListsOnlyTheRest) {
  const Kind kind = GetParam();
  HomeTreeShape shape;
  shape.over_4_gib = kind == Kind::kFat32;
  const HomeTree tree = MakeHomeTree(home, shape);
  Update();

  // One box per item the medium cannot hold, saying why, and no other.
  const Refusals refusals = RefusedBy(kind, tree);
  const std::map<std::string, std::string> boxes = Boxes();
  std::set<std::string> refused = refusals.sure;
  for (const auto& [first, second] : refusals.one_of) {
    EXPECT_NE(boxes.count(first), boxes.count(second)) << "one of " << first << " and " << second;
    refused.insert(boxes.count(first) ? first : second);
  }
  std::set<std::string> boxed;
  for (const auto& [item, detail] : boxes) {
    boxed.insert(item);
    EXPECT_NE(detail.find(ExpectedReason(kind, tree, item)), std::string::npos)
        << item << ": " << detail;
    std::printf("%s: %s: %s\n", Medium::Name(kind), item.c_str(), detail.c_str());
  }
  EXPECT_EQ(boxed, refused);

  // Everything else is there, with its content and its date, as the medium holds them once it
  // is ejected and plugged in again.
  Remount();
  ASSERT_FALSE(HasFatalFailure());
  EXPECT_EQ(TreeWithout(b, {}), TreeWithout(home, refused));
  const int64_t step = kind == Kind::kFat32 ? 2 : 1;
  for (const auto& [relative, content] : TreeWithout(home, refused)) {
    if (relative.back() == '/') continue;
    EXPECT_LT(std::abs(Mtime(b + "/" + relative) - Mtime(home + "/" + relative)), step) << relative;
  }
  // Files with holes keep them where the medium holds them (the server's disk for sshfs).
  if (kind == Kind::kNtfs || kind == Kind::kSshfs) {
    for (const std::string& relative : tree.holes) {
      struct stat st {};
      const std::string held = (kind == Kind::kSshfs ? medium.server_folder() : b) + "/" + relative;
      ASSERT_EQ(::stat(held.c_str(), &st), 0) << held;
      EXPECT_LT(st.st_blocks * 512, st.st_size / 2) << relative << " was written in full";
    }
  }

  // The next pre-scan, with the margin at 0, lists exactly what could not be copied.
  std::set<std::string> expected;
  for (const std::string& item : refused) expected.insert(PendingLine(item));
  EXPECT_EQ(PreScan(), expected);
  for (const std::string& name : AllNamesBelow(b)) EXPECT_FALSE(IsTemporary(name)) << name;
}

TEST_P(EveryMedium, EditsAreCarriedBothWays) {
  MakeTree(home, {{"notes.txt", "notes"}, {"docs/plan.txt", "plan"}, {"docs/list.txt", "list"}});
  Update();
  ASSERT_EQ(Boxes(), (std::map<std::string, std::string>{}));
  const int64_t later = std::time(nullptr) + 100;
  // In home: an edit and a new file; on the medium: an edit and a new file.
  WriteFile(home + "/notes.txt", "notes, edited at home");
  SetMtime(home + "/notes.txt", later);
  WriteFile(home + "/docs/new at home.txt", "new at home");
  WriteFile(b + "/docs/plan.txt", "plan, edited on the medium");
  SetMtime(b + "/docs/plan.txt", later);
  WriteFile(b + "/docs/new on the medium.txt", "new on the medium");
  Update();
  EXPECT_EQ(Boxes(), (std::map<std::string, std::string>{}));
  Remount();
  ASSERT_FALSE(HasFatalFailure());
  EXPECT_EQ(ReadTree(b), ReadTree(home));
  EXPECT_EQ(ReadFile(home + "/docs/plan.txt"), "plan, edited on the medium");
  EXPECT_EQ(ReadFile(b + "/notes.txt"), "notes, edited at home");
  EXPECT_EQ(PreScan(), std::set<std::string>{});
}

// Names that some media refuse, long and short: a long one cannot be tried out beside the
// target before the content is written, and is then refused where it is put in place.
TEST_P(EveryMedium, NamesSomeMediaRefuseAreCopiedWhereTheMediumHoldsThem) {
  const std::string long_name = std::string(230, 'n') + ": x.txt";
  MakeTree(home, {{"docs/" + long_name, "long"}, {"docs/short: x.txt", "short"}});
  Update();
  const std::map<std::string, std::string> boxes = Boxes();
  const bool refused = GetParam() == Kind::kExfat || GetParam() == Kind::kFat32;
  for (const std::string& name : {long_name, std::string("short: x.txt")}) {
    SCOPED_TRACE(name.substr(name.size() - 12));
    const auto box = boxes.find("docs/" + name);
    ASSERT_EQ(box != boxes.end(), refused);
    if (refused) {
      EXPECT_NE(box->second.find("does not hold this name, which has \":\" in it"),
                std::string::npos)
          << box->second;
    } else {
      EXPECT_EQ(ReadFile(b + "/docs/" + name), ReadFile(home + "/docs/" + name));
    }
  }
  for (const std::string& name : AllNamesBelow(b)) EXPECT_FALSE(IsTemporary(name)) << name;
}

// A link is copied as a link with its own date, or refused where the medium cannot set that
// date: setting it never reaches what the link leads to (an SFTP server would set the date of
// the file the link's text names, here one outside the compared folder).
TEST_P(EveryMedium, ALinkCopiedLeavesWhatItLeadsToAlone) {
  const std::string outside = b + "/../victim.txt";
  WriteFile(outside, "not the pair's");
  SetMtime(outside, 1'600'000'000);
  MakeTree(home, {{"docs/a.txt", "a"}});
  ASSERT_EQ(MakeFileLink("../../victim.txt", home + "/docs/link"), "");
  const struct timespec times[2] = {{1'650'000'000, 0}, {1'650'000'000, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, (home + "/docs/link").c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
  Update();
  const std::map<std::string, std::string> boxes = Boxes();
  Remount();
  ASSERT_FALSE(HasFatalFailure());
  EXPECT_EQ(Mtime(outside), 1'600'000'000);
  EXPECT_EQ(ReadFile(outside), "not the pair's");
  if (GetParam() == Kind::kNtfs) {
    EXPECT_EQ(boxes, (std::map<std::string, std::string>{}));
    struct stat st {};
    ASSERT_EQ(::lstat((b + "/docs/link").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(st.st_mtim.tv_sec, 1'650'000'000);
  } else {
    EXPECT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes.count("docs/link"), 1u);
  }
}

// The driver is killed while a big file is written, the medium is mounted again under another
// device number, and the next run, the real program's automatic one, finishes: no temporary
// reaches home and none is left on the medium.
TEST_P(EveryMedium, APulledOutMediumPluggedInAgainKeepsNoTemporaryAndGivesNoneToHome) {
  MakeTree(home, {{"a.txt", "a"}, {"docs/b.txt", "b"}});
  WriteFile(home + "/docs/big.bin", std::string(size_t{40} << 20, 'x'));
  NewEngine(0);  // every copy made by the walk, so that it waits in the middle of one
  bool pulled = false;
  size_t leftovers_seen = 0;
  window.on_waiting_yield = [&](size_t count) {
    if (pulled || count < 2) return;
    for (const std::string& name : AllNamesBelow(b)) leftovers_seen += IsTemporary(name);
    medium.PullOut();
    pulled = true;
  };
  window.answers.assign(8, Answer::kCancel);
  Update();
  ASSERT_TRUE(pulled) << "the copy of the big file was not waited for";
  EXPECT_GT(leftovers_seen, 0u) << "no temporary while the big file was written";
  engine.reset();
  medium.PlugIn();
  if (HasFatalFailure()) return;
  std::set<std::string> left;
  for (const std::string& name : AllNamesBelow(b)) {
    if (IsTemporary(name)) left.insert(name);
  }
  std::printf("%s: temporaries left on the medium after it was pulled out: %zu\n",
              Medium::Name(medium.kind()), left.size());

  // The next run: the real program's automatic update, which ends by itself when no box comes.
  WriteOptions(prog, {.auto_run = true});
  const std::string program = prog + "/kestrand";
  std::filesystem::copy_file(KESTRAND_PROGRAM, program);
  // It ends with the test, however the test ends: it holds the test's mounts.
  const pid_t pid = StartProgramOffscreen(program, false);
  int status = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (::waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      FAIL() << "the run did not end by itself (a box waits for an answer)";
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  for (const std::string& name : AllNamesBelow(home)) EXPECT_FALSE(IsTemporary(name)) << name;
  for (const std::string& name : AllNamesBelow(b)) EXPECT_FALSE(IsTemporary(name)) << name;
  EXPECT_EQ(ReadTree(b), ReadTree(home));
}

INSTANTIATE_TEST_SUITE_P(Media, EveryMedium,
                         ::testing::Values(Kind::kExfat, Kind::kFat32, Kind::kNtfs, Kind::kSshfs),
                         [](const ::testing::TestParamInfo<Kind>& param) {
                           return std::string(Medium::Name(param.param));
                         });

// FAT keeps local time: a daylight-saving change moves every date on the stick by an hour.
class FatMedium : public MediaTest {
 protected:
  FatMedium() : MediaTest(Kind::kFat32) {}
};

TEST_F(FatMedium, AnHourShiftOfEveryDateIsIgnoredOnlyWhereTheOptionSaysSo) {
  MakeTree(home, {{"a.txt", "a"}, {"docs/b.txt", "bb"}, {"docs/c.txt", "ccc"}});
  SetMtime(home + "/a.txt", 1'700'000'001);
  Update();
  ASSERT_EQ(Boxes(), (std::map<std::string, std::string>{}));
  for (const std::string relative : {"a.txt", "docs/b.txt", "docs/c.txt"}) {
    SetMtime(b + "/" + relative, Mtime(b + "/" + relative) + 3600);
  }
  WriteOptions(prog, {.ignore_hour_shift = true});
  EXPECT_EQ(PreScan(), std::set<std::string>{});
  WriteOptions(prog, {});
  EXPECT_EQ(PreScan().size(), 3u);
}

}  // namespace
}  // namespace kestrand::testing

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // As root, the mounts of a test end with it, whatever ends it.
  const std::string why = kestrand::testing::InMountNamespace();
  if (!why.empty() && ::geteuid() == 0)
    std::fprintf(stderr, "no mount namespace: %s\n", why.c_str());
  return RUN_ALL_TESTS();
}
