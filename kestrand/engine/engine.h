// Engine: the run control of the main window (start-up, the run button in its three states,
// STOP, Reset, "Always SKIP Checked Files", close) and the comparison engine behind it (the
// pair walks, the folder and file passes, the skip list and the update log).
#pragma once

#include <ctime>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "common/record_file.h"
#include "kestrand/engine/lister.h"
#include "kestrand/engine/main_window.h"
#include "kestrand/engine/opposite_findings.h"
#include "kestrand/engine/run_state.h"
#include "kestrand/engine/stager.h"
#include "kestrand/engine/update_log.h"
#include "kestrand/engine/walk_bounds.h"
#include "platform/data_folder.h"
#include "platform/fs.h"

namespace kestrand {

class FsError;

// Thrown by the engine after MainWindow::EndProgram returns (only a test's window returns), so
// that the walk unwinds instead of going on.
struct ProgramEnded {};

class Engine {
 public:
  // window must outlive the engine. The data files are read and written in folders.data, the
  // read-me is taken from folders.program. now gives the local clock (tests replace it);
  // listing_workers read folder listings ahead of the walks; staging_workers write the content
  // of an update's copies ahead of it.
  Engine(
      MainWindow& window, fs::Folders folders,
      std::function<std::time_t()> now = [] { return std::time(nullptr); },
      unsigned listing_workers = Lister::DefaultWorkers(),
      unsigned staging_workers = Stager::DefaultWorkers());
  // An engine whose program folder is also its data folder.
  Engine(
      MainWindow& window, std::string program_folder,
      std::function<std::time_t()> now = [] { return std::time(nullptr); },
      unsigned listing_workers = Lister::DefaultWorkers(),
      unsigned staging_workers = Stager::DefaultWorkers());
  ~Engine();
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  // Events of Form1 and its buttons.
  void Form1Load();
  void Command1Click();  // the run button, acting on the caption it shows now
  // The click of a press that began while the run button read pressed_caption: a click acts on
  // the caption that was pressed. When the caption changed in between, only a STOP pressed in
  // the last moments of a pre-scan still has something to act on (it throws the listed actions
  // away, as during the pre-scan); any other such click does nothing.
  void Command1Click(const std::string& pressed_caption);
  void Command5Click();  // "Reset"
  void Command6Click();  // "Always SKIP Checked Files"
  void Form1Unload();    // the window is closed: ends the program at once

  const RunState& state() const { return state_; }
  const std::string& program_folder() const { return folders_.program; }
  const std::string& data_folder() const { return folders_.data; }

  // The walks, passes and skip-list steps, public so that tests can drive one of them alone.
  void ScanPairs();
  void CountFiles(const std::string& folder);
  // Returns false for a canceled return (a STOP click has already run the finishing steps).
  bool UpdatePairs();
  void CompareFolders(const std::string& folder);
  void CompareFiles(const std::string& folder);
  bool NotSkipped(std::string_view text) const { return state_.Skips.NotSkipped(text); }
  void BuildSkipList();
  void LoadSkipFile();

  RunState& mutable_state() { return state_; }

  // For tests: with fresh_looks every decision asks the file system (a listing at the start of
  // each pass, every target looked at on its own), keeping no listing and reading none ahead.
  void SetFreshLooks(bool fresh_looks) { fresh_looks_ = fresh_looks; }
  // For tests: the read-ahead and the staging, with what their workers did, and the copies that
  // the walk made itself (none staged for it, or the staged one no longer fitting).
  const Lister& lister() const { return lister_; }
  Stager& stager() { return stager_; }
  uint64_t copies_made_by_walk() const { return copies_made_by_walk_; }
  // For tests: the folders whose file pass the second direction of a pair made by the first
  // direction's findings (their names read alone, their counterparts not read again).
  uint64_t folders_by_findings() const { return folders_by_findings_; }

 private:
  enum class Guard { kAccess, kCopy, kNone };
  enum class Outcome { kGoOn, kEnd };
  // What the file pass finds for a file: nothing, a missing file or a newer file.
  enum class Candidate { kNone, kMissing, kNewer };
  class Running;

  // Run control steps.
  void PreScanBranch();
  void UpdateBranch();
  void FinishingSteps();
  void ReturnToIdle();
  void SetCommand1(const char* caption);
  // Finishing steps 9 and 10: the idle buttons back, the run's controls away.
  void ShowIdleControls();
  void CloseAllFiles() noexcept;
  [[noreturn]] void EndProgramNow();
  // The path of a data file or folder (comp.dat, options.dat, skip.dat, LOG) in the data folder.
  std::string DataPath(const char* name) const;

  // Pair walk steps. ReadPair reads records n and n + 1 into the roots; false ends the walk.
  bool OpenPairList();
  bool ReadPair(uint32_t n);
  // Opens the two roots of the pair just read; false (said) when the pair is not compared.
  bool OpenRoots();
  // One direction of the current pair (the first or the second), with its stop checks; false
  // when it stopped.
  bool WalkDirection(bool first);
  void CountFilesIn(const fs::Root& root, const std::string& folder, WalkBounds& bounds);

  // Pass steps.
  Outcome FolderFailure(Guard& guard, const std::string& folder, const std::string& source,
                        const std::string& target, const FsError& error);
  void AccessFailure(const std::string& folder, const FsError& error);
  void Insert(ListId list, std::string text);
  void SetLabel2(const std::string& text);
  void Log(const std::string& text);
  void AdvanceProgress();
  // What the decision for a file goes by: the options and the coarser date step of the
  // direction's two roots. A copy, so that a listing worker can decide with it too.
  struct DecisionRules {
    bool transfer_missing = false;
    bool transfer_newer = false;
    bool ignore_hour_shift = false;
    double margin_minutes = 0;
    int64_t date_step = 1;
    // The candidate for the source file over the item seen at its target (nothing: none there).
    Candidate Decide(const fs::Entry& source, const fs::Entry* target) const;
    bool IsNewer(uint64_t source_size, int64_t source_date, uint64_t target_size,
                 int64_t target_date) const;
  };
  DecisionRules Rules() const;
  // The candidate for the source file over the item seen at its target (nothing: none there),
  // under the options. The walk, its look-ahead and the listing workers all decide here.
  Candidate FindCandidate(const fs::Entry& source, const fs::Entry* target) const {
    return Rules().Decide(source, target);
  }
  // The pending action text of a candidate from s to t.
  static std::string PendingText(Candidate candidate, const std::string& s, const std::string& t);
  // The details of the file at relative below root, looked at now. Throws FsError when there
  // is no file (or link) there.
  fs::Entry FileDetails(const fs::Root& root, const std::string& relative) const;
  uint64_t FileSizeOf(const fs::Root& root, const std::string& relative) const;
  int64_t FileDateOf(const fs::Root& root, const std::string& relative) const;
  // Looks at both files again just before a newer file is copied: the target as it is now when
  // the source is still newer, else nothing. Throws FsError.
  std::optional<fs::Entry> StillNewer(const std::string& relative) const;
  bool PreScanLimitCheck(const char* question);  // false: end this call
  // When List1 is full: asks question, and clears List1 on a Yes; an automatic run clears it
  // without asking (last is then left as it was). false: StopRequested is set.
  bool ListFullCheck(const char* question, Answer& last);
  Answer Ask(const std::string& text, Buttons buttons, const std::string& detail = {});

  // The file pass on the folder with this identity (null: not known).
  void CompareFiles(const std::string& folder, const fs::Identity* identity);

  // The listing of the source folder at relative for a pass, up to date with the run's own
  // writes. Throws FsError.
  std::shared_ptr<const FolderView> SourceListing(const std::string& relative);
  // A target folder as a pass consults it: its listing, read once and read again only when a
  // write of the run other than the pass's own may have changed it; or what the first direction
  // found out about it (findings).
  struct TargetFolder {
    std::string relative;
    bool read = false;
    std::shared_ptr<const FolderView> view;  // null: it could not be read; items are looked at
    uint64_t valid_as_of = 0;  // the view holds every write into it counted up to this stamp
    uint64_t checked = 0;      // the OwnWrites stamp when the view was last found current
    // The match of the source's listing with view, while view is the one matched.
    std::shared_ptr<const MatchedFolders> matched;
    fs::Entry looked;  // an item looked at on its own
    // The source listing that the pass used, and the first direction's findings it went by.
    std::shared_ptr<const FolderView> source;
    const OppositeFindings::Folder* findings = nullptr;
  };
  // Makes view, read with the source's listing and matched with it, the pass's target folder.
  void AdoptTarget(TargetFolder& target, const FolderView& source);
  // The item called name in the folder target as the walk must see it now; null when there is
  // none. matched, when given, is what the match of the source's listing found there, used
  // while the target's view is the one matched.
  const fs::Entry* TargetItem(TargetFolder& target, std::string_view name,
                              const fs::Entry* const* matched = nullptr);
  // The first direction's findings for the folder with this identity at relative, when the
  // second direction may go by them (else null).
  const OppositeFindings::Folder* FindingsFor(const fs::Identity* identity,
                                              const std::string& relative) const;
  // Notes what the first direction found out, in the folder pair at relative just read and
  // matched, for the second.
  void NoteFindings(const FolderView& source, const std::string& relative);
  // What the first direction notes for the second of a file there (the other side) with the
  // item of its name here (null: none): nothing, a missing file or a newer file.
  static std::optional<OppositeFindings::Finding> OppositeFinding(const DecisionRules& rules,
                                                                  const fs::Entry& there,
                                                                  const fs::Entry* here);
  // Counts a write just made into the folder with identity folder; target is the pass's view
  // of it, which stays valid for what the pass did itself.
  void NoteOwnWrite(TargetFolder& target, const fs::Identity& folder);
  // The target folder at relative, taken over from the file pass that ran on it just before.
  TargetFolder TakeTargetFolder(const std::string& relative);

  // Expects, in batch, the copies that the file pass on folder will make, as the pass would
  // decide them now; target gives the item at a relative path on the target side.
  // What the file pass will decide for a file of source, as the look-ahead sees it now: the
  // candidate, the target item it decides over (null: none) and the size to copy.
  struct Expectation {
    Candidate candidate = Candidate::kNone;
    const fs::Entry* target = nullptr;
    uint64_t size = 0;
  };
  // decide gives the expectation for each source file (by its index in the listing).
  void ExpectCopies(const std::string& folder, const FolderView& source,
                    const std::function<Expectation(size_t index, const fs::Entry& file)>& decide,
                    CopyBatch& batch);
  // The expectation for the file at index of its folder's listing: by the first direction's
  // findings for the folder (when given), else by the match of the listing with its
  // counterpart (when given), else by target.
  Expectation Expect(size_t index, const fs::Entry& file, const MatchedFolders* matched,
                     const OppositeFindings::Folder* findings,
                     const std::function<const fs::Entry*()>& target);
  // The batch of the file pass on folder (at relative): the one expected when the walk looked
  // ahead to it, else one made now; the batches of the folders the walk has passed are dropped.
  std::unique_ptr<CopyBatch> TakeCopyBatch(const std::string& folder, const std::string& relative,
                                           const FolderView& source, TargetFolder& target);
  // Looks ahead to the folders read ahead and queues their copies while the stager has room.
  void LookAhead();
  // Forgets the folders looked ahead to and drops their expected copies.
  void ForgetAhead();
  // Copies the file at relative (a copy guard step) over the target as the decision saw it (seen;
  // nothing for a missing file): the staged copy when there is one that was staged over that
  // target from the source as it is, else one made now. A target no longer as seen fails the
  // copy. Returns the identity of the target's folder, or nothing when a STOP came in while it
  // waited. Throws FsError.
  std::optional<fs::Identity> Copy(const std::string& relative, const std::string& name,
                                   fs::CopyMode mode, const std::optional<fs::Entry>& seen,
                                   CopyBatch& copies);
  // A root that is no longer the folder it was: said, logged, and the run stops.
  void RootGone(const fs::RootChanged& gone);
  void ReportLogFailure(LogFailure when, const std::string& file, const std::string& reason);

  MainWindow& window_;
  fs::Folders folders_;
  std::function<std::time_t()> now_;
  RunState state_;
  RecordFile comp_dat_;
  UpdateLog log_;
  // The roots of the current direction, opened when the pair's walk began.
  fs::Root source_root_;
  fs::Root target_root_;
  OwnWrites writes_;
  Lister lister_;
  Stager stager_;
  WalkBounds bounds_;
  TargetFolder file_pass_target_;  // what the last file pass knew of its target folder
  // The copies expected of the folders ahead of the walk, in the walk's order, found by their
  // relative paths. The leading ahead_staged_ of them have every copy staged: the look-ahead
  // goes on from there, rather than through all of them at every step of the walk.
  struct AheadFolder {
    std::string relative;
    std::unique_ptr<CopyBatch> batch;  // null: looked ahead to, nothing to copy
  };
  std::deque<AheadFolder> ahead_;
  std::unordered_set<std::string_view> ahead_names_;  // views of ahead_'s relative paths
  size_t ahead_staged_ = 0;
  bool fresh_looks_ = false;
  uint64_t copies_made_by_walk_ = 0;
  uint64_t folders_by_findings_ = 0;
  // What the first direction of the pair found out for the second, and, in the second, the
  // findings it goes by (null in the first).
  OppositeFindings findings_;
  std::shared_ptr<const OppositeFindings::Settled> settled_;
  bool first_direction_ = false;
  std::string label_;                    // Label2's text, built in place for each file
  bool prescan_limit_accepted_ = false;  // Yes to the limit question, in this pre-scan
  bool automatic_run_ = false;           // the update that start-up runs when AutoRun is on
  bool damaged_list_reported_ = false;
  int running_ = 0;  // runs in progress (a STOP click runs inside one)
};

}  // namespace kestrand
