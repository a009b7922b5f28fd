// A private desktop for one test program: its own Xvfb display, session bus and
// XDG_RUNTIME_DIR, optionally the openbox window manager, and the programs under test. Every
// process it starts, and every process that those start (the accessibility bus and its registry,
// started on demand through the session bus), is ended by its process id when the session goes,
// also after a failed test; each of them also dies with the test program.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace kestrand::testing {

class DesktopSession {
 public:
  // Starts the display and the session bus, and openbox when with_window_manager is set, and
  // points DISPLAY, DBUS_SESSION_BUS_ADDRESS and XDG_RUNTIME_DIR of this process at them. Call
  // before anything connects to a display or a bus. On failure ready() is false and failure()
  // says why.
  explicit DesktopSession(bool with_window_manager);
  ~DesktopSession();
  DesktopSession(const DesktopSession&) = delete;
  DesktopSession& operator=(const DesktopSession&) = delete;

  bool ready() const { return failure_.empty(); }
  const std::string& failure() const { return failure_; }
  const std::string& display() const { return display_; }

  // Starts program with args and these extra environment entries ("NAME=value"), its output
  // into log_path. Returns its process id, or -1 (with failure() set) when it cannot start.
  pid_t Start(const std::string& program, const std::vector<std::string>& args,
              const std::vector<std::string>& environment, const std::string& log_path = {});
  // Ends the process pid and everything it started, and waits for it. Returns its exit status
  // as waitpid gives it, or -1 when it was not one of ours.
  int End(pid_t pid);
  // True while pid (one of ours) has not ended.
  bool Running(pid_t pid);

 private:
  pid_t Spawn(const std::string& program, const std::vector<std::string>& args,
              const std::vector<std::string>& environment, int out_fd, int keep_fd);
  // Ends root and every process below it; returns root's exit status.
  int EndTree(pid_t root);

  std::string failure_;
  std::string runtime_dir_;
  std::string display_;
  std::vector<pid_t> started_;  // ours, oldest first
};

}  // namespace kestrand::testing
