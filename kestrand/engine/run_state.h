// The run state of kestrand: the values that the run control, the walks and the passes share.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_set>

#include "kestrand/engine/options.h"

namespace kestrand {

// The skip table: action texts that a run leaves alone, matched by exact equality.
class SkipTable {
 public:
  // Empties the table (a build starts).
  void Clear();
  // Adds one entry; duplicates count but match the same.
  void Add(std::string_view text);
  // True when text is not in the table.
  bool NotSkipped(std::string_view text) const;
  // The number of entries added since the last Clear.
  size_t SkipCount() const { return count_; }

 private:
  struct Hash {
    using is_transparent = void;
    size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
  };
  std::unordered_set<std::string, Hash, std::equal_to<>> entries_;
  size_t count_ = 0;
};

struct RunState {
  Options options;
  bool InfoShown = false;

  std::string SourceRoot;  // the folder the current direction walks
  std::string TargetRoot;  // its counterpart
  bool PreScanning = false;
  bool StopRequested = false;
  bool Canceled = false;  // a STOP click has already run the finishing steps
  int64_t FileCount = 0;  // files counted for the progress bar since the pre-scan began

  SkipTable Skips;  // SkipTable with its SkipCount

  std::string Command1Caption = "Pre-Scan";  // the run state as the run button shows it
  int64_t ProgressMax = 100;
  int64_t ProgressValue = 0;
};

}  // namespace kestrand
