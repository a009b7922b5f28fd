// Engine: the run control of the main window (start-up, the run button in its three states,
// STOP, Reset, "Always SKIP Checked Files", close) and the comparison engine behind it (the
// pair walks, the folder and file passes, the skip list and the update log).
#pragma once

#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include "common/record_file.h"
#include "kestrand/engine/lister.h"
#include "kestrand/engine/main_window.h"
#include "kestrand/engine/run_state.h"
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
  // listing_workers read folder listings ahead of the walks.
  Engine(MainWindow& window, fs::Folders folders,
         std::function<std::time_t()> now = [] { return std::time(nullptr); },
         unsigned listing_workers = Lister::DefaultWorkers());
  // An engine whose program folder is also its data folder.
  Engine(MainWindow& window, std::string program_folder,
         std::function<std::time_t()> now = [] { return std::time(nullptr); },
         unsigned listing_workers = Lister::DefaultWorkers());
  ~Engine();
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  // Events of Form1 and its buttons.
  void Form1Load();
  void Command1Click();  // the run button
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
  static uint64_t FileSizeOf(const std::string& path);
  static int64_t FileDateOf(const std::string& path);

  RunState& mutable_state() { return state_; }

 private:
  enum class Guard { kAccess, kCopy, kNone };
  enum class Outcome { kGoOn, kEnd };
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
  // One direction of the current pair, with its stop checks; false when it stopped.
  bool WalkDirection();
  void CountFilesIn(const std::string& folder, WalkBounds& bounds);

  // Pass steps.
  Outcome FolderFailure(Guard& guard, const std::string& folder, const std::string& source,
                        const std::string& target, const FsError& error);
  void AccessFailure(const std::string& folder, const FsError& error);
  void Insert(ListId list, std::string text);
  void SetLabel2(std::string text);
  void Log(const std::string& text);
  void AdvanceProgress();
  bool IsNewer(uint64_t source_size, int64_t source_date, uint64_t target_size,
               int64_t target_date) const;
  // Reads both files' details again just before a newer file is copied. Throws FsError.
  bool StillNewer(const std::string& source, const std::string& target) const;
  bool PreScanLimitCheck(const char* question);   // false: end this call
  bool ListFullCheck(const char* question, Answer& last);  // false: StopRequested is set
  Answer Ask(const std::string& text, Buttons buttons, const std::string& detail = {});
  // The listing of the folder that holds a pass's target subfolders, once read.
  struct TargetParent {
    std::string path;
    std::shared_ptr<const FolderView> view;  // null: it could not be read
    bool read = false;
  };
  bool TargetFolderExists(const std::string& target, TargetParent& parent);
  void ReportLogFailure(const std::string& file, const std::string& reason);

  MainWindow& window_;
  fs::Folders folders_;
  std::function<std::time_t()> now_;
  RunState state_;
  RecordFile comp_dat_;
  UpdateLog log_;
  Lister lister_;
  WalkBounds bounds_;
  bool prescan_limit_accepted_ = false;  // Yes to the limit question, in this pre-scan
  bool damaged_list_reported_ = false;
  int running_ = 0;  // runs in progress (a STOP click runs inside one)
};

}  // namespace kestrand
