// The listings that the passes decide on: the source folder of a pass, and the target folder
// whose items a pass compares with, read once (or taken from the read-ahead) and read again only
// when a write of the run other than the pass's own may have changed it.
#include "kestrand/engine/engine.h"
#include "platform/fs_error.h"

namespace kestrand {

std::shared_ptr<const FolderView> Engine::SourceListing(const std::string& relative) {
  if (fresh_looks_) return lister_.ReadNow(source_root_, relative);
  std::shared_ptr<const FolderView> view = lister_.List(source_root_, relative);
  // A folder the run has written into since it was listed (the same folder reached as a
  // target as well) is listed again.
  if (writes_.ChangedSince(view->listing.identity, view->stamp)) {
    view = lister_.ReadNow(source_root_, relative);
  }
  return view;
}

std::optional<fs::Entry> Engine::TargetItem(TargetFolder& target, const std::string& relative) {
  const auto look = [&]() -> std::optional<fs::Entry> {
    try {
      return target_root_.Look(relative);
    } catch (const FsError&) {
      return std::nullopt;  // a folder that cannot be searched holds nothing to compare with
    }
  };
  if (fresh_looks_) return look();
  if (!target.read ||
      (target.view && writes_.ChangedSince(target.view->listing.identity, target.valid_as_of))) {
    const bool again = target.read;
    target.read = true;
    try {
      target.view = again ? lister_.ReadNow(target_root_, target.relative)
                          : lister_.List(target_root_, target.relative);
      // Read ahead before one of the run's own writes went into it (through another path).
      if (writes_.ChangedSince(target.view->listing.identity, target.view->stamp)) {
        target.view = lister_.ReadNow(target_root_, target.relative);
      }
      target.valid_as_of = target.view->stamp;
    } catch (const FsError&) {
      target.view = nullptr;
    }
    if (target.view && !state_.PreScanning) {
      for (const std::string& name : target.view->listing.stale_temporaries) {
        fs::RemoveStaleTemporary(target_root_, target.relative, name);
      }
    }
  }
  if (!target.view) return look();
  const fs::Entry* entry = target.view->Find(
      std::string_view(relative).substr(relative.find_last_of(fs::kSeparator) + 1));
  if (entry == nullptr) return std::nullopt;
  return *entry;
}

void Engine::NoteOwnWrite(TargetFolder& target, const fs::Identity& folder) {
  // The view stays valid when nothing but this pass has written into its folder since it was
  // read: the pass never asks again for the item it wrote.
  const bool current = target.view && target.view->listing.identity == folder &&
                       !writes_.ChangedSince(folder, target.valid_as_of);
  const uint64_t stamp = writes_.Wrote(folder);
  if (current) target.valid_as_of = stamp;
}

Engine::TargetFolder Engine::TakeTargetFolder(const std::string& relative) {
  TargetFolder target;
  if (file_pass_target_.read && file_pass_target_.relative == relative) {
    target = std::move(file_pass_target_);
  }
  file_pass_target_ = {};
  target.relative = relative;
  return target;
}

}  // namespace kestrand
