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

bool Engine::WalkDirection() {
  bounds_.Begin(state_.SourceRoot, state_.TargetRoot);
  const std::string root = state_.SourceRoot;
  {
    // The passes list every folder below root and its counterpart, which they form from the
    // target root without its trailing separator.
    std::string target_root = state_.TargetRoot;
    TrimTrailingSeparator(target_root);
    std::string counterpart_root =
        ParentOf(target_root + RelativePart(SourcePath(root, "x"), root.size()));
    lister_.Plan({{root, target_root, std::move(counterpart_root)}}, true);
  }
  try {
    CompareFiles(root);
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
    lister_.Plan({{state_.SourceRoot, {}, {}}, {state_.TargetRoot, {}, {}}}, false);
    CountFiles(state_.SourceRoot);
    window_.Yield();
    CountFiles(state_.TargetRoot);
    if (state_.FileCount > 0) {
      state_.ProgressMax = state_.FileCount + 1;
      window_.SetProgressMax(state_.ProgressMax);
    }
    if (!WalkDirection()) break;
    std::swap(state_.SourceRoot, state_.TargetRoot);
    MendSourceRoot(state_.SourceRoot);
    if (!WalkDirection()) break;
  }
  if (stopped) state_.StopRequested = true;
  SetCommand1("Pre-Scan");
  window_.SetVisible(Control::kCommand5, false);
  window_.SetVisible(Control::kCommand6, false);
  if (stopped) ReturnToIdle();
}

void Engine::CountFiles(const std::string& folder) {
  WalkBounds bounds;
  bounds.Begin(folder, folder == state_.SourceRoot ? state_.TargetRoot : state_.SourceRoot);
  CountFilesIn(folder, bounds);
}

void Engine::CountFilesIn(const std::string& folder, WalkBounds& bounds) {
  std::shared_ptr<const FolderView> view;
  try {
    view = lister_.List(folder, false);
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
    const std::string path = SourcePath(folder, sub.name);
    if (!bounds.Enter(sub, path)) continue;
    window_.SetCaption(Control::kLabel2, "Searching Folder: " + folder + "...");
    CountFilesIn(path, bounds);
    bounds.Leave();
  }
  state_.FileCount += static_cast<int64_t>(listing.files.size());
}

bool Engine::UpdatePairs() {
  if (!OpenPairList()) {
    state_.StopRequested = true;
    return true;
  }
  for (uint32_t n = 1;; n += 2) {
    if (comp_dat_.AtEnd() || state_.StopRequested) return true;
    // A pair with an empty member ends the walk, as it ends the pre-scan: the update walks
    // exactly the pairs that its pre-scan listed.
    if (!ReadPair(n)) return true;
    if (!WalkDirection()) return !state_.Canceled;
    std::swap(state_.SourceRoot, state_.TargetRoot);
    MendSourceRoot(state_.SourceRoot);
    if (!WalkDirection()) return !state_.Canceled;
  }
}

}  // namespace kestrand
