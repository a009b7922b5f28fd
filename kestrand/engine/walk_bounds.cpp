#include "kestrand/engine/walk_bounds.h"

#include <algorithm>

#include "platform/fs_error.h"

namespace kestrand {
namespace {

std::string WithSeparator(std::string path) {
  if (path.empty() || path.back() != fs::kSeparator) path += fs::kSeparator;
  return path;
}

bool StartsWith(const std::string& text, const std::string& prefix) {
  return text.compare(0, prefix.size(), prefix) == 0;
}

}  // namespace

void WalkBounds::Begin(const std::string& root, const std::string& other_root) {
  path_.clear();
  if (const auto id = fs::FolderIdentity(root)) path_.push_back(*id);
  other_ = fs::FolderIdentity(other_root);
  other_real_.clear();
  root_inside_other_ = false;
  if (!other_) return;
  try {
    other_real_ = WithSeparator(fs::RealPath(other_root));
    root_inside_other_ = StartsWith(WithSeparator(fs::RealPath(root)), other_real_);
  } catch (const FsError&) {
    // A root that cannot be resolved is walked without the inside test; its listing fails.
  }
}

bool WalkBounds::Enter(const fs::Entry& folder, const std::string& path) {
  if (root_inside_other_) return false;
  if (other_ && folder.identity == *other_) return false;
  if (std::find(path_.begin(), path_.end(), folder.identity) != path_.end()) return false;
  if (folder.is_link && !other_real_.empty()) {
    try {
      if (StartsWith(WithSeparator(fs::RealPath(path)), other_real_)) return false;
    } catch (const FsError&) {
      return false;  // a link that cannot be resolved now is not there
    }
  }
  path_.push_back(folder.identity);
  return true;
}

void WalkBounds::Leave() {
  if (!path_.empty()) path_.pop_back();
}

}  // namespace kestrand
