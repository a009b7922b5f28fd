// home_sync_report: syncs a home-like tree to each medium with the real main window (offscreen,
// its message boxes answered OK and written down) and reports, per medium, the boxes the
// update showed and what the next pre-scan lists, after the medium was ejected and plugged in
// again. Run as root (it mounts):
//   QT_QPA_PLATFORM=offscreen build/tests/home_sync_report [FILES] [exFAT FAT32 NTFS sshfs]
#include <QApplication>
#include <QPushButton>
#include <QTest>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <set>

#include "kestrand/window/form1.h"
#include "tests/media/home_tree.h"
#include "tests/media/medium.h"
#include "tests/window/window_fixture.h"

namespace kestrand::testing {
namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point since) {
  return std::chrono::duration<double>(Clock::now() - since).count();
}

// The item that a box's or a pending line's text names, relative to home ("" for none).
std::string ItemOf(const std::string& text, const std::string& home) {
  const size_t at = text.find(home + "/");
  if (at == std::string::npos) return {};
  const size_t end = text.find(" TO ", at);
  return text.substr(at + home.size() + 1, end - at - home.size() - 1);
}

size_t CountFiles(const std::string& root) {
  size_t files = 0;
  std::error_code error;
  for (auto it = std::filesystem::recursive_directory_iterator(root, error);
       it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
    files += !it->is_directory() || it->is_symlink();
  }
  return files;
}

// Returns whether the medium did as it should: one box per item it cannot hold, those items
// and no other listed by the next pre-scan.
bool Report(Medium::Kind kind, size_t files, const std::string& work) {
  const char* name = Medium::Name(kind);
  std::filesystem::create_directories(work + "/medium");
  Medium medium(kind, work + "/medium", uint64_t{1} << 30);
  if (!medium.mounted()) {
    std::printf("## %s\n\nnot run: %s\n\n", name, medium.failure().c_str());
    return true;
  }
  const std::string home = work + "/home";
  std::filesystem::create_directories(home);
  HomeTreeShape shape;
  shape.files = files;
  shape.groups = 20;
  shape.big_files = 3;
  shape.big_bytes = uint64_t{16} << 20;
  shape.over_4_gib = kind == Medium::Kind::kFat32;
  const HomeTree tree = MakeHomeTree(home, shape);

  WindowFixture fixture;
  OptionRecords options;
  options.keep_log = true;
  PrepareProgramFolder(fixture.program_folder, options, {home, medium.folder()});
  const auto run = [&](const char* caption) {
    QPushButton* button = fixture.Button("Command1");
    if (button->text() != QString::fromLatin1(caption)) {
      std::printf("the run button reads \"%s\", not \"%s\"\n", qPrintable(button->text()), caption);
    }
    QTest::mouseClick(button, Qt::LeftButton);
    fixture.form().FlushPending();
  };

  fixture.Open().Load();
  fixture.form().ShowCentred();
  const auto start = Clock::now();
  run("Pre-Scan");
  const size_t listed = fixture.Lines(ListId::kList2).size();
  const double prescan_seconds = Seconds(start);
  fixture.messages.clear();
  const auto update_start = Clock::now();
  run("Update Now");
  const double update_seconds = Seconds(update_start);
  std::map<std::string, std::string> boxes;
  std::vector<std::string> others;
  for (const Form1::MessageRequest& message : fixture.messages) {
    const std::string item = ItemOf(message.text, home);
    if (message.text.rfind("Can't Copy ", 0) == 0 && !item.empty()) {
      boxes[item] = message.detail;
    } else if (message.text.rfind("Completed ", 0) != 0) {
      others.push_back(message.text);
    }
  }
  fixture.Close();

  // The medium ejected and plugged in again; the next pre-scan.
  medium.Remount();
  fixture.Open().Load();
  fixture.form().ShowCentred();
  fixture.messages.clear();
  run("Pre-Scan");
  std::set<std::string> pending;
  for (const std::string& line : fixture.Lines(ListId::kList2)) pending.insert(ItemOf(line, home));
  for (const Form1::MessageRequest& message : fixture.messages) others.push_back(message.text);
  fixture.Close();

  std::set<std::string> boxed;
  for (const auto& [item, detail] : boxes) boxed.insert(item);
  const Refusals expected = RefusedBy(kind, tree);
  std::set<std::string> refused = expected.sure;
  for (const auto& [first, second] : expected.one_of)
    refused.insert(boxes.count(first) ? first : second);
  const bool good = boxed == pending && boxed == refused && others.empty();

  std::printf("## %s\n\n", name);
  std::printf(
      "home: %zu files and links (%zu special names, %zu links, %zu case twins), "
      "%zu on the medium after the update\n",
      tree.files, tree.refused_characters.size() + tree.latin1.size() + tree.non_ascii.size(),
      tree.links.size(), tree.case_twins.size(), CountFiles(medium.folder()));
  std::printf("pre-scan: %zu actions in %.1f s; update: %.1f s, %zu boxes\n", listed,
              prescan_seconds, update_seconds, boxes.size());
  std::map<std::string, size_t> by_reason;
  for (const auto& [item, detail] : boxes) {
    const size_t colon = detail.find("\": ");
    ++by_reason[colon == std::string::npos ? detail : detail.substr(colon + 3)];
  }
  for (const auto& [reason, count] : by_reason) std::printf("  %4zu x %s\n", count, reason.c_str());
  std::printf("next pre-scan (the medium ejected and plugged in again): %zu lines, %s\n",
              pending.size(),
              boxed == pending ? "exactly the items of the boxes" : "NOT the items of the boxes");
  for (const std::string& item : pending) {
    if (!boxed.count(item)) std::printf("  listed without a box: %s\n", item.c_str());
  }
  for (const std::string& item : boxed) {
    if (!pending.count(item)) std::printf("  a box but not listed: %s\n", item.c_str());
  }
  for (const std::string& item : refused) {
    if (!boxed.count(item)) std::printf("  expected a box: %s\n", item.c_str());
  }
  for (const std::string& item : boxed) {
    if (!refused.count(item)) std::printf("  a box not expected: %s\n", item.c_str());
  }
  for (const std::string& text : others) std::printf("  another message: %s\n", text.c_str());
  std::printf("%s\n\n", good ? "as it should" : "NOT as it should");
  return good;
}

}  // namespace
}  // namespace kestrand::testing

int main(int argc, char** argv) {
  const std::string why = kestrand::testing::InMountNamespace();
  if (!why.empty()) std::fprintf(stderr, "no mount namespace of its own: %s\n", why.c_str());
  QApplication app(argc, argv);
  size_t files = 5000;
  std::vector<kestrand::testing::Medium::Kind> kinds;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    bool named = false;
    for (int k = 0; k < 4; ++k) {
      const auto kind = static_cast<kestrand::testing::Medium::Kind>(k);
      if (arg == kestrand::testing::Medium::Name(kind)) {
        kinds.push_back(kind);
        named = true;
      }
    }
    if (!named) files = std::stoul(arg);
  }
  if (kinds.empty()) {
    for (int k = 0; k < 4; ++k) kinds.push_back(static_cast<kestrand::testing::Medium::Kind>(k));
  }
  bool good = true;
  for (const auto kind : kinds) {
    kestrand::testing::TempDir dir;
    good = kestrand::testing::Report(kind, files, dir.path()) && good;
  }
  return good ? 0 : 1;
}
