// The file pass: files missing on the target side or newer on the source side are listed
// (pre-scan) or copied (update).
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <unordered_map>

#include "kestrand/engine/engine.h"
#include "kestrand/engine/pass_texts.h"
#include "kestrand/engine/path_rules.h"
#include "platform/fs_error.h"

namespace kestrand {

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

bool Engine::DecisionRules::IsNewer(uint64_t source_size, int64_t source_date, uint64_t target_size,
                                    int64_t target_date) const {
  const double later = static_cast<double>(source_date) - static_cast<double>(target_date);
  // Dates closer than the coarser of the two media holds them are the same date (FAT keeps
  // them in 2-second steps), whatever the sizes.
  const auto step = static_cast<double>(date_step);
  if (later < step) return false;
  const bool same_size = source_size == target_size;
  // A whole hour apart, as a stick that keeps local time shows a daylight-saving change.
  if (same_size && ignore_hour_shift && std::abs(later - 3600) < step) return false;
  // Equal sizes need a source later by more than the margin; a negative margin counts as
  // none, so an older file of the same size never replaces a newer one.
  const double margin_seconds = same_size ? std::max(0.0, margin_minutes) * 60 : 0.0;
  return later > margin_seconds;
}

Engine::Candidate Engine::DecisionRules::Decide(const fs::Entry& source,
                                                const fs::Entry* target) const {
  const bool exists = target && target->kind == fs::Kind::kFile;
  if (!exists) return transfer_missing ? Candidate::kMissing : Candidate::kNone;
  if (transfer_newer && IsNewer(source.size, source.mtime, target->size, target->mtime)) {
    return Candidate::kNewer;
  }
  return Candidate::kNone;
}

Engine::DecisionRules Engine::Rules() const {
  return {state_.options.TransferMissingFiles, state_.options.TransferNewerFiles,
          state_.options.IgnoreHourShift, state_.options.NewerMarginMinutes,
          std::max(source_root_.medium().date_step, target_root_.medium().date_step)};
}

std::string Engine::PendingText(Candidate candidate, const std::string& s, const std::string& t) {
  return (candidate == Candidate::kMissing ? "COPY FILE " : "TRANSFER NEWER FILE ") + s + " TO " +
         t;
}

std::optional<fs::Entry> Engine::StillNewer(const std::string& relative) const {
  // The listing may be a while old by now: the decision is made again on what is there, and the
  // copy is then made only over the target as looked at here.
  const fs::Entry from = FileDetails(source_root_, relative);
  fs::Entry to = FileDetails(target_root_, relative);
  if (FindCandidate(from, &to) != Candidate::kNewer) return std::nullopt;
  return to;
}

void Engine::AdvanceProgress() {
  if (state_.ProgressValue == state_.ProgressMax) {
    ++state_.ProgressMax;
    window_.SetProgressMax(state_.ProgressMax);
  }
  ++state_.ProgressValue;
  window_.SetProgressValue(state_.ProgressValue);
}

std::optional<fs::Identity> Engine::Copy(const std::string& relative, const std::string& name,
                                         fs::CopyMode mode, const std::optional<fs::Entry>& seen,
                                         CopyBatch& batch) {
  const auto keep_responsive = [this] { window_.WaitingYield(); };
  const auto stopped = [this] { return state_.StopRequested; };
  // The copy made now, as if made alone: a failure may be for the room that copies staged
  // ahead hold, so they are let go and it is made once more before the failure counts.
  const auto make_now = [&]() -> std::optional<fs::StagedCopy> {
    for (bool again = false;; again = true) {
      try {
        return fs::StageCopy(source_root_, relative, target_root_, relative, mode, seen, [&] {
          keep_responsive();
          return !stopped();
        });
      } catch (const fs::CopyStopped&) {
        return std::nullopt;
      } catch (const FsError&) {
        if (again || !stager_.HasWorkers()) throw;
        batch.DropAll();
        ForgetAhead();
        stager_.Settle();
      }
    }
  };

  fs::StagedCopy staged;
  bool source_checked = false;  // by Fits, just before the commit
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
    // Staged over a target other than the one the decision saw, or from a source changed since:
    // made again, over the target as seen or not at all.
    if (!staged.empty()) {
      source_checked = staged.Fits(seen);
      if (!source_checked) staged = fs::StagedCopy();
    }
  }
  if (staged.empty()) {
    std::optional<fs::StagedCopy> made = make_now();
    if (!made) return std::nullopt;  // a STOP came in while it was made
    staged = std::move(*made);
    ++copies_made_by_walk_;
  }
  const fs::Identity into = fs::CommitCopy(staged, source_checked);
  stager_.Dispose(std::move(staged));
  return into;
}

void Engine::CompareFiles(const std::string& folder) { CompareFiles(folder, nullptr); }

void Engine::CompareFiles(const std::string& folder, const fs::Identity* identity) {
  const std::string folder_relative = RelativePart(folder, state_.SourceRoot.size());
  // In the second direction of a pair, a folder whose findings the first direction left needs
  // only its names, read alone ahead of the walk.
  const OppositeFindings::Folder* findings =
      fresh_looks_ ? nullptr : FindingsFor(identity, folder_relative);
  std::shared_ptr<const FolderView> source;
  try {
    if (findings != nullptr) {
      source = lister_.List(source_root_, folder_relative, false);
      // Not the folder whose names the findings are of (changed from outside meanwhile).
      if (source->names != findings->names || !(source->listing.identity == findings->folder)) {
        findings = nullptr;
      }
    }
    if (findings == nullptr) source = SourceListing(folder_relative);
  } catch (const FsError& e) {
    const std::string text = "Folder " + folder + " Not Found, Quitting Program.";
    Log(text + " (" + e.reason() + ")");
    window_.Message(text, Buttons::kOk, MessageIcon::kNone, e.what());
    EndProgramNow();
  }

  Answer last = Answer::kOk;  // the answer to the last question of this call
  // Every file's target lies in the folder at the same place on the target side.
  TargetFolder target_folder;
  target_folder.relative = folder_relative;
  target_folder.source = source;
  target_folder.findings = findings;
  if (findings == nullptr) {
    AdoptTarget(target_folder, *source);
    if (target_folder.matched) NoteFindings(*source, folder_relative);
  } else {
    ++folders_by_findings_;
  }
  struct HandOver {
    Engine& engine;
    TargetFolder& target;
    ~HandOver() { engine.file_pass_target_ = std::move(target); }
  } hand_over{*this, target_folder};
  // An update's copies, staged ahead while the walk goes from file to file.
  const std::unique_ptr<CopyBatch> batch =
      state_.PreScanning ? nullptr : TakeCopyBatch(folder, folder_relative, *source, target_folder);

  // The paths of the folder's files: what comes before each file's name, made once (the target
  // root loses its trailing separator at the first file, as each file's path is formed).
  std::string source_prefix;
  std::string relative_prefix;
  std::string target_prefix;
  const std::vector<fs::Entry>& files = source->listing.files;
  for (size_t index = 0; index < files.size(); ++index) {
    const fs::Entry& file = files[index];
    if (state_.StopRequested) return;
    window_.Yield();
    if (state_.StopRequested) return;

    if (index == 0) {
      source_prefix = SourcePath(folder, "");
      relative_prefix = RelativePart(source_prefix, state_.SourceRoot.size());
      TrimTrailingSeparator(state_.TargetRoot);
      target_prefix = state_.TargetRoot + relative_prefix;
      label_.assign(source_prefix);
    }

    bool exists = false;
    Candidate candidate = Candidate::kNone;
    const fs::Entry* target = nullptr;
    if (findings != nullptr) {
      const OppositeFindings::Item* item = settled_->Find(*findings, file.name, false);
      exists = item == nullptr || item->finding != OppositeFindings::Finding::kMissingFile;
      if (item == nullptr) {
        candidate = Candidate::kNone;
      } else if (item->finding == OppositeFindings::Finding::kNewerFile) {
        candidate = Candidate::kNewer;
      } else if (state_.options.TransferMissingFiles) {
        candidate = Candidate::kMissing;
      }
    } else {
      target = TargetItem(target_folder, file.name,
                          target_folder.matched ? &target_folder.matched->files[index] : nullptr);
      exists = target != nullptr && target->kind == fs::Kind::kFile;
      candidate = FindCandidate(file, target);
    }

    if (!state_.PreScanning) AdvanceProgress();
    // The folder's path stays at the head of the label from file to file.
    label_.resize(source_prefix.size());
    label_.append(file.name).append(" <=> ").append(target_prefix).append(file.name);
    SetLabel2(label_);
    // The newer-file test shows the two paths again (its sizes and dates are those listed).
    if (state_.options.TransferNewerFiles && exists) SetLabel2(label_);
    if (candidate == Candidate::kNone) continue;

    const std::string s = source_prefix + file.name;
    const std::string r = relative_prefix + file.name;
    const std::string t = target_prefix + file.name;
    const std::string pending = PendingText(candidate, s, t);
    const bool missing = candidate == Candidate::kMissing;
    // The copy guard is on from the candidate on: every step that can fail comes after it.
    try {
      if (state_.PreScanning) {
        if (NotSkipped(pending)) {
          Insert(ListId::kList2, pending);
          if (!PreScanLimitCheck(missing ? kTooManyToUpdate : kTooManyNewer)) return;
        }
        continue;
      }
      if (!NotSkipped(pending)) {
        Insert(
            ListId::kList1,
            (missing ? "SKIPPED: TRANSFERRED " : "SKIPPED: TRANSFER NEWER FILE ") + s + " TO " + t);
        Log((missing ? "SKIPPED: TRANSFERRED: " : "SKIPPED: TRANSFER NEWER FILE: ") + s + " TO " +
            t);
        if (!ListFullCheck(kListClearedOneSpace, last)) return;
        continue;
      }
      std::optional<fs::Entry> seen;  // nothing: a missing file
      if (!missing) {
        seen = StillNewer(r);
        if (!seen) continue;  // no longer newer
        // The walk of the opposite direction must not copy the file straight back.
        state_.Skips.Add("TRANSFER NEWER FILE " + t + " TO " + s);
      }
      const std::optional<fs::Identity> into =
          Copy(r, file.name, missing ? fs::CopyMode::kNew : fs::CopyMode::kReplace, seen, *batch);
      if (!into) return;  // stopped while it waited for the copy
      NoteOwnWrite(target_folder, *into);
      Insert(ListId::kList1,
             (missing ? "TRANSFERRED " : "TRANSFERRED NEWER FILE ") + s + " TO " + t);
      Log((missing ? "TRANSFERRED: " : "TRANSFERRED NEWER FILE: ") + s + " TO " + t);
      if (!ListFullCheck(kListClearedOneSpace, last)) return;
    } catch (const FsError& e) {
      // A pre-scan passes over the file whose details could not be read.
      if (state_.PreScanning) continue;
      last = Ask("Can't Copy " + s + " TO " + t + " Click OK to continue with next file.",
                 Buttons::kOkCancel, e.what());
      Insert(ListId::kList1, "TRANSFER FAILED: " + s + " to " + t);
      Log("TRANSFER FAILED: " + s + " TO " + t);
      if (!ListFullCheck(kListClearedOneSpace, last)) return;
      if (last == Answer::kCancel) {
        state_.StopRequested = true;
        return;
      }
    }
  }
}

}  // namespace kestrand
