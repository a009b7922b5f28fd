// The file pass: files missing on the target side or newer on the source side are listed
// (pre-scan) or copied (update).
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <unordered_map>

#include "kestrand/engine/engine.h"
#include "kestrand/engine/path_rules.h"
#include "platform/fs_error.h"

namespace kestrand {
namespace {

constexpr const char* kTooManyMissing =
    "There are too many files that need updating.  If you choose to continue, you will only be "
    "able to confirm the first 32,766 actions, all other actions will be automatically "
    "confirmed.  You should consider reducing the number of folders you are comparing.  Do you "
    "wish to continue?";
constexpr const char* kTooManyNewer =
    "There are too many files that need updating.  If you choose to continue, you will only be "
    "able to confirm the first 32,000 actions, all other actions will be automatically "
    "confirmed.  You should consider reducing the number of folders you are comparing.  Do you "
    "wish to continue?";
constexpr const char* kListCleared =
    "Too many items in list -- the list will be cleared. Do you want to continue?";

}  // namespace

fs::Entry Engine::FileDetails(const fs::Root& root, const std::string& relative) const {
  std::optional<fs::Entry> entry = root.Look(relative);
  if (!entry || entry->kind != fs::Kind::kFile) {
    throw FsError("read the details of", root.Join(relative), "There is no file there", ENOENT);
  }
  return std::move(*entry);
}

uint64_t Engine::FileSizeOf(const fs::Root& root, const std::string& relative) const {
  return FileDetails(root, relative).size;
}

int64_t Engine::FileDateOf(const fs::Root& root, const std::string& relative) const {
  return FileDetails(root, relative).mtime;
}

bool Engine::IsNewer(uint64_t source_size, int64_t source_date, uint64_t target_size,
                     int64_t target_date) const {
  const double later = static_cast<double>(source_date) - static_cast<double>(target_date);
  // Dates closer than the coarser of the two media holds them are the same date (FAT keeps
  // them in 2-second steps), whatever the sizes.
  const auto step = static_cast<double>(
      std::max(source_root_.medium().date_step, target_root_.medium().date_step));
  if (later < step) return false;
  const bool same_size = source_size == target_size;
  // A whole hour apart, as a stick that keeps local time shows a daylight-saving change.
  if (same_size && state_.options.IgnoreHourShift && std::abs(later - 3600) < step) return false;
  // Equal sizes need a source later by more than the margin; a negative margin counts as
  // none, so an older file of the same size never replaces a newer one.
  const double margin_seconds =
      same_size ? std::max(0.0, state_.options.NewerMarginMinutes) * 60 : 0.0;
  return later > margin_seconds;
}

bool Engine::StillNewer(const std::string& relative) const {
  // The listing may be a while old by now: a target changed since is never overwritten.
  const fs::Entry from = FileDetails(source_root_, relative);
  const fs::Entry to = FileDetails(target_root_, relative);
  return IsNewer(from.size, from.mtime, to.size, to.mtime);
}

void Engine::AdvanceProgress() {
  if (state_.ProgressValue == state_.ProgressMax) {
    ++state_.ProgressMax;
    window_.SetProgressMax(state_.ProgressMax);
  }
  ++state_.ProgressValue;
  window_.SetProgressValue(state_.ProgressValue);
}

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
    const std::optional<fs::Entry> to = target(r);
    const bool exists = to && to->kind == fs::Kind::kFile;
    if (!exists && state_.options.TransferMissingFiles &&
        NotSkipped("COPY FILE " + s + " TO " + target_root + r)) {
      batch.Expect(file.name, r, fs::CopyMode::kNew, file.size);
    } else if (exists && state_.options.TransferNewerFiles &&
               IsNewer(file.size, file.mtime, to->size, to->mtime) &&
               NotSkipped("TRANSFER NEWER FILE " + s + " TO " + target_root + r)) {
      batch.Expect(file.name, r, fs::CopyMode::kReplace, file.size);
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

std::optional<fs::Identity> Engine::Copy(const std::string& relative, const std::string& name,
                                         fs::CopyMode mode, CopyBatch& batch) {
  const auto keep_responsive = [this] { window_.WaitingYield(); };
  const auto stopped = [this] { return state_.StopRequested; };
  // The copy made now, as if made alone: a failure may be for the room that copies staged
  // ahead hold, so they are let go and it is made once more before the failure counts.
  const auto make_now = [&]() -> std::optional<fs::StagedCopy> {
    for (bool again = false;; again = true) {
      try {
        return fs::StageCopy(source_root_, relative, target_root_, relative, mode, [&] {
          keep_responsive();
          return !stopped();
        });
      } catch (const fs::CopyStopped&) {
        return std::nullopt;
      } catch (const FsError&) {
        if (again || !stager_.HasWorkers()) throw;
        batch.DropAll();
        ahead_.clear();
        ahead_order_.clear();
        stager_.Settle();
      }
    }
  };

  fs::StagedCopy staged;
  const std::shared_ptr<Stager::Job> job = batch.Take(name, mode);
  batch.TopUp(source_root_, target_root_, true);
  LookAhead();
  if (job) {
    try {
      staged = stager_.Take(job, keep_responsive, stopped);
    } catch (const FsError&) {
      // Failed while staged: made now, and its failure then is the one told.
    } catch (const fs::CopyStopped&) {
    }
    if (state_.StopRequested) return std::nullopt;
    // Changed since it was staged: the copy is made of what is there now.
    if (!staged.empty() && !staged.Unchanged()) staged = fs::StagedCopy();
  }
  if (staged.empty()) {
    std::optional<fs::StagedCopy> made = make_now();
    if (!made) return std::nullopt;  // a STOP came in while it was made
    staged = std::move(*made);
  }
  const fs::Identity into = fs::CommitCopy(staged);
  stager_.Dispose(std::move(staged));
  return into;
}

void Engine::CompareFiles(const std::string& folder) {
  const std::string folder_relative = RelativePart(folder, state_.SourceRoot.size());
  std::shared_ptr<const FolderView> source;
  try {
    source = SourceListing(folder_relative);
  } catch (const FsError& e) {
    const std::string text = "Folder " + folder + " Not Found, Quitting Program.";
    Log(text + " (" + e.reason() + ")");
    window_.Message(text, Buttons::kOk, MessageIcon::kNone, e.what());
    EndProgramNow();
  }

  bool copy_guard = false;
  Answer last = Answer::kOk;  // the answer to the last question of this call
  // Every file's target lies in the folder at the same place on the target side.
  TargetFolder target_folder;
  target_folder.relative = folder_relative;
  struct HandOver {
    Engine& engine;
    TargetFolder& target;
    ~HandOver() { engine.file_pass_target_ = std::move(target); }
  } hand_over{*this, target_folder};
  // An update's copies, staged ahead while the walk goes from file to file.
  const std::unique_ptr<CopyBatch> batch =
      state_.PreScanning ? nullptr : TakeCopyBatch(folder, folder_relative, *source, target_folder);

  for (const fs::Entry& file : source->listing.files) {
    if (state_.StopRequested) return;
    window_.Yield();
    if (state_.StopRequested) return;

    const std::string s = SourcePath(folder, file.name);
    const std::string r = RelativePart(s, state_.SourceRoot.size());
    TrimTrailingSeparator(state_.TargetRoot);
    const std::string t = state_.TargetRoot + r;

    const std::optional<fs::Entry> target = TargetItem(target_folder, r);
    const bool exists = target && target->kind == fs::Kind::kFile;

    if (!state_.PreScanning) AdvanceProgress();
    SetLabel2(s + " <=> " + t);

    try {
      if (state_.options.TransferMissingFiles && !exists) {
        const std::string pending = "COPY FILE " + s + " TO " + t;
        copy_guard = true;
        if (state_.PreScanning) {
          if (NotSkipped(pending)) {
            Insert(ListId::kList2, pending);
            if (!PreScanLimitCheck(kTooManyMissing)) return;
          }
        } else if (NotSkipped(pending)) {
          const std::optional<fs::Identity> into = Copy(r, file.name, fs::CopyMode::kNew, *batch);
          if (!into) return;  // stopped while it waited for the copy
          NoteOwnWrite(target_folder, *into);
          Insert(ListId::kList1, "TRANSFERRED " + s + " TO " + t);
          Log("TRANSFERRED: " + s + " TO " + t);
          if (!ListFullCheck(kListCleared, last)) return;
        } else {
          Insert(ListId::kList1, "SKIPPED: TRANSFERRED " + s + " TO " + t);
          Log("SKIPPED: TRANSFERRED: " + s + " TO " + t);
          if (!ListFullCheck(kListCleared, last)) return;
        }
      }

      if (state_.options.TransferNewerFiles && exists) {
        const uint64_t source_size = file.size;
        const uint64_t target_size = target->size;
        const int64_t source_date = file.mtime;
        const int64_t target_date = target->mtime;
        SetLabel2(s + " <=> " + t);
        if (IsNewer(source_size, source_date, target_size, target_date)) {
          const std::string pending = "TRANSFER NEWER FILE " + s + " TO " + t;
          copy_guard = true;
          if (state_.PreScanning) {
            if (NotSkipped(pending)) {
              Insert(ListId::kList2, pending);
              if (!PreScanLimitCheck(kTooManyNewer)) return;
            }
          } else if (NotSkipped(pending) && StillNewer(r)) {
            // The walk of the opposite direction must not copy the file straight back.
            state_.Skips.Add("TRANSFER NEWER FILE " + t + " TO " + s);
            const std::optional<fs::Identity> into =
                Copy(r, file.name, fs::CopyMode::kReplace, *batch);
            if (!into) return;  // stopped while it waited for the copy
            NoteOwnWrite(target_folder, *into);
            Insert(ListId::kList1, "TRANSFERRED NEWER FILE " + s + " TO " + t);
            Log("TRANSFERRED NEWER FILE: " + s + " TO " + t);
            if (!ListFullCheck(kListCleared, last)) return;
          } else if (!NotSkipped(pending)) {
            Insert(ListId::kList1, "SKIPPED: TRANSFER NEWER FILE " + s + " TO " + t);
            Log("SKIPPED: TRANSFER NEWER FILE: " + s + " TO " + t);
            if (!ListFullCheck(kListCleared, last)) return;
          }
        }
      }
    } catch (const FsError& e) {
      if (!copy_guard) throw;  // outside both guards: the caller's failure
      // A pre-scan passes over the file whose details could not be read.
      if (state_.PreScanning) continue;
      last = Ask("Can't Copy " + s + " TO " + t + " Click OK to continue with next file.",
                 Buttons::kOkCancel, e.what());
      Insert(ListId::kList1, "TRANSFER FAILED: " + s + " to " + t);
      Log("TRANSFER FAILED: " + s + " TO " + t);
      if (!ListFullCheck(kListCleared, last)) return;
      if (last == Answer::kCancel) {
        state_.StopRequested = true;
        return;
      }
      copy_guard = false;
    }
  }
}

}  // namespace kestrand
