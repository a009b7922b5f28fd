// The listings that the passes decide on: the source folder of a pass, and the target folder
// whose items a pass compares with, read once (or taken from the read-ahead, matched with the
// source's) and read again only when a write of the run other than the pass's own may have
// changed it; and what the first direction of a pair found out for the second.
#include "kestrand/engine/engine.h"
#include "kestrand/engine/path_rules.h"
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

namespace {

void RemoveStaleTemporaries(const fs::Root& root, const std::string& relative,
                            const FolderView& view) {
  for (const std::string& name : view.listing.stale_temporaries) {
    fs::RemoveStaleTemporary(root, relative, name);
  }
}

}  // namespace

void Engine::AdoptTarget(TargetFolder& target, const FolderView& source) {
  const std::shared_ptr<const MatchedFolders>& matched = source.matched;
  if (fresh_looks_ || !matched) return;
  const std::shared_ptr<const FolderView>& view = matched->counterpart;
  // Read ahead before one of the run's own writes went into it (through another path): it is
  // read again when the pass first asks for an item.
  if (writes_.ChangedSince(view->listing.identity, view->stamp)) return;
  target.read = true;
  target.view = view;
  target.valid_as_of = view->stamp;
  target.checked = writes_.Stamp();
  target.matched = matched;
  if (!state_.PreScanning) RemoveStaleTemporaries(target_root_, target.relative, *view);
}

const fs::Entry* Engine::TargetItem(TargetFolder& target, std::string_view name,
                                    const fs::Entry* const* matched) {
  const auto look = [&]() -> const fs::Entry* {
    try {
      std::optional<fs::Entry> entry = target_root_.Look(SourcePath(target.relative, name));
      if (!entry) return nullptr;
      target.looked = std::move(*entry);
      return &target.looked;
    } catch (const FsError&) {
      return nullptr;  // a folder that cannot be searched holds nothing to compare with
    }
  };
  if (fresh_looks_) return look();
  // The view is current while the run has made no write since it was last found so, or only
  // writes of the pass's own.
  const uint64_t now = writes_.Stamp();
  if (!target.read || (target.view && now != target.checked &&
                       writes_.ChangedSince(target.view->listing.identity, target.valid_as_of))) {
    const bool again = target.read;
    target.read = true;
    target.matched = nullptr;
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
      RemoveStaleTemporaries(target_root_, target.relative, *target.view);
    }
  }
  target.checked = now;
  if (!target.view) return look();
  if (matched != nullptr && target.matched) return *matched;
  return target.view->Find(name);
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
  if (file_pass_target_.relative == relative &&
      (file_pass_target_.read || file_pass_target_.source)) {
    target = std::move(file_pass_target_);
  }
  file_pass_target_ = {};
  target.relative = relative;
  return target;
}

const OppositeFindings::Folder* Engine::FindingsFor(const fs::Identity* identity,
                                                    const std::string& relative) const {
  if (!settled_ || identity == nullptr) return nullptr;
  const OppositeFindings::Folder* found = settled_->Find(*identity, PathHash(relative));
  // Written into in this direction since (through another way to it): read again.
  if (found != nullptr && (writes_.ChangedSince(found->folder, found->stamp) ||
                           writes_.ChangedSince(found->counterpart, found->stamp))) {
    return nullptr;
  }
  return found;
}

std::optional<OppositeFindings::Finding> Engine::OppositeFinding(const DecisionRules& rules,
                                                                 const fs::Entry& there,
                                                                 const fs::Entry* here) {
  // A file without a file of its name here is noted whatever the options say: the pass shows
  // such a file otherwise than one whose counterpart is there.
  if (here == nullptr || here->kind != fs::Kind::kFile) {
    return OppositeFindings::Finding::kMissingFile;
  }
  if (rules.Decide(there, here) == Candidate::kNewer) return OppositeFindings::Finding::kNewerFile;
  return std::nullopt;
}

void Engine::NoteFindings(const FolderView& source, const std::string& relative) {
  if (!first_direction_ || !source.matched) return;
  // The copier's leftovers here are removed when the second direction reads this folder as its
  // target: it is read then.
  if (!source.listing.stale_temporaries.empty()) return;
  // Past this many items (a folder pair that differs in most of its names), the folders are
  // read again: what is kept for the second direction stays small.
  if (findings_.items() >= OppositeFindings::kMostItems) return;
  const MatchedFolders& matched = *source.matched;
  const FolderView& other = *matched.counterpart;
  std::vector<OppositeFindings::Item> items;
  const fs::Listing& there = other.listing;
  // Where the worker that read the two found nothing to note among the files, they are not
  // gone through again.
  if (!source.nothing_wanted_there) {
    const DecisionRules rules = Rules();
    for (size_t i = 0; i < there.files.size(); ++i) {
      const fs::Entry* here = matched.counterpart_files[i];
      if (const auto finding = OppositeFinding(rules, there.files[i], here)) {
        items.push_back({there.files[i].name, *finding, there.files[i].size,
                         *finding == OppositeFindings::Finding::kNewerFile ? *here : fs::Entry{}});
      }
    }
  }
  for (size_t i = 0; i < there.folders.size(); ++i) {
    const fs::Entry* here = matched.counterpart_folders[i];
    if (here != nullptr && here->kind == fs::Kind::kFolder) continue;
    items.push_back({there.folders[i].name, OppositeFindings::Finding::kMissingFolder, 0, {}});
  }
  OppositeFindings::Folder folder;
  folder.folder = there.identity;
  folder.path = PathHash(relative);
  folder.counterpart = source.listing.identity;
  folder.stamp = std::min(source.stamp, other.stamp);
  folder.names = other.names;
  findings_.Add(folder, std::move(items));
}

}  // namespace kestrand
