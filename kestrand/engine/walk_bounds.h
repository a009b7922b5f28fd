// WalkBounds: which subfolders a walk may enter. A folder already on the walk's own path (a
// bind mount can make one) and a folder that is the other root of the pair or holds it are
// treated as not there, so a walk never loops and never copies a tree into itself.
#pragma once

#include <vector>

#include "platform/fs.h"

namespace kestrand {

class WalkBounds {
 public:
  // Starts a walk of root, whose counterpart is other.
  void Begin(const fs::Root& root, const fs::Root& other);
  // True when the walk may enter the subfolder folder; it is then on the walk's path until the
  // matching Leave.
  bool Enter(const fs::Entry& folder);
  void Leave();

 private:
  std::vector<fs::Identity> path_;
  std::vector<fs::Identity> other_and_above_;  // the other root and every folder that holds it
};

}  // namespace kestrand
