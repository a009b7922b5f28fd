// A target that the user edits while the update copies over it is kept and its copy fails, as
// the file-system service promises: with staging workers, while the walk waits for the worker
// that writes the staged copy, and without them, while the walk writes the copy itself. Either
// way the update shows the same lines, messages and log, and the edit is what the target holds.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/engine/engine_fixture.h"
#include "tests/support/waiting.h"

namespace kestrand::testing {
namespace {

constexpr int64_t kOld = 1'000'000'000;
constexpr int64_t kNew = 1'100'000'000;
const std::string kEdit = "the user's own edit, saved while the update ran";

struct Edit {
  const char* name;
  void (*make)(const std::string& target);
};

const Edit kEdits[] = {
    {"rewritten in place",
     [](const std::string& t) { std::ofstream(t, std::ios::binary | std::ios::trunc) << kEdit; }},
    {"rewritten in place and dated back",
     [](const std::string& t) {
       std::ofstream(t, std::ios::binary | std::ios::trunc) << kEdit;
       SetMtime(t, kOld);
     }},
    {"saved under another name and renamed over it",
     [](const std::string& t) {
       WriteFile(t + ".saving", kEdit);
       std::filesystem::rename(t + ".saving", t);
     }},
};

struct Outcome {
  std::vector<std::string> done, messages;
  std::string log, edited;  // the log, and what the edited target holds
  bool edit_made = false;
  int held = 0;  // times a staging worker was held on its copy over the edited target
};

// A pre-scan and its update with so many listing and staging workers, where edit is made to
// B's big.bin while the update copies A's newer big.bin over it.
Outcome RunEdited(const Edit& edit, unsigned workers) {
  TempDir dir;
  MakeTree(dir.path(), {{"prog/LOG/", {}},
                        {"A/big.bin", std::string(size_t{3} << 20, 'n')},
                        {"A/missing.txt", "missing in B"},
                        {"B/big.bin", "old"}});
  SetMtime(dir / "A/big.bin", kNew);
  SetMtime(dir / "A/missing.txt", kNew);
  SetMtime(dir / "B/big.bin", kOld);
  const std::string prog = dir / "prog";
  const std::string target = dir / "B/big.bin";
  WritePairList(prog, {{dir / "A", dir / "B"}});
  WriteOptions(prog, {.keep_log = true});
  FakeWindow window;
  Engine engine(window, prog, FixedLocalNow, workers, workers);
  Outcome run;
  EXPECT_FALSE(EndsProgram([&] { engine.Command1Click(); }));
  EXPECT_EQ(window.caption(Control::kCommand1), "Update Now");

  // A staging worker is held on its copy over B's big.bin, as on a slow disk, until the edit
  // is made; the walk comes to the file only once the worker holds it.
  Gate gate;
  std::atomic<bool> holding{false};
  engine.stager().SetBeforePiece([&](const std::string& copy_target) {
    if (copy_target.find("big.bin") == std::string::npos) return;
    holding = true;
    gate.Pass();
  });
  window.on_yield = [&](size_t) {
    if (workers > 0 && engine.stager().counts().jobs > 0 && !run.edit_made) {
      EXPECT_TRUE(WaitUntil([&] { return holding.load(); })) << "no worker staged the copy";
    }
  };
  // While the walk waits for the worker's copy, or writes its own, the user saves the edit.
  window.on_waiting_yield = [&](size_t) {
    if (run.edit_made || window.label2_history.empty() ||
        window.label2_history.back().find("big.bin") == std::string::npos) {
      return;
    }
    run.edit_made = true;
    edit.make(target);
    gate.Open();
  };
  EXPECT_FALSE(EndsProgram([&] { engine.Command1Click(); }));
  gate.Open();
  engine.stager().Settle();
  run.held = gate.held();
  for (const std::string& line : window.Texts(ListId::kList1)) {
    run.done.push_back(WithoutRoot(line, dir.path()));
  }
  for (const auto& m : window.messages) {
    run.messages.push_back(WithoutRoot(m.text + " | " + m.detail, dir.path()));
  }
  run.log = WithoutRoot(ReadFile(prog + "/LOG/LOG-03-07-2024.txt"), dir.path());
  run.edited = ReadFile(target);
  if (run.edited.size() > kEdit.size()) {
    run.edited = "a file of " + std::to_string(run.edited.size()) + " bytes, not the edit";
  }
  return run;
}

TEST(EditedTargetTest, AnEditSavedWhileTheUpdateCopiesOverItIsKeptAndTheCopyFails) {
  const std::string failed = Native("TRANSFER FAILED: <root>/A/big.bin to <root>/B/big.bin");
  for (const Edit& edit : kEdits) {
    SCOPED_TRACE(edit.name);
    const Outcome plain = RunEdited(edit, 0);
    ASSERT_TRUE(plain.edit_made) << "the walk's own copy never let the window in";
    EXPECT_EQ(plain.edited, kEdit);
    EXPECT_NE(std::find(plain.done.begin(), plain.done.end(), failed), plain.done.end());
    EXPECT_EQ(std::find(plain.done.begin(), plain.done.end(),
                        Native("TRANSFERRED NEWER FILE <root>/A/big.bin TO <root>/B/big.bin")),
              plain.done.end());

    SCOPED_TRACE("eight listing and staging workers");
    const Outcome staged = RunEdited(edit, 8);
    ASSERT_TRUE(staged.edit_made) << "the walk never waited for the staged copy";
    EXPECT_GT(staged.held, 0) << "the copy was not staged by a worker";
    EXPECT_EQ(staged.edited, kEdit) << "the older source replaced the edit";
    EXPECT_EQ(staged.done, plain.done);
    EXPECT_EQ(staged.messages, plain.messages);
    EXPECT_EQ(staged.log, plain.log);
  }
}

}  // namespace
}  // namespace kestrand::testing
