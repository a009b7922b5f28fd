// The file pass: files missing on the target side or newer on the source side are listed
// (pre-scan) or copied (update).
#include <algorithm>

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

uint64_t Engine::FileSizeOf(const std::string& path) { return fs::GetFileInfo(path).size; }

int64_t Engine::FileDateOf(const std::string& path) { return fs::GetFileInfo(path).mtime; }

bool Engine::IsNewer(uint64_t source_size, int64_t source_date, uint64_t target_size,
                     int64_t target_date) const {
  // Equal sizes need a source later by more than the margin; a negative margin counts as
  // none, so an older file of the same size never replaces a newer one.
  const double margin_seconds =
      source_size == target_size ? std::max(0.0, state_.options.NewerMarginMinutes) * 60 : 0.0;
  return static_cast<double>(source_date) - static_cast<double>(target_date) > margin_seconds;
}

bool Engine::StillNewer(const std::string& source, const std::string& target) const {
  // The listing may be a while old by now: a target changed since is never overwritten.
  const fs::FileInfo from = fs::GetFileInfo(source);
  const fs::FileInfo to = fs::GetFileInfo(target);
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

void Engine::CompareFiles(const std::string& folder) {
  std::shared_ptr<const FolderView> source;
  try {
    source = lister_.List(folder);
  } catch (const FsError& e) {
    const std::string text = "Folder " + folder + " Not Found, Quitting Program.";
    Log(text + " (" + e.reason() + ")");
    window_.Message(text, Buttons::kOk, MessageIcon::kNone, e.what());
    EndProgramNow();
  }

  bool copy_guard = false;
  Answer last = Answer::kOk;  // the answer to the last question of this call
  std::string target_folder;
  std::shared_ptr<const FolderView> target_view;
  bool target_listed = false;

  for (const fs::Entry& file : source->listing.files) {
    if (state_.StopRequested) return;
    window_.Yield();
    if (state_.StopRequested) return;

    const std::string s = SourcePath(folder, file.name);
    const std::string r = RelativePart(s, state_.SourceRoot.size());
    TrimTrailingSeparator(state_.TargetRoot);
    const std::string t = state_.TargetRoot + r;

    // Whether a file is at t, from one listing of its folder; a folder that cannot be listed
    // is asked file by file.
    const std::string parent = ParentOf(t);
    if (!target_listed || parent != target_folder) {
      target_folder = parent;
      target_view = parent.empty() ? nullptr : lister_.TryList(parent);
      target_listed = true;
      if (target_view && !state_.PreScanning) {
        for (const std::string& name : target_view->listing.stale_temporaries) {
          fs::RemoveStaleTemporary(parent, name);
        }
      }
    }
    const fs::Entry* target = nullptr;
    bool exists = false;
    if (target_view) {
      target = target_view->Find(std::string_view(t).substr(t.find_last_of(fs::kSeparator) + 1));
      exists = target != nullptr && target->kind == fs::Kind::kFile;
    } else {
      exists = fs::FileExists(t);
    }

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
          fs::CopyFile(s, t, fs::CopyMode::kNew);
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
        const uint64_t target_size = target ? target->size : FileSizeOf(t);
        const int64_t source_date = file.mtime;
        const int64_t target_date = target ? target->mtime : FileDateOf(t);
        SetLabel2(s + " <=> " + t);
        if (IsNewer(source_size, source_date, target_size, target_date)) {
          const std::string pending = "TRANSFER NEWER FILE " + s + " TO " + t;
          copy_guard = true;
          if (state_.PreScanning) {
            if (NotSkipped(pending)) {
              Insert(ListId::kList2, pending);
              if (!PreScanLimitCheck(kTooManyNewer)) return;
            }
          } else if (NotSkipped(pending) && StillNewer(s, t)) {
            // The walk of the opposite direction must not copy the file straight back.
            state_.Skips.Add("TRANSFER NEWER FILE " + t + " TO " + s);
            fs::CopyFile(s, t);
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
