// copy_files: times the copies of an update alone. The files that an update of the pair A, B
// copies (A's files that B lacks or that are newer than B's, then the same from B to A, as the
// update's rules find them with no margin) are copied with the copier's own fs::CopyFile, a new
// file as one that must not exist and a newer one over the old, by THREADS threads at once.
// The folders that the target lacks are made first; the plan and the folders are not timed.
// Usage: copy_files A B [THREADS]   (prints the seconds and the number of files copied)
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/fs.h"
#include "platform/fs_error.h"

namespace {

using kestrand::FsError;
namespace fs = kestrand::fs;

struct Copy {
  const fs::Root* from;
  const fs::Root* to;
  std::string relative;
  fs::CopyMode mode;
};

// Adds the copies from the folder at relative below from to the same place below to, making
// the folders that to lacks.
void Plan(const fs::Root& from, const fs::Root& to, const std::string& relative,
          std::vector<Copy>& copies) {
  const fs::Listing source = from.List(relative);
  std::optional<fs::Listing> target;
  try {
    target = to.List(relative);
  } catch (const FsError&) {
    // Not there (yet): every file is new.
  }
  std::map<std::string, const fs::Entry*> there;
  if (target) {
    for (const fs::Entry& file : target->files) there[file.name] = &file;
  }
  for (const fs::Entry& file : source.files) {
    const std::string path = relative + fs::kSeparator + file.name;
    const auto found = there.find(file.name);
    if (found == there.end()) {
      copies.push_back({&from, &to, path, fs::CopyMode::kNew});
    } else if (file.mtime > found->second->mtime) {
      copies.push_back({&from, &to, path, fs::CopyMode::kReplace});
    }
  }
  for (const fs::Entry& folder : source.folders) {
    const std::string path = relative + fs::kSeparator + folder.name;
    if (!to.Look(path)) to.CreateFolder(path);
    Plan(from, to, path, copies);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3 || argc > 4) {
    std::fprintf(stderr, "usage: %s A B [THREADS]\n", argv[0]);
    return 2;
  }
  const unsigned threads = argc == 4 ? std::max(1, std::atoi(argv[3])) : 1;
  const fs::Root a = fs::Root::Open(argv[1]);
  const fs::Root b = fs::Root::Open(argv[2]);
  std::vector<Copy> copies;
  try {
    Plan(a, b, "", copies);
    const size_t a_to_b = copies.size();
    Plan(b, a, "", copies);
    // What the first direction copies is not copied back: a newer file's copy has its date.
    std::set<std::string> first;
    for (size_t i = 0; i < a_to_b; ++i) first.insert(copies[i].relative);
    copies.erase(std::remove_if(copies.begin() + static_cast<std::ptrdiff_t>(a_to_b), copies.end(),
                                [&](const Copy& c) { return first.count(c.relative) > 0; }),
                 copies.end());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "copy_files: %s\n", e.what());
    return 1;
  }

  std::atomic<size_t> next{0};
  std::atomic<size_t> failed{0};
  std::mutex report;
  const auto start = std::chrono::steady_clock::now();
  std::vector<std::thread> workers;
  for (unsigned t = 0; t < threads; ++t) {
    workers.emplace_back([&] {
      for (size_t i = next++; i < copies.size(); i = next++) {
        const Copy& copy = copies[i];
        try {
          fs::CopyFile(*copy.from, copy.relative, *copy.to, copy.relative, copy.mode);
        } catch (const std::exception& e) {
          ++failed;
          std::lock_guard lock(report);
          std::fprintf(stderr, "copy_files: %s\n", e.what());
        }
      }
    });
  }
  for (std::thread& worker : workers) worker.join();
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  std::printf("%.3f %zu\n", took.count(), copies.size());
  return failed == 0 ? 0 : 1;
}
