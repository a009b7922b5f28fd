// The run control: start-up, the run button in its three states, STOP, Reset and close.
#include "kestrand/engine/engine.h"
#include "platform/fs_error.h"

namespace kestrand {
namespace {

// What a run says instead of "up to date" when the options let it look for no difference at all:
// "up to date" would then be false.
constexpr char kNoCopyKind[] =
    "Nothing was looked for, because no kind of copy is turned on. Turn on Transfer Missing "
    "Files, Transfer Missing Folders or Transfer Newer Files in Set Options...";

bool AnyCopyKind(const Options& options) {
  return options.TransferMissingFiles || options.TransferMissingFolders ||
         options.TransferNewerFiles;
}

}  // namespace

// Counts a run in progress for as long as its branch runs.
class Engine::Running {
 public:
  explicit Running(int& depth) : depth_(depth) { ++depth_; }
  ~Running() { --depth_; }
  Running(const Running&) = delete;
  Running& operator=(const Running&) = delete;

 private:
  int& depth_;
};

Engine::Engine(MainWindow& window, fs::Folders folders, std::function<std::time_t()> now,
               unsigned listing_workers, unsigned staging_workers)
    : window_(window),
      folders_(std::move(folders)),
      now_(std::move(now)),
      log_([this](LogFailure when, const std::string& file, const std::string& reason) {
        ReportLogFailure(when, file, reason);
      }),
      lister_(listing_workers, writes_),
      stager_(staging_workers) {}

Engine::Engine(MainWindow& window, std::string program_folder, std::function<std::time_t()> now,
               unsigned listing_workers, unsigned staging_workers)
    : Engine(window, fs::Folders{program_folder, program_folder}, std::move(now), listing_workers,
             staging_workers) {}

Engine::~Engine() = default;

std::string Engine::DataPath(const char* name) const {
  return folders_.data + fs::kSeparator + name;
}

void Engine::Form1Load() {
  // 1. Probe the log folder; the very first start only creates it.
  const std::string log_folder = DataPath("LOG");
  const std::string probe_path = log_folder + fs::kSeparator + "test";
  try {
    RecordFile probe = RecordFile::Open(probe_path);
    probe.Close();
    fs::RemoveFile(probe_path);
  } catch (const FsError& probe_error) {
    if (!fs::FolderExists(log_folder)) {
      try {
        fs::CreateFolder(log_folder);
      } catch (const FsError& e) {
        window_.Message("The log folder " + log_folder + " could not be created.", Buttons::kOk,
                        MessageIcon::kCritical, e.what());
      }
      return;
    }
    window_.Message(
        "The log folder " + log_folder + " cannot be written, so no update log can be kept.",
        Buttons::kOk, MessageIcon::kCritical, probe_error.what());
  }

  // 2. Options, and the read-me once.
  try {
    state_.options = LoadOptions(folders_.data);
    state_.InfoShown = ReadInfoShown(folders_.data);
  } catch (const FsError& e) {
    window_.Message("The options file " + OptionsPath(folders_.data) + " cannot be read.",
                    Buttons::kOk, MessageIcon::kCritical, e.what());
    return;
  }
  // Recorded as shown only when it was: a read-me that nothing could show comes again at the
  // next start.
  if (!state_.InfoShown &&
      window_.OpenReadme(folders_.program + fs::kSeparator + "information.txt")) {
    try {
      WriteInfoShown(folders_.data);
      state_.InfoShown = true;
    } catch (const FsError&) {
      // A data folder that may not be written: the read-me shows again next time.
    }
  }

  // 3. The automatic run.
  if (state_.options.AutoRun) {
    window_.ShowWindow();
    window_.Yield();
    SetCommand1("Update Now");
    {
      struct Automatic {
        bool& on;
        explicit Automatic(bool& flag) : on(flag) { on = true; }
        ~Automatic() { on = false; }
      } automatic(automatic_run_);
      Command1Click();
    }
    if (!state_.StopRequested) EndProgramNow();
  }
}

void Engine::Command1Click() { Command1Click(std::string(state_.Command1Caption)); }

void Engine::Command1Click(const std::string& pressed_caption) {
  if (pressed_caption != state_.Command1Caption &&
      (pressed_caption != "STOP" || state_.Command1Caption != "Update Now")) {
    return;
  }
  // While a run is in progress only its STOP caption does anything: a click in a yield after a
  // STOP must not start a second walk inside the first.
  if (running_ > 0 && state_.Command1Caption != "STOP") return;

  // Prologue.
  CloseAllFiles();
  try {
    state_.options = LoadOptions(folders_.data);
  } catch (const FsError& e) {
    if (pressed_caption != "STOP") {
      window_.Message("The options file " + OptionsPath(folders_.data) + " cannot be read.",
                      Buttons::kOk, MessageIcon::kCritical, e.what());
      return;
    }
  }
  state_.StopRequested = false;
  state_.Canceled = false;
  state_.ProgressValue = 0;
  window_.SetProgressValue(0);
  window_.ClearList(ListId::kList1);
  window_.SetVisible(Control::kCommand2, false);
  window_.SetVisible(Control::kCommand3, false);
  window_.SetVisible(Control::kLabel1, true);
  window_.SetVisible(Control::kLabel2, true);
  for (Control c : {Control::kCommand1, Control::kCommand2, Control::kCommand3, Control::kLabel1,
                    Control::kLabel2}) {
    window_.Repaint(c);
  }
  window_.SetVisible(Control::kCommand4, false);

  if (pressed_caption == "STOP") {
    state_.StopRequested = true;
    FinishingSteps();
  } else if (pressed_caption == "Pre-Scan") {
    PreScanBranch();
  } else if (pressed_caption == "Update Now") {
    UpdateBranch();
  }
}

void Engine::PreScanBranch() {
  Running running(running_);
  for (Control c : {Control::kCommand2, Control::kCommand3, Control::kCommand4}) {
    window_.SetEnabled(c, false);
  }
  SetCommand1("STOP");
  window_.SetVisible(Control::kList2, true);
  window_.SetVisible(Control::kList1, false);
  window_.SetCaption(Control::kLabel3, "Check the actions you DO NOT want to preform");

  state_.Skips.Clear();
  try {
    LoadSkipFile();
  } catch (const FsError& e) {
    window_.Message("The permanent skips in " + DataPath("skip.dat") +
                        " cannot be read, so the pre-scan does not run.",
                    Buttons::kOk, MessageIcon::kCritical, e.what());
    ReturnToIdle();
    return;
  }
  prescan_limit_accepted_ = false;
  damaged_list_reported_ = false;
  // With no kind of copy turned on the passes can list nothing: the walk is not made, and
  // "Working... " does not stand beside what the run says.
  const bool any_kind = AnyCopyKind(state_.options);
  if (any_kind) {
    ScanPairs();
  } else {
    window_.SetVisible(Control::kLabel1, false);
    window_.SetVisible(Control::kLabel2, false);
  }

  if (!state_.StopRequested && window_.LineCount(ListId::kList2) == 0) {
    window_.Message(any_kind ? "Your files are already up to date." : kNoCopyKind, Buttons::kOk,
                    MessageIcon::kInformation);
    SetCommand1("Pre-Scan");
    for (Control c : {Control::kCommand2, Control::kCommand3, Control::kCommand4}) {
      window_.SetEnabled(c, true);
    }
    window_.SetVisible(Control::kCommand5, false);
    window_.SetVisible(Control::kCommand6, false);
    state_.StopRequested = true;
  }
  for (Control c :
       {Control::kCommand1, Control::kCommand2, Control::kCommand3, Control::kCommand4}) {
    window_.SetVisible(c, true);
  }
  if (!state_.StopRequested) {
    window_.SetVisible(Control::kCommand5, true);
    window_.SetVisible(Control::kCommand6, true);
  }
  window_.SetVisible(Control::kLabel1, false);
  window_.SetVisible(Control::kLabel2, false);
}

void Engine::UpdateBranch() {
  Running running(running_);
  window_.SetVisible(Control::kCommand5, false);
  window_.SetVisible(Control::kCommand6, false);
  window_.Repaint(Control::kCommand5);
  window_.Repaint(Control::kCommand6);

  try {
    BuildSkipList();
  } catch (const FsError& e) {
    // The pending actions stay listed, so the update can be tried again.
    window_.Message("The permanent skips in " + DataPath("skip.dat") +
                        " cannot be read, so the update does not run.",
                    Buttons::kOk, MessageIcon::kCritical, e.what());
    for (Control c : {Control::kCommand1, Control::kCommand2, Control::kCommand3,
                      Control::kCommand4, Control::kCommand5, Control::kCommand6}) {
      window_.SetVisible(c, true);
    }
    window_.SetVisible(Control::kLabel1, false);
    window_.SetVisible(Control::kLabel2, false);
    return;
  }

  window_.SetVisible(Control::kList1, true);
  window_.SetVisible(Control::kList2, false);
  window_.SetCaption(Control::kLabel3, "The following actions have been preformed.");
  SetCommand1("STOP");
  window_.RepaintAll();
  window_.StartAnimation();

  log_.Close();
  if (state_.options.KeepLog && !state_.PreScanning) {
    try {
      log_.OpenAndWriteHeader(folders_.data, state_.options, now_);
    } catch (const FsError& e) {
      window_.Message("The update log " + UpdateLog::PathFor(folders_.data, now_()) +
                          " cannot be written, so the update does not run.",
                      Buttons::kOk, MessageIcon::kCritical, e.what());
      state_.StopRequested = true;
      FinishingSteps();
      return;
    }
  }
  damaged_list_reported_ = false;
  // With no kind of copy turned on the passes can do nothing: the walk is not made.
  if (AnyCopyKind(state_.options)) {
    if (!UpdatePairs()) return;  // a STOP click has run the finishing steps
  } else {
    window_.SetVisible(Control::kLabel1, false);
    window_.SetVisible(Control::kLabel2, false);
  }
  FinishingSteps();
}

void Engine::FinishingSteps() {
  comp_dat_.Close();
  if (state_.options.KeepLog && !state_.PreScanning && !state_.StopRequested) log_.WriteLine("");
  log_.Close();
  window_.StopAnimation();
  if (state_.StopRequested) {
    window_.Repaint(Control::kList2);
    window_.Repaint(Control::kList1);
    SetCommand1("Pre-Scan");
    window_.Message("Operation Canceled.", Buttons::kOk, MessageIcon::kInformation);
    window_.ClearList(ListId::kList2);
    window_.ClearList(ListId::kList1);
    state_.Canceled = true;
  }
  state_.ProgressValue = state_.ProgressMax;
  window_.SetProgressValue(state_.ProgressValue);
  if (!state_.options.AutoRun) {
    const size_t lines = window_.LineCount(ListId::kList1);
    if (!state_.StopRequested && lines == 0) {
      if (AnyCopyKind(state_.options)) {
        window_.Message("Your folders are up to date.", Buttons::kOk, MessageIcon::kNone);
      } else {
        window_.Message(kNoCopyKind, Buttons::kOk, MessageIcon::kInformation);
      }
    }
    if (lines > 0) {
      // The count is written with a blank in the place of its sign.
      window_.Message("Completed  " + std::to_string(lines) + " actions.", Buttons::kOk,
                      MessageIcon::kNone);
    }
  }
  if (!state_.StopRequested) SetCommand1("Pre-Scan");
  ShowIdleControls();
}

void Engine::SetCommand1(const char* caption) {
  state_.Command1Caption = caption;
  window_.SetCaption(Control::kCommand1, state_.Command1Caption);
}

void Engine::ShowIdleControls() {
  for (Control c : {Control::kCommand2, Control::kCommand3, Control::kCommand4}) {
    window_.SetEnabled(c, true);
  }
  for (Control c :
       {Control::kCommand1, Control::kCommand2, Control::kCommand3, Control::kCommand4}) {
    window_.SetVisible(c, true);
  }
  window_.SetVisible(Control::kCommand5, false);
  window_.SetVisible(Control::kCommand6, false);
  window_.SetVisible(Control::kLabel1, false);
  window_.SetVisible(Control::kLabel2, false);
}

void Engine::ReturnToIdle() {
  SetCommand1("Pre-Scan");
  ShowIdleControls();
}

void Engine::Command5Click() {
  if (running_ > 0 || state_.Command1Caption != "Update Now") return;
  window_.ClearList(ListId::kList2);
  SetCommand1("Pre-Scan");
  for (Control c : {Control::kCommand2, Control::kCommand3, Control::kCommand4}) {
    window_.SetEnabled(c, true);
  }
  window_.SetVisible(Control::kCommand5, false);
  window_.SetVisible(Control::kCommand6, false);
}

void Engine::Form1Unload() {
  state_.StopRequested = true;
  EndProgramNow();
}

void Engine::CloseAllFiles() noexcept {
  comp_dat_.Close();
  log_.Close();
}

void Engine::EndProgramNow() {
  CloseAllFiles();
  window_.EndProgram();
  throw ProgramEnded{};
}

void Engine::ReportLogFailure(LogFailure when, const std::string& file, const std::string& reason) {
  const std::string text =
      when == LogFailure::kWrite
          ? " could not be written. The update goes on; the list shows every action."
          : " could not be saved to the disk whole. The list shows every action.";
  window_.Message("The update log " + file + text, Buttons::kOk, MessageIcon::kCritical, reason);
}

}  // namespace kestrand
