// The look-ahead of an update: the copies that the file passes of the folders read ahead will
// make, decided as the passes will decide them, and queued for staging while the stager has
// room.
#include "kestrand/engine/engine.h"
#include "kestrand/engine/path_rules.h"

namespace kestrand {

void Engine::ExpectCopies(const std::string& folder, const FolderView& source,
                          const std::function<std::optional<fs::Entry>(const std::string&)>& target,
                          CopyBatch& batch) {
  // Decided as the pass decides each file when it comes to it; what changes meanwhile is
  // decided again then, and a copy expected otherwise is dropped.
  std::string target_root = state_.TargetRoot;
  TrimTrailingSeparator(target_root);
  for (const fs::Entry& file : source.listing.files) {
    const std::string s = SourcePath(folder, file.name);
    const std::string r = RelativePart(s, state_.SourceRoot.size());
    std::optional<fs::Entry> to = target(r);
    const Candidate candidate = FindCandidate(file, to);
    if (candidate == Candidate::kNone || !NotSkipped(PendingText(candidate, s, target_root + r))) {
      continue;
    }
    if (candidate == Candidate::kMissing) {
      batch.Expect(file.name, r, fs::CopyMode::kNew, file.size, std::nullopt);
    } else {
      batch.Expect(file.name, r, fs::CopyMode::kReplace, file.size, std::move(to));
    }
  }
}

std::unique_ptr<CopyBatch> Engine::TakeCopyBatch(const std::string& folder,
                                                 const std::string& relative,
                                                 const FolderView& source, TargetFolder& target) {
  std::unique_ptr<CopyBatch> batch;
  if (ahead_.count(relative)) {
    // The walk has passed the folders before this one for good.
    while (ahead_order_.front() != relative) {
      ahead_.erase(ahead_order_.front());
      ahead_order_.pop_front();
    }
    batch = std::move(ahead_.at(relative));
    ahead_.erase(relative);
    ahead_order_.pop_front();
  } else {
    batch = std::make_unique<CopyBatch>(stager_);
    ExpectCopies(
        folder, source, [&](const std::string& r) { return TargetItem(target, r); }, *batch);
  }
  batch->TopUp(source_root_, target_root_, true);
  LookAhead();
  return batch;
}

void Engine::LookAhead() {
  if (!stager_.HasRoom()) return;
  // Batches already expected get room first, in the walk's order.
  for (const std::string& relative : ahead_order_) {
    if (!ahead_.at(relative)->TopUp(source_root_, target_root_)) return;
  }
  std::string source_root = state_.SourceRoot;
  TrimTrailingSeparator(source_root);
  lister_.ForEachReadAhead(
      [&](const std::string& relative, const FolderView& folder, const FolderView* counterpart) {
        if (ahead_.count(relative)) return true;
        if (counterpart == nullptr) return true;  // nothing to stage into: a folder to be made
        auto batch = std::make_unique<CopyBatch>(stager_);
        ExpectCopies(
            source_root + relative, folder,
            [&](const std::string& r) -> std::optional<fs::Entry> {
              const fs::Entry* entry =
                  counterpart->Find(std::string_view(r).substr(r.find_last_of(fs::kSeparator) + 1));
              if (entry == nullptr) return std::nullopt;
              return *entry;
            },
            *batch);
        const bool room = batch->TopUp(source_root_, target_root_);
        ahead_.emplace(relative, std::move(batch));
        ahead_order_.push_back(relative);
        return room;
      });
}

}  // namespace kestrand
