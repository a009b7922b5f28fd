// The file pass: files missing on the target side or newer on the source side are listed
// (pre-scan) or copied (update).
#include <algorithm>
#include <cerrno>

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
  // Equal sizes need a source later by more than the margin; a negative margin counts as
  // none, so an older file of the same size never replaces a newer one.
  const double margin_seconds =
      source_size == target_size ? std::max(0.0, state_.options.NewerMarginMinutes) * 60 : 0.0;
  return static_cast<double>(source_date) - static_cast<double>(target_date) > margin_seconds;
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
          NoteOwnWrite(target_folder,
                       fs::CopyFile(source_root_, r, target_root_, r, fs::CopyMode::kNew));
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
            NoteOwnWrite(target_folder, fs::CopyFile(source_root_, r, target_root_, r));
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
