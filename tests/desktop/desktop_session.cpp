#include "tests/desktop/desktop_session.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

extern char** environ;

namespace kestrand::testing {
namespace {

using Clock = std::chrono::steady_clock;

// The full path of program, looked up on PATH when it has no "/"; empty when it is not found.
std::string FindProgram(const std::string& program) {
  if (program.find('/') != std::string::npos) return program;
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path != nullptr ? path : "/usr/bin:/bin");
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    const std::string candidate = dir + "/" + program;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return {};
}

// Reads from fd up to the first newline, for at most timeout. Empty when nothing came.
std::string ReadLine(int fd, std::chrono::milliseconds timeout) {
  std::string text;
  const auto deadline = Clock::now() + timeout;
  while (Clock::now() < deadline) {
    pollfd p{fd, POLLIN, 0};
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (::poll(&p, 1, static_cast<int>(std::max<long long>(left, 1))) <= 0) continue;
    char c = 0;
    const ssize_t n = ::read(fd, &c, 1);
    if (n <= 0) break;
    if (c == '\n') return text;
    text += c;
  }
  return text;
}

// The parent of every process, read from /proc.
std::map<pid_t, std::vector<pid_t>> ChildrenOfAll() {
  std::map<pid_t, std::vector<pid_t>> children;
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return children;
  while (const dirent* entry = ::readdir(proc)) {
    const pid_t pid = static_cast<pid_t>(std::atoi(entry->d_name));
    if (pid <= 0) continue;
    std::ifstream stat("/proc/" + std::string(entry->d_name) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    // pid (name) state ppid ...: the name may hold blanks and parentheses.
    const size_t close = line.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 1));
    char state = 0;
    pid_t ppid = 0;
    rest >> state >> ppid;
    children[ppid].push_back(pid);
  }
  ::closedir(proc);
  return children;
}

// True while pid runs (a process that has ended but is not yet reaped does not).
bool Alive(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return false;
  const size_t close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z';
}

}  // namespace

DesktopSession::DesktopSession(bool with_window_manager) {
  // What the started processes start stays below this process when its parent ends (the
  // accessibility bus and its registry, started on demand): it is found, ended and reaped here.
  ::prctl(PR_SET_CHILD_SUBREAPER, 1);
  char dir_template[] = "/tmp/kestrand-desktop-XXXXXX";
  if (::mkdtemp(dir_template) == nullptr) {
    failure_ = std::string("no private runtime folder: ") + std::strerror(errno);
    return;
  }
  runtime_dir_ = dir_template;
  ::chmod(runtime_dir_.c_str(), 0700);

  for (const char* needed : {"Xvfb", "dbus-daemon"}) {
    if (FindProgram(needed).empty()) {
      failure_ = std::string(needed) + " is not installed (scripts/setup.sh installs it)";
      return;
    }
  }
  // The display: Xvfb writes its number into a pipe once it accepts connections.
  int display_pipe[2];
  if (::pipe2(display_pipe, O_CLOEXEC) != 0) {
    failure_ = "no pipe";
    return;
  }
  const pid_t xvfb = Spawn("Xvfb",
                           {"-displayfd", std::to_string(display_pipe[1]), "-nolisten", "tcp",
                            "-screen", "0", "1280x1024x24"},
                           {}, -1, display_pipe[1]);
  ::close(display_pipe[1]);
  const std::string number =
      xvfb > 0 ? ReadLine(display_pipe[0], std::chrono::seconds(15)) : std::string();
  ::close(display_pipe[0]);
  if (number.empty()) {
    failure_ = "Xvfb did not start a display";
    return;
  }
  display_ = ":" + number;
  ::setenv("DISPLAY", display_.c_str(), 1);
  ::setenv("XDG_RUNTIME_DIR", runtime_dir_.c_str(), 1);
  // Whatever accessibility bus the caller's desktop has is not this session's.
  ::unsetenv("AT_SPI_BUS_ADDRESS");
  ::unsetenv("WAYLAND_DISPLAY");

  // The session bus; the services it starts on demand (the accessibility bus) inherit its
  // environment, the display and the runtime folder included.
  int bus_pipe[2];
  if (::pipe2(bus_pipe, O_CLOEXEC) != 0) {
    failure_ = "no pipe";
    return;
  }
  const pid_t bus = Spawn(
      "dbus-daemon", {"--session", "--nofork", "--print-address=" + std::to_string(bus_pipe[1])},
      {}, -1, bus_pipe[1]);
  ::close(bus_pipe[1]);
  const std::string address =
      bus > 0 ? ReadLine(bus_pipe[0], std::chrono::seconds(15)) : std::string();
  ::close(bus_pipe[0]);
  if (address.empty()) {
    failure_ = "dbus-daemon did not start a session bus";
    return;
  }
  ::setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);

  if (with_window_manager) {
    if (FindProgram("openbox").empty() || FindProgram("xprop").empty()) {
      failure_ = "openbox or xprop is not installed (scripts/setup.sh installs them)";
      return;
    }
    if (Spawn("openbox", {"--sm-disable"}, {}, -1, -1) < 0) {
      failure_ = "openbox did not start";
      return;
    }
    // Ready once it has claimed the screen (the EWMH check window on the root).
    const auto deadline = Clock::now() + std::chrono::seconds(15);
    bool managed = false;
    while (!managed && Clock::now() < deadline) {
      const std::string probe = runtime_dir_ + "/wm-check";
      const pid_t xprop = Spawn(
          "/bin/sh", {"-c", "xprop -root _NET_SUPPORTING_WM_CHECK > '" + probe + "'"}, {}, -1, -1);
      int status = 0;
      ::waitpid(xprop, &status, 0);
      started_.erase(std::remove(started_.begin(), started_.end(), xprop), started_.end());
      std::ifstream in(probe);
      std::string line;
      managed = std::getline(in, line) && line.find("window id") != std::string::npos;
      if (!managed) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (!managed) failure_ = "openbox did not take the display";
  }
}

DesktopSession::~DesktopSession() {
  // The newest first: the programs, then the window manager, the bus and the display.
  while (!started_.empty()) End(started_.back());
  if (!runtime_dir_.empty()) {
    const std::string remove = "rm -rf '" + runtime_dir_ + "'";
    if (std::system(remove.c_str()) != 0) {
      // A runtime folder left in /tmp is harmless.
    }
  }
}

pid_t DesktopSession::Spawn(const std::string& program, const std::vector<std::string>& args,
                            const std::vector<std::string>& environment, int out_fd, int keep_fd) {
  const std::string path = FindProgram(program);
  if (path.empty()) {
    failure_ = program + " is not installed";
    return -1;
  }
  // Everything the child needs is built before the fork: the child only calls what is safe
  // between fork and exec.
  std::vector<std::string> argv_strings{path};
  argv_strings.insert(argv_strings.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& arg : argv_strings) argv.push_back(arg.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_strings;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    const std::string name = entry.substr(0, entry.find('='));
    const bool replaced =
        std::any_of(environment.begin(), environment.end(),
                    [&](const std::string& x) { return x.rfind(name + "=", 0) == 0; });
    if (!replaced) env_strings.push_back(entry);
  }
  env_strings.insert(env_strings.end(), environment.begin(), environment.end());
  std::vector<char*> envp;
  for (std::string& entry : env_strings) envp.push_back(entry.data());
  envp.push_back(nullptr);
  const int null_fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  const pid_t parent = ::getpid();

  const pid_t pid = ::fork();
  if (pid < 0) {
    failure_ = std::string("fork failed: ") + std::strerror(errno);
    if (null_fd >= 0) ::close(null_fd);
    return -1;
  }
  if (pid == 0) {
    // Dies with the test program, even when it crashes.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent) ::_exit(127);
    ::setpgid(0, 0);
    ::dup2(null_fd, 0);
    ::dup2(out_fd >= 0 ? out_fd : null_fd, 1);
    ::dup2(out_fd >= 0 ? out_fd : null_fd, 2);
    if (keep_fd >= 0) ::fcntl(keep_fd, F_SETFD, 0);
    ::execve(path.c_str(), argv.data(), envp.data());
    ::_exit(127);
  }
  if (null_fd >= 0) ::close(null_fd);
  started_.push_back(pid);
  return pid;
}

pid_t DesktopSession::Start(const std::string& program, const std::vector<std::string>& args,
                            const std::vector<std::string>& environment,
                            const std::string& log_path) {
  int out_fd = -1;
  if (!log_path.empty()) {
    out_fd = ::open(log_path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  }
  const pid_t pid = Spawn(program, args, environment, out_fd, -1);
  if (out_fd >= 0) ::close(out_fd);
  return pid;
}

bool DesktopSession::Running(pid_t pid) {
  return std::find(started_.begin(), started_.end(), pid) != started_.end() && Alive(pid);
}

int DesktopSession::EndTree(pid_t root) {
  // The whole tree is read before anything is ended, while every parent is still there.
  const std::map<pid_t, std::vector<pid_t>> children = ChildrenOfAll();
  std::vector<pid_t> tree{root};
  for (size_t i = 0; i < tree.size(); ++i) {
    const auto found = children.find(tree[i]);
    if (found != children.end())
      tree.insert(tree.end(), found->second.begin(), found->second.end());
  }
  for (pid_t pid : tree) ::kill(pid, SIGTERM);
  const auto deadline = Clock::now() + std::chrono::seconds(3);
  for (pid_t pid : tree) {
    while (Alive(pid) && Clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (Alive(pid)) ::kill(pid, SIGKILL);
  }
  int status = 0;
  ::waitpid(root, &status, 0);
  // The others that were left to this process when their parents ended.
  for (pid_t pid : tree) {
    if (pid != root) ::waitpid(pid, nullptr, WNOHANG);
  }
  return status;
}

int DesktopSession::End(pid_t pid) {
  const auto found = std::find(started_.begin(), started_.end(), pid);
  if (found == started_.end()) return -1;
  started_.erase(found);
  return EndTree(pid);
}

}  // namespace kestrand::testing
