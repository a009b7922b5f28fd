// A program folder and two compared folders in a temporary directory, with an engine driven
// through a FakeWindow. Expected texts name their paths with "/" and go through Native, so that
// they hold the platform's separator.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "common/record_file.h"
#include "kestrand/engine/engine.h"
#include "kestrand/engine/options.h"
#include "tests/engine/fake_window.h"
#include "tests/support/record_files.h"
#include "tests/support/temp_tree.h"

namespace kestrand::testing {

struct OptionFlags {
  bool auto_run = false;
  bool missing_files = true;
  bool missing_folders = true;
  bool newer_files = true;
  std::string margin = "0";
  bool keep_log = false;
  bool ignore_hour_shift = false;
};

// The text with every root in it written "<root>", for comparing runs made in other folders.
inline std::string WithoutRoot(std::string text, const std::string& root) {
  for (size_t at = text.find(root); at != std::string::npos; at = text.find(root, at)) {
    text.replace(at, root.size(), "<root>");
  }
  return text;
}

// The pair list (comp.dat) of the program folder prog.
inline void WritePairList(const std::string& prog,
                          const std::vector<std::pair<std::string, std::string>>& pairs) {
  std::vector<std::string> records;
  for (const auto& [first, second] : pairs) {
    records.push_back(first);
    records.push_back(second);
  }
  WriteRecords(Native(prog + "/comp.dat"), records);
}

// The options (options.dat) of the program folder prog.
inline void WriteOptions(const std::string& prog, const OptionFlags& o) {
  auto flag = [](bool on) { return std::string(on ? "TRUE" : "FALSE"); };
  WriteRecords(
      Native(prog + "/options.dat"),
      {flag(o.auto_run), flag(o.missing_files), flag(o.missing_folders), flag(o.newer_files),
       o.margin, flag(o.keep_log), "TRUE", flag(o.ignore_hour_shift)});
}

// The moment of a date and time of day in local time (month from 1).
inline std::time_t LocalTime(int year, int month, int day, int hour, int minute, int second) {
  std::tm t{};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = minute;
  t.tm_sec = second;
  t.tm_isdst = -1;
  return std::mktime(&t);
}

// 2024-03-07 14:05:09 local time, the clock of the tests' runs: their logs are LOG-03-07-2024.txt
// in any time zone.
inline std::time_t FixedLocalNow() { return LocalTime(2024, 3, 7, 14, 5, 9); }

class EngineTest : public ::testing::Test {
 protected:
  static std::time_t FixedNow() { return FixedLocalNow(); }

  EngineTest() : EngineTest(Lister::DefaultWorkers(), Stager::DefaultWorkers()) {}
  // A test that forks (RunWithOwnMounts) needs its process to have no threads then: the fixture's
  // engine gets no workers, and the child runs an engine of its own (EngineInChild).
  EngineTest(unsigned listing_workers, unsigned staging_workers)
      : prog(dir / "prog"),
        a(dir / "A"),
        b(dir / "B"),
        engine(
            window, prog, [this] { return clock(); }, listing_workers, staging_workers) {
    MakeTree(dir.path(), {{"prog/LOG/", {}}, {"A/", {}}, {"B/", {}}});
    WritePairs({{a, b}});
    SetOptions({});
  }

  void WritePairs(const std::vector<std::pair<std::string, std::string>>& pairs) {
    WritePairList(prog, pairs);
  }
  void SetOptions(const OptionFlags& o) { WriteOptions(prog, o); }

  void WriteSkipFile(const std::string& content) { WriteFile(Native(prog + "/skip.dat"), content); }

  // Clicks the run button with the caption it has now; the program ending is reported as true.
  bool Click() {
    return EndsProgram([this] { (child_engine ? *child_engine : engine).Command1Click(); });
  }
  void PreScan() {
    ASSERT_EQ(window.caption(Control::kCommand1), "Pre-Scan");
    ASSERT_FALSE(Click());
  }
  void Update() {
    ASSERT_EQ(window.caption(Control::kCommand1), "Update Now");
    ASSERT_FALSE(Click());
  }
  // Puts the run button into its "Update Now" state without a pre-scan (an update with
  // nothing pending).
  void SetUpdateNow() {
    engine.mutable_state().Command1Caption = "Update Now";
    window.SetCaption(Control::kCommand1, "Update Now");
  }
  // Ticks the List2 lines whose text is in texts.
  void Tick(const std::set<std::string>& texts) {
    for (auto& line : window.list2) line.checked = texts.count(line.text) > 0;
  }

  static std::set<std::string> AsSet(const std::vector<std::string>& texts) {
    return {texts.begin(), texts.end()};
  }
  std::set<std::string> Pending() const { return AsSet(window.Texts(ListId::kList2)); }
  std::set<std::string> Done() const { return AsSet(window.Texts(ListId::kList1)); }

  std::string LogPath() const { return Native(prog + "/LOG/LOG-03-07-2024.txt"); }

  TempDir dir;
  std::string prog, a, b;
  std::function<std::time_t()> clock = FixedNow;
  // In the forked child of a test whose fixture has no workers: from now on the clicks go to an
  // engine with the default workers, made here (fork keeps only the calling thread, so workers
  // started before it would be missing in the child, their waits never ending).
  void EngineInChild() {
    child_engine = std::make_unique<Engine>(window, prog, [this] { return clock(); });
  }

  FakeWindow window;
  Engine engine;
  std::unique_ptr<Engine> child_engine;
};

// The fixture of a test that forks: no thread in the process at the fork.
class ForkingEngineTest : public EngineTest {
 protected:
  ForkingEngineTest() : EngineTest(0, 0) {}
};

}  // namespace kestrand::testing
