// The look-ahead of an update: the copies that the file passes of the folders read ahead will
// make, decided as the passes will decide them, and queued for staging while the stager has
// room.
#include "kestrand/engine/engine.h"
#include "kestrand/engine/path_rules.h"

namespace kestrand {

void Engine::ExpectCopies(
    const std::string& folder, const FolderView& source,
    const std::function<Expectation(size_t index, const fs::Entry& file)>& decide,
    CopyBatch& batch) {
  // Decided as the pass decides each file when it comes to it; what changes meanwhile is
  // decided again then, and a copy expected otherwise is dropped.
  std::string target_root = state_.TargetRoot;
  TrimTrailingSeparator(target_root);
  const std::vector<fs::Entry>& files = source.listing.files;
  for (size_t index = 0; index < files.size(); ++index) {
    const fs::Entry& file = files[index];
    const Expectation expected = decide(index, file);
    if (expected.candidate == Candidate::kNone) continue;
    const std::string s = SourcePath(folder, file.name);
    const std::string r = RelativePart(s, state_.SourceRoot.size());
    if (!NotSkipped(PendingText(expected.candidate, s, target_root + r))) continue;
    if (expected.candidate == Candidate::kMissing) {
      batch.Expect(file.name, r, fs::CopyMode::kNew, expected.size, std::nullopt);
    } else {
      batch.Expect(file.name, r, fs::CopyMode::kReplace, expected.size, *expected.target);
    }
  }
}

Engine::Expectation Engine::Expect(size_t index, const fs::Entry& file,
                                   const MatchedFolders* matched,
                                   const OppositeFindings::Folder* findings,
                                   const std::function<const fs::Entry*()>& target) {
  if (findings != nullptr) {
    // By the first direction's findings: a newer file over its counterpart as they saw it.
    const OppositeFindings::Item* item = settled_->Find(*findings, file.name, false);
    if (item == nullptr) return {};
    if (item->finding == OppositeFindings::Finding::kNewerFile) {
      return {Candidate::kNewer, &item->counterpart, item->size};
    }
    if (!state_.options.TransferMissingFiles) return {};
    return {Candidate::kMissing, nullptr, item->size};
  }
  const fs::Entry* to = matched != nullptr ? matched->files[index] : target ? target() : nullptr;
  return {FindCandidate(file, to), to, file.size};
}

std::unique_ptr<CopyBatch> Engine::TakeCopyBatch(const std::string& folder,
                                                 const std::string& relative,
                                                 const FolderView& source, TargetFolder& target) {
  std::unique_ptr<CopyBatch> batch;
  if (ahead_names_.count(relative)) {
    // The walk has passed the folders before this one for good.
    for (;;) {
      AheadFolder& front = ahead_.front();
      const bool found = front.relative == relative;
      if (found) batch = std::move(front.batch);
      ahead_names_.erase(front.relative);
      ahead_.pop_front();
      if (ahead_staged_ > 0) --ahead_staged_;
      if (found) break;
    }
    // Looked ahead to and found nothing to copy: the walk decides each file as it comes to it.
    if (!batch) batch = std::make_unique<CopyBatch>(stager_);
  } else {
    batch = std::make_unique<CopyBatch>(stager_);
    ExpectCopies(
        folder, source,
        [&](size_t index, const fs::Entry& file) {
          return Expect(index, file, target.matched.get(), target.findings,
                        [&] { return TargetItem(target, file.name); });
        },
        *batch);
  }
  batch->TopUp(source_root_, target_root_, true);
  LookAhead();
  return batch;
}

void Engine::LookAhead() {
  if (!stager_.HasRoom()) return;
  // Batches already expected get room first, in the walk's order.
  for (; ahead_staged_ < ahead_.size(); ++ahead_staged_) {
    const std::unique_ptr<CopyBatch>& batch = ahead_[ahead_staged_].batch;
    if (batch && !batch->TopUp(source_root_, target_root_)) return;
  }
  std::string source_root = state_.SourceRoot;
  TrimTrailingSeparator(source_root);
  lister_.ForEachReadAhead(
      [&](const std::string& relative, const FolderView& folder, const FolderView* counterpart) {
        const OppositeFindings::Folder* findings =
            counterpart == nullptr ? FindingsFor(&folder.listing.identity, relative) : nullptr;
        // Nothing to stage into: a folder to be made.
        if (counterpart == nullptr && findings == nullptr) return true;
        std::unique_ptr<CopyBatch> batch;
        // Where the first direction or the worker that read the folder found nothing to copy, no
        // file needs deciding.
        const bool decided = findings != nullptr ? findings->count == 0 : folder.nothing_wanted;
        if (!decided) {
          batch = std::make_unique<CopyBatch>(stager_);
          ExpectCopies(
              source_root + relative, folder,
              [&](size_t index, const fs::Entry& file) {
                return Expect(index, file, folder.matched.get(), findings, nullptr);
              },
              *batch);
          // A folder with nothing to copy keeps no batch, only the note that it was looked at.
          if (batch->empty()) batch = nullptr;
        }
        const bool room = !batch || batch->TopUp(source_root_, target_root_);
        ahead_.push_back({relative, std::move(batch)});
        ahead_names_.insert(ahead_.back().relative);
        return room;
      });
}

void Engine::ForgetAhead() {
  ahead_names_.clear();
  ahead_.clear();
  ahead_staged_ = 0;
}

}  // namespace kestrand
