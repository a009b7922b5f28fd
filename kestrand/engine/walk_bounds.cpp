#include "kestrand/engine/walk_bounds.h"

#include <algorithm>

#include "kestrand/engine/path_rules.h"

namespace kestrand {

void WalkBounds::Begin(const fs::Root& root, const fs::Root& other) {
  path_.clear();
  if (root.IsOpen()) path_.push_back(root.identity());
  other_and_above_.clear();
  if (!other.IsOpen()) return;
  other_and_above_.push_back(other.identity());
  // The folders above the other root, by its resolved path, which holds no link.
  std::string folder = other.resolved();
  for (;;) {
    std::string up = ParentOf(folder);
#ifdef _WIN32
    if (up.size() == 2 && up[1] == ':') up += fs::kSeparator;  // a drive's root
#endif
    if (up.empty() || up == folder) break;
    if (const auto id = fs::FolderIdentity(up)) other_and_above_.push_back(*id);
    folder = std::move(up);
  }
}

bool WalkBounds::Enter(const fs::Entry& folder) {
  const auto held = [&](const std::vector<fs::Identity>& ids) {
    return std::find(ids.begin(), ids.end(), folder.identity) != ids.end();
  };
  if (held(other_and_above_) || held(path_)) return false;
  path_.push_back(folder.identity);
  return true;
}

void WalkBounds::Leave() {
  if (!path_.empty()) path_.pop_back();
}

}  // namespace kestrand
