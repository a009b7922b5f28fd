// The folder pass: subfolders missing on the target side are listed (pre-scan) or created and
// filled (update); subfolders on both sides are descended into.
#include <algorithm>
#include <cstdio>

#include "kestrand/engine/engine.h"
#include "kestrand/engine/pass_texts.h"
#include "kestrand/engine/path_rules.h"
#include "platform/fs_error.h"

namespace kestrand {

void Engine::AccessFailure(const std::string& folder, const FsError& error) {
  const std::string text = "Can not access " + folder + " You do not have the permissions.";
  Log(text + " (" + error.reason() + ")");
  window_.Message(text, Buttons::kOk, MessageIcon::kInformation, error.what());
}

Engine::Outcome Engine::FolderFailure(Guard& guard, const std::string& folder,
                                      const std::string& source, const std::string& target,
                                      const FsError& error) {
  switch (guard) {
    case Guard::kAccess:
      AccessFailure(folder, error);
      return Outcome::kEnd;
    case Guard::kCopy: {
      const Answer answer = Ask("Can't Copy " + source + " TO " + target + " Click OK to continue",
                                Buttons::kOkCancel, error.what());
      // Logged also when the run stops here, as the file pass logs its failures.
      Log("COPY FAILED: " + source + " TO " + target + " (" + error.reason() + ")");
      if (answer == Answer::kCancel) {
        state_.StopRequested = true;
        return Outcome::kEnd;
      }
      Insert(ListId::kList1, "COPY FAILED: " + source + " TO " + target);
      Answer last = answer;
      if (!ListFullCheck(kListClearedOneSpace, last)) return Outcome::kEnd;
      guard = Guard::kNone;
      return Outcome::kGoOn;
    }
    case Guard::kNone:
      break;
  }
  throw error;  // no guard: the failure is the caller's
}

void Engine::CompareFolders(const std::string& folder) {
  Guard guard = Guard::kAccess;
  const std::string folder_relative = RelativePart(folder, state_.SourceRoot.size());
  // The target folder that holds the counterparts of the subfolders, kept for the whole loop,
  // with the source listing that the file pass used: the two passes of a folder share one.
  TargetFolder target_parent = TakeTargetFolder(folder_relative);
  std::shared_ptr<const FolderView> source = target_parent.source;
  const OppositeFindings::Folder* findings = target_parent.findings;
  // The file pass's listing, unless the run has written into the folder since it was read.
  if (source && writes_.ChangedSince(source->listing.identity, source->stamp)) {
    source = nullptr;
    findings = nullptr;
  }
  if (!source) {
    try {
      source = SourceListing(folder_relative);
    } catch (const FsError& e) {
      AccessFailure(folder, e);
      return;
    }
  }
  // The findings hold while nothing but this loop's own new folders has gone into the
  // counterpart folder since the file pass (a write through another way to it, deeper down,
  // makes it be read again).
  uint64_t findings_as_of = writes_.Stamp();
  const std::vector<fs::Entry>& folders = source->listing.folders;
  for (size_t index = 0; index < folders.size(); ++index) {
    const fs::Entry& sub = folders[index];
    if (state_.StopRequested) return;
    window_.Yield();
    if (state_.StopRequested) return;

    if (!bounds_.Enter(sub)) continue;  // on the walk's own path, or the other root: not there
    struct LeaveOnExit {
      WalkBounds& bounds;
      ~LeaveOnExit() { bounds.Leave(); }
    } leave{bounds_};

    const std::string s = SourcePath(folder, sub.name);
    const std::string r = RelativePart(s, state_.SourceRoot.size());
    TrimTrailingSeparator(state_.TargetRoot);
    const std::string t = state_.TargetRoot + r;
    bool exists = false;
    if (findings != nullptr && (writes_.ChangedSince(findings->counterpart, findings_as_of) ||
                                writes_.ChangedSince(findings->folder, findings_as_of))) {
      findings = nullptr;
    }
    if (findings != nullptr) {
      exists = settled_->Find(*findings, sub.name, true) == nullptr;
    } else {
      const bool matched = target_parent.matched && source == target_parent.source;
      const fs::Entry* counterpart = TargetItem(
          target_parent, sub.name, matched ? &target_parent.matched->folders[index] : nullptr);
      exists = counterpart != nullptr && counterpart->kind == fs::Kind::kFolder;
    }
    for (;;) {
      SetLabel2(s + " <=> " + t);
      if (exists) {
        try {
          CompareFiles(s, &sub.identity);
        } catch (const FsError& e) {
          if (FolderFailure(guard, folder, s, t, e) == Outcome::kEnd) return;
        }
        try {
          CompareFolders(s);
        } catch (const FsError& e) {
          if (FolderFailure(guard, folder, s, t, e) == Outcome::kEnd) return;
        }
        break;
      }
      if (!state_.options.TransferMissingFolders) break;
      const std::string pending = "COPY FOLDER " + s + " TO " + t;
      if (state_.PreScanning) {
        if (NotSkipped(pending)) {
          Insert(ListId::kList2, pending);
          if (!PreScanLimitCheck(kTooManyToUpdate)) return;
        }
        break;
      }
      if (NotSkipped(pending)) {
        guard = Guard::kCopy;
        try {
          NoteOwnWrite(target_parent, target_root_.CreateFolder(r));
          findings_as_of = writes_.Stamp();
        } catch (const FsError& e) {
          if (FolderFailure(guard, folder, s, t, e) == Outcome::kEnd) return;
          break;
        }
        Log("Created Folder: " + t);
        std::optional<fs::Entry> made;
        try {
          made = target_root_.Look(r);
        } catch (const FsError&) {
        }
        exists = made && made->kind == fs::Kind::kFolder;
        if (!exists) break;  // gone again at once: nothing to fill
        continue;
      }
      Insert(ListId::kList1, "SKIPPED: COPY FOLDER " + s + " TO " + t);
      Log("SKIPPED: Created Folder: " + t);
      Answer last = Answer::kOk;
      if (!ListFullCheck(kListClearedTwoSpaces, last)) return;
      break;
    }
  }
}

// Helpers shared with the file pass.

void Engine::Insert(ListId list, std::string text) {
  window_.InsertLine(list, std::move(text));
  window_.Repaint(list == ListId::kList1 ? Control::kList1 : Control::kList2);
}

void Engine::SetLabel2(const std::string& text) {
  window_.SetCaption(Control::kLabel2, text);
  window_.Repaint(Control::kLabel2);
}

void Engine::Log(const std::string& text) {
  if (state_.options.KeepLog && !state_.PreScanning) log_.WriteLine(text);
}

Answer Engine::Ask(const std::string& text, Buttons buttons, const std::string& detail) {
  return window_.Message(text, buttons, MessageIcon::kNone, detail);
}

bool Engine::PreScanLimitCheck(const char* question) {
  if (prescan_limit_accepted_ || window_.LineCount(ListId::kList2) <= 32766) return true;
  if (Ask(question, Buttons::kYesNo) != Answer::kYes) EndProgramNow();
  // One question per pre-scan: later lines are listed without asking again.
  prescan_limit_accepted_ = true;
  return false;
}

bool Engine::ListFullCheck(const char* question, Answer& last) {
  if (window_.LineCount(ListId::kList1) <= 32766) return true;
  if (automatic_run_) {
    // Nobody is there to answer: the run goes on as on a Yes. The log keeps every line; the
    // list only shows them.
    window_.ClearList(ListId::kList1);
    return true;
  }
  last = Ask(question, Buttons::kYesNo);
  if (last == Answer::kYes) {
    window_.ClearList(ListId::kList1);
    return true;
  }
  state_.StopRequested = true;
  return false;
}

}  // namespace kestrand
