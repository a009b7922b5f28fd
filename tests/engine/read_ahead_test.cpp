// Reading listings ahead on worker threads changes nothing that a run shows or does: the same
// lines in the same order, the same labels, yields and counts, and the same folders after an
// update, as a run that reads every listing itself when it needs it.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "kestrand/engine/engine.h"
#include "tests/engine/engine_fixture.h"
#include "tests/engine/fake_window.h"
#include "tests/support/temp_tree.h"

namespace kestrand::testing {
namespace {

constexpr int64_t kOld = 1000000000;

// One case: the items of both trees, and the files of them that get a later date.
struct Shape {
  const char* name;
  std::function<void(std::vector<TreeItem>& items, std::vector<std::string>& newer)> make;
};

// More subfolders in one folder than the workers read ahead at once (each with its counterpart).
// Under wine every new name in a folder costs a case-blind scan of it, so filling a wide folder
// grows with the square of its width: there it is just over the bound.
#ifdef _WIN32
constexpr int kWide = 150;
#else
constexpr int kWide = 600;
#endif
void Wide(std::vector<TreeItem>& items, std::vector<std::string>& newer) {
  for (int i = 0; i < kWide; ++i) {
    const std::string name = "w" + std::to_string(i);
    items.push_back({"A/" + name + "/f.txt", "a" + std::to_string(i)});
    if (i % 3 == 0) continue;  // missing in B: created and filled by the update
    items.push_back({"B/" + name + "/f.txt", "bb" + std::to_string(i)});
    newer.push_back((i % 3 == 1 ? "B/" : "A/") + name + "/f.txt");
  }
}

// A chain deeper than the walk's other trees, half of it missing in B.
void Deep(std::vector<TreeItem>& items, std::vector<std::string>& newer) {
  std::string path;
  for (int level = 0; level < 40; ++level) {
    path += "/d" + std::to_string(level);
    items.push_back({"A" + path + "/f.txt", "level " + std::to_string(level)});
    items.push_back({"A" + path + "/side/g.txt", "side"});
    if (level < 20) items.push_back({"B" + path + "/f.txt", "level " + std::to_string(level)});
    if (level == 7) newer.push_back("A" + path + "/f.txt");
  }
}

// Three levels of six folders with files, some folders and files missing on either side.
void Mixed(std::vector<TreeItem>& items, std::vector<std::string>& newer) {
  for (int i = 0; i < 6; ++i) {
    for (int j = 0; j < 6; ++j) {
      for (int k = 0; k < 6; ++k) {
        const std::string folder =
            "m" + std::to_string(i) + "/n" + std::to_string(j) + "/o" + std::to_string(k);
        for (int f = 0; f < 3; ++f) {
          const std::string file = folder + "/file" + std::to_string(f) + ".txt";
          const int n = ((i * 6 + j) * 6 + k) * 3 + f;
          const bool in_a = j != 2 || i % 2 == 0;
          const bool in_b = j != 4 && n % 4 != 1;
          if (in_a) items.push_back({"A/" + file, "x" + std::to_string(n)});
          if (in_b) items.push_back({"B/" + file, "x" + std::to_string(n)});
          if (in_a && in_b && n % 7 == 3) newer.push_back((n % 2 ? "A/" : "B/") + file);
        }
      }
    }
  }
}

const Shape kShapes[] = {{"wide", Wide}, {"deep", Deep}, {"mixed", Mixed}};

// What a pre-scan and the update after it showed and left, with the temporary folder's path
// replaced by "<root>".
struct Outcome {
  std::vector<std::string> pending, done, labels, messages;
  size_t scan_yields = 0, update_yields = 0;
  int64_t progress_max = 0;
  std::map<std::string, std::string> tree_a, tree_b;
};

std::string WithoutRoot(std::string text, const std::string& root) {
  for (size_t at = text.find(root); at != std::string::npos; at = text.find(root, at)) {
    text.replace(at, root.size(), "<root>");
  }
  return text;
}

std::vector<std::string> WithoutRoot(const std::vector<std::string>& texts,
                                     const std::string& root) {
  std::vector<std::string> result;
  for (const std::string& text : texts) result.push_back(WithoutRoot(text, root));
  return result;
}

Outcome RunShape(const Shape& shape, unsigned workers) {
  TempDir dir;
  std::vector<TreeItem> items = {{"prog/LOG/", {}}, {"A/", {}}, {"B/", {}}};
  std::vector<std::string> newer;
  shape.make(items, newer);
  MakeTree(dir.path(), items);
  for (const TreeItem& item : items) {
    if (item.path.back() != '/') SetMtime(dir / item.path, kOld);
  }
  for (const std::string& path : newer) SetMtime(dir / path, kOld + 600);
  const std::string prog = dir / "prog";
  {
    RecordFile comp = RecordFile::Open(prog + "/comp.dat");
    comp.Write(1, dir / "A");
    comp.Write(2, dir / "B");
    RecordFile options = RecordFile::Open(prog + "/options.dat");
    const char* records[] = {"FALSE", "TRUE", "TRUE", "TRUE", "0", "FALSE", "TRUE"};
    for (uint32_t r = 0; r < 7; ++r) options.Write(r + 1, records[r]);
  }

  FakeWindow window;
  size_t yields = 0;
  window.on_yield = [&](size_t) { ++yields; };
  Engine engine(
      window, prog, [] { return std::time_t{1709820309}; }, workers);
  Outcome run;
  EXPECT_FALSE(EndsProgram([&] { engine.Command1Click(); }));
  run.scan_yields = yields;
  run.progress_max = window.progress_max;
  run.pending = WithoutRoot(window.Texts(ListId::kList2), dir.path());
  run.labels = WithoutRoot(window.label2_history, dir.path());
  EXPECT_EQ(window.caption(Control::kCommand1), "Update Now");
  yields = 0;
  EXPECT_FALSE(EndsProgram([&] { engine.Command1Click(); }));
  run.update_yields = yields;
  run.done = WithoutRoot(window.Texts(ListId::kList1), dir.path());
  run.messages = WithoutRoot(window.MessageTexts(), dir.path());
  run.tree_a = ReadTree(dir / "A");
  run.tree_b = ReadTree(dir / "B");
  return run;
}

TEST(ReadAheadTest, WorkersChangeNothingThatARunShowsOrDoes) {
  for (const Shape& shape : kShapes) {
    SCOPED_TRACE(shape.name);
    const Outcome serial = RunShape(shape, 0);
    const Outcome parallel = RunShape(shape, 8);
    ASSERT_FALSE(serial.pending.empty());
    EXPECT_EQ(parallel.pending, serial.pending);
    EXPECT_EQ(parallel.labels, serial.labels);
    EXPECT_EQ(parallel.scan_yields, serial.scan_yields);
    EXPECT_EQ(parallel.progress_max, serial.progress_max);
    EXPECT_EQ(parallel.done, serial.done);
    EXPECT_EQ(parallel.update_yields, serial.update_yields);
    EXPECT_EQ(parallel.messages, serial.messages);
    EXPECT_EQ(parallel.tree_a, serial.tree_a);
    EXPECT_EQ(parallel.tree_b, serial.tree_b);
    EXPECT_EQ(serial.tree_a, serial.tree_b) << "the update left the two sides alike";
  }
}

}  // namespace
}  // namespace kestrand::testing
