// The pair walks: every folder pair of comp.dat in both directions, with the file counts that
// size the progress bar.
#include "kestrand/engine/engine.h"
#include "kestrand/engine/path_rules.h"
#include "platform/fs_error.h"

namespace kestrand {

bool Engine::OpenPairList() {
  try {
    comp_dat_ = RecordFile::Open(DataPath("comp.dat"));
    return true;
  } catch (const FsError& e) {
    const std::string text = "The folder pair list " + DataPath("comp.dat") + " cannot be read.";
    Log(text + " (" + e.reason() + ")");
    window_.Message(text, Buttons::kOk, MessageIcon::kCritical, e.what());
    return false;
  }
}

bool Engine::ReadPair(uint32_t n) {
  std::string text;
  std::string detail;
  try {
    state_.SourceRoot = comp_dat_.Read(n);
    state_.TargetRoot = comp_dat_.Read(n + 1);
    return !state_.SourceRoot.empty() && !state_.TargetRoot.empty();
  } catch (const DamagedRecordError& e) {
    text = "The folder pair list " + e.path() + " is damaged at record " +
           std::to_string(e.record()) + ", so the pairs from there on are not compared.";
  } catch (const FsError& e) {
    text = "The folder pair list " + comp_dat_.path() + " cannot be read, so the pairs from " +
           "record " + std::to_string(n) + " on are not compared.";
    detail = e.what();
  }
  if (!damaged_list_reported_) {
    damaged_list_reported_ = true;
    Log(text);
    window_.Message(text, Buttons::kOk, MessageIcon::kCritical, detail);
  }
  return false;
}

bool Engine::OpenRoots() {
  // Resolved once, here: a root that later stops being this folder stops the run.
  source_root_ = fs::Root::Open(state_.SourceRoot);
  target_root_ = fs::Root::Open(state_.TargetRoot);
  for (const fs::Root* root : {&source_root_, &target_root_}) {
    if (!root->refused()) continue;
    const std::string text = "The folder " + root->path() + " is not compared, so the pair " +
                             state_.SourceRoot + " and " + state_.TargetRoot + " is passed over.";
    Log(text + " (" + root->refusal() + ")");
    window_.Message(text, Buttons::kOk, MessageIcon::kCritical, root->refusal());
    return false;
  }
  return true;
}

void Engine::RootGone(const fs::RootChanged& gone) {
  const std::string text = "The folder " + gone.path() +
                           " is no longer the folder that was compared (it was unmounted, "
                           "removed or replaced), so the run stops.";
  Log(text);
  window_.Message(text, Buttons::kOk, MessageIcon::kCritical);
  state_.StopRequested = true;
}

bool Engine::WalkDirection(bool first) {
  bounds_.Begin(source_root_, target_root_);
  file_pass_target_ = {};
  const std::string root = state_.SourceRoot;
  // The first direction notes what it finds out for the second, which goes by it where the run
  // has written into neither folder since.
  first_direction_ = first;
  if (first) {
    findings_.Clear();
    settled_ = nullptr;
  } else {
    settled_ = findings_.Settle(writes_);
  }
  if (!fresh_looks_) {
    Lister::Tree tree{source_root_, target_root_};
    // The workers decide each file as the walk will, so that the look-ahead passes over a
    // folder with nothing to copy without deciding its files once more.
    tree.wanted = [rules = Rules()](const fs::Entry& file, const fs::Entry* target) {
      return rules.Decide(file, target) != Candidate::kNone;
    };
    // And what the first direction notes for the second in the other side's files.
    if (first) {
      tree.wanted_there = [rules = Rules()](const fs::Entry& file, const fs::Entry* here) {
        return OppositeFinding(rules, file, here).has_value();
      };
    }
    if (!first) {
      tree.alone = [settled = settled_](const fs::Identity& folder, const std::string& relative) {
        return settled->Find(folder, PathHash(relative)) != nullptr;
      };
    }
    lister_.Plan({tree}, true);
  }
  const fs::Identity root_identity = source_root_.identity();
  try {
    try {
      CompareFiles(root, source_root_.IsOpen() ? &root_identity : nullptr);
    } catch (const FsError& e) {
      AccessFailure(root, e);
    }
    if (state_.StopRequested) return false;
    window_.Yield();
    if (state_.StopRequested) return false;
    try {
      CompareFolders(root);
    } catch (const FsError& e) {
      AccessFailure(root, e);
    }
  } catch (const fs::RootChanged& gone) {
    RootGone(gone);
  }
  // What was staged ahead for this direction and not taken is dropped.
  ForgetAhead();
  if (!first) {
    settled_ = nullptr;
    findings_.Clear();
  }
  if (state_.StopRequested) return false;
  window_.Yield();
  return !state_.StopRequested;
}

void Engine::ScanPairs() {
  state_.FileCount = 0;
  window_.SetCaption(Control::kLabel2, "Searching for files.....");
  window_.Repaint(Control::kLabel2);
  bool stopped = !OpenPairList();
  state_.PreScanning = true;
  for (uint32_t n = 1; !stopped; n += 2) {
    if (comp_dat_.AtEnd() || !ReadPair(n)) {
      comp_dat_.Close();
      state_.PreScanning = false;
      SetCommand1("Update Now");
      return;
    }
    if (!OpenRoots()) continue;
    if (!fresh_looks_) lister_.Plan({{source_root_, {}}, {target_root_, {}}}, false);
    CountFiles(state_.SourceRoot);
    window_.Yield();
    CountFiles(state_.TargetRoot);
    if (state_.FileCount > 0) {
      state_.ProgressMax = state_.FileCount + 1;
      window_.SetProgressMax(state_.ProgressMax);
    }
    if (!WalkDirection(true)) break;
    std::swap(state_.SourceRoot, state_.TargetRoot);
    std::swap(source_root_, target_root_);
    MendSourceRoot(state_.SourceRoot);
    if (!WalkDirection(false)) break;
  }
  if (stopped) state_.StopRequested = true;
  SetCommand1("Pre-Scan");
  window_.SetVisible(Control::kCommand5, false);
  window_.SetVisible(Control::kCommand6, false);
  if (stopped) ReturnToIdle();
}

void Engine::CountFiles(const std::string& folder) {
  const bool source = folder == state_.SourceRoot;
  const fs::Root& root = source ? source_root_ : target_root_;
  WalkBounds bounds;
  bounds.Begin(root, source ? target_root_ : source_root_);
  CountFilesIn(root, folder, bounds);
}

void Engine::CountFilesIn(const fs::Root& root, const std::string& folder, WalkBounds& bounds) {
  std::shared_ptr<const FolderView> view;
  try {
    const std::string relative = RelativePart(folder, root.path().size());
    view =
        fresh_looks_ ? lister_.ReadNow(root, relative, false) : lister_.List(root, relative, false);
  } catch (const FsError& e) {
    window_.Message("Can not access " + folder + " You do not have the permissions.", Buttons::kOk,
                    MessageIcon::kInformation, e.what());
    return;
  }
  const fs::Listing& listing = view->listing;
  for (const fs::Entry& sub : listing.folders) {
    window_.Yield();
    // A stopped run has nothing left to count for.
    if (state_.StopRequested) return;
    if (!bounds.Enter(sub)) continue;
    window_.SetCaption(Control::kLabel2, "Searching Folder: " + folder + "...");
    CountFilesIn(root, SourcePath(folder, sub.name), bounds);
    bounds.Leave();
  }
  state_.FileCount += static_cast<int64_t>(listing.files.size());
}

bool Engine::UpdatePairs() {
  // What the run's copies still hold (replaced files, the temporary names of new files put in
  // place as second names) is let go before the run ends, and the program may end with it.
  struct SettleOnExit {
    Stager& stager;
    ~SettleOnExit() { stager.Settle(); }
  } settle{stager_};
  if (!OpenPairList()) {
    state_.StopRequested = true;
    return true;
  }
  for (uint32_t n = 1;; n += 2) {
    if (comp_dat_.AtEnd() || state_.StopRequested) return true;
    // A pair with an empty member ends the walk, as it ends the pre-scan: the update walks
    // exactly the pairs that its pre-scan listed.
    if (!ReadPair(n)) return true;
    if (!OpenRoots()) continue;
    if (!WalkDirection(true)) return !state_.Canceled;
    std::swap(state_.SourceRoot, state_.TargetRoot);
    std::swap(source_root_, target_root_);
    MendSourceRoot(state_.SourceRoot);
    if (!WalkDirection(false)) return !state_.Canceled;
  }
}

}  // namespace kestrand
