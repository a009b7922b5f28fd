// WalkBounds: which subfolders a walk may enter. A folder already on the walk's own path (a
// link cycle) and a folder that is the other root of the pair or lies inside it are treated as
// not there, so a walk never loops and never copies a tree into itself.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/fs.h"

namespace kestrand {

class WalkBounds {
 public:
  // Starts a walk of root, whose counterpart is other_root.
  void Begin(const std::string& root, const std::string& other_root);
  // True when the walk may enter the subfolder folder (listed at path); it is then on the
  // walk's path until the matching Leave.
  bool Enter(const fs::Entry& folder, const std::string& path);
  void Leave();

 private:
  std::vector<fs::Identity> path_;
  std::optional<fs::Identity> other_;
  std::string other_real_;  // the other root's real path, with a separator at the end
  bool root_inside_other_ = false;
};

}  // namespace kestrand
