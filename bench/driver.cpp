// bench_driver: times kestrand beside the tools a user would pick instead, on the same trees in
// the same run, and prints one table (median seconds, ratio to the case's floor, peak RSS of
// each process) and the targets with their margins. bench/run.sh builds it and runs it.
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <initializer_list>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "common/record_file.h"

extern char** environ;

namespace {

// ---- Settings ---------------------------------------------------------------------------------

struct Settings {
  uint64_t files = 100000;             // cases a and b: files a side
  unsigned big_count = 8;              // case c
  uint64_t big_mib = 128;              // case c
  uint64_t skip_lines = 1000000;       // case d: the largest skip.dat
  uint64_t memory_files = 1000000;     // case m: the large trees (0: no case m)
  uint64_t memory_small = 1000;        // case m: the small trees
  uint64_t stop_mib = 4096;            // case s: the large file in whose copy a STOP comes
  unsigned copy_threads = 8;           // case b: the copies alone, this many at once
  uint64_t first_sync_files = 200000;  // case f
  int runs = 5;
  std::string cases = "abfcdms";
  // Cases whose processes run once more to count their system calls (perf stat on the
  // kernel's system call tracepoints where it may, else strace -f -c).
  std::string counted = "abfm";
  bool two_cpus = true;  // cases a and b again, on two CPUs (taskset)
  bool quick = false;    // small sizes: ratios shown, targets that need the full sizes not judged
  std::string work = "/var/tmp/kestrand-bench";
  std::string program;  // the program folder of the build (kestrand and its files)
  std::string tools;    // bench_tree, engine_prescan, window_prescan, copy_files, window_stop
  std::string display;  // an X display for FreeFileSync (empty: not run)
  // The program folder of another build (kestrand before a change), run beside this one in
  // cases a, b and m (empty: none).
  std::string before;
  bool keep = false;
  double timeout = 900;
};

// ---- Child processes ----------------------------------------------------------------------

struct Step {
  Step(std::vector<std::string> argv_in, std::vector<std::string> env_in = {},
       bool capture_in = false)
      : argv(std::move(argv_in)), env(std::move(env_in)), capture(capture_in) {}
  std::vector<std::string> argv;
  std::vector<std::string> env;  // NAME=value added to the driver's environment
  bool capture = false;          // keep standard output (else it goes to /dev/null)
};

struct Outcome {
  double seconds = 0;
  long rss_kib = 0;  // the peak of the process and of the children it waited for
  int status = 0;    // exit code, or 128 + signal
  bool timed_out = false;
  std::string out;
};

std::string g_log_path;
// The process group of the child running now (0: none), ended with the driver: each child runs
// in a group of its own, which a Ctrl-C at the terminal does not reach.
volatile sig_atomic_t g_child_group = 0;

extern "C" void EndWithChild(int signal_number) {
  if (g_child_group > 0) ::kill(-g_child_group, SIGKILL);
  ::signal(signal_number, SIG_DFL);
  ::raise(signal_number);
}

std::string Joined(const std::vector<std::string>& argv) {
  std::string text;
  for (const std::string& a : argv) text += (text.empty() ? "" : " ") + a;
  return text;
}

// Each line of the log begins with the seconds since the driver started, so that the log shows
// where a run's time went.
void LogLine(const std::string& line) {
  static const auto started = std::chrono::steady_clock::now();
  const double at =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  if (FILE* log = std::fopen(g_log_path.c_str(), "a")) {
    std::fprintf(log, "[%8.2f] %s\n", at, line.c_str());
    std::fclose(log);
  }
}

// Runs one process to its end: standard input from /dev/null, standard error into the log.
// A process that outlives timeout seconds is killed with its process group.
Outcome Run(const Step& step, double timeout) {
  LogLine("$ " + Joined(step.argv));
  int pipe_fds[2] = {-1, -1};
  if (step.capture && ::pipe2(pipe_fds, O_CLOEXEC) != 0) {
    std::perror("bench_driver: pipe");
    std::exit(1);
  }
  std::vector<std::string> env_text;
  for (char** e = environ; *e != nullptr; ++e) env_text.emplace_back(*e);
  for (const std::string& extra : step.env) {
    const std::string name = extra.substr(0, extra.find('=') + 1);
    env_text.erase(std::remove_if(env_text.begin(), env_text.end(),
                                  [&](const std::string& e) { return e.rfind(name, 0) == 0; }),
                   env_text.end());
    env_text.push_back(extra);
  }
  std::vector<char*> env_ptrs, argv_ptrs;
  for (std::string& e : env_text) env_ptrs.push_back(e.data());
  env_ptrs.push_back(nullptr);
  std::vector<std::string> argv = step.argv;
  for (std::string& a : argv) argv_ptrs.push_back(a.data());
  argv_ptrs.push_back(nullptr);

  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = ::fork();
  if (pid < 0) {
    std::perror("bench_driver: fork");
    std::exit(1);
  }
  if (pid == 0) {
    ::setpgid(0, 0);
    const int null_fd = ::open("/dev/null", O_RDWR);
    const int log_fd = ::open(g_log_path.c_str(), O_WRONLY | O_APPEND | O_CREAT, 0644);
    ::dup2(null_fd, 0);
    ::dup2(step.capture ? pipe_fds[1] : null_fd, 1);
    ::dup2(log_fd >= 0 ? log_fd : null_fd, 2);
    ::execvpe(argv_ptrs[0], argv_ptrs.data(), env_ptrs.data());
    std::fprintf(stderr, "cannot start %s: %s\n", argv_ptrs[0], std::strerror(errno));
    ::_exit(127);
  }
  ::setpgid(pid, pid);
  g_child_group = pid;

  std::mutex mutex;
  std::condition_variable done_cv;
  bool done = false;
  bool killed = false;
  std::thread watchdog([&] {
    std::unique_lock lock(mutex);
    if (!done_cv.wait_for(lock, std::chrono::duration<double>(timeout), [&] { return done; })) {
      killed = true;
      ::kill(-pid, SIGKILL);
    }
  });

  Outcome outcome;
  if (step.capture) {
    ::close(pipe_fds[1]);
    char buffer[4096];
    for (;;) {
      const ssize_t got = ::read(pipe_fds[0], buffer, sizeof buffer);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) break;
      outcome.out.append(buffer, static_cast<size_t>(got));
    }
    ::close(pipe_fds[0]);
  }
  int status = 0;
  struct rusage usage {};
  while (::wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
  }
  g_child_group = 0;
  outcome.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  {
    std::lock_guard lock(mutex);
    done = true;
  }
  done_cv.notify_all();
  watchdog.join();
  outcome.rss_kib = usage.ru_maxrss;
  outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  outcome.timed_out = killed;
  return outcome;
}

// Runs a preparing command that must succeed; the driver ends when it does not.
void Must(const std::vector<std::string>& argv, double timeout = 3600) {
  const Outcome outcome = Run({argv, {}, false}, timeout);
  if (outcome.status != 0) {
    std::fprintf(stderr, "bench_driver: failed (%d): %s (see %s)\n", outcome.status,
                 Joined(argv).c_str(), g_log_path.c_str());
    std::exit(1);
  }
}

std::string Captured(const std::vector<std::string>& argv) {
  Outcome outcome = Run({argv, {}, true}, 60);
  std::string out = outcome.status == 0 ? outcome.out : std::string();
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  return out;
}

bool OnPath(const std::string& program) {
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "/usr/bin:/bin";
  size_t at = 0;
  while (at <= dirs.size()) {
    const size_t colon = std::min(dirs.find(':', at), dirs.size());
    const std::string candidate = dirs.substr(at, colon - at) + "/" + program;
    if (::access(candidate.c_str(), X_OK) == 0) return true;
    at = colon + 1;
  }
  return false;
}

bool Exists(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }

// Removes the tree at path, its top folders by several processes at once: on a disk mounted with
// discard, one rm of a large tree waits on every file's discard in turn.
void RemoveAll(const std::string& path) {
  if (!Exists(path)) return;
  Must({"sh", "-c",
        "find \"$1\" -mindepth 1 -maxdepth 1 -print0 | xargs -0 -r -P 8 -n 4 rm -rf -- && "
        "rm -rf -- \"$1\"",
        "sh", path});
}

void WriteFile(const std::string& path, const std::string& content) {
  FILE* out = std::fopen(path.c_str(), "wb");
  if (out == nullptr || std::fwrite(content.data(), 1, content.size(), out) != content.size() ||
      std::fclose(out) != 0) {
    std::fprintf(stderr, "bench_driver: cannot write %s\n", path.c_str());
    std::exit(1);
  }
}

// ---- Measurements -------------------------------------------------------------------------

struct Tool {
  Tool(std::string name_in, std::vector<Step> steps_in, std::function<void()> prepare_in = nullptr)
      : name(std::move(name_in)), steps(std::move(steps_in)), prepare(std::move(prepare_in)) {}
  std::string name;
  std::vector<Step> steps;             // run one after the other: times add up, the peak is the max
  std::function<void()> prepare;       // before every run, not timed (fresh copies)
  std::function<void()> prepare_once;  // before the first of them (a thorough fresh copy)
  bool self_timed = false;             // the first word of the last step's output is its time
  int runs = 0;                        // 0: the settings' runs
  bool warm_up = true;                 // one run first that does not count
  bool versus_floor = true;            // shown as a ratio to the case's floor (not a latency)
  bool count_calls = false;            // its system calls counted (where the case's are)
  std::string absent;                  // why the tool is not run (empty: it is)
  double timeout = 0;                  // seconds a run may take; 0: the settings' limit
};

struct Row {
  std::string case_name;
  std::string tool;
  std::vector<double> times;
  double median = -1;
  long rss_kib = 0;
  std::string note;
  bool is_floor = false;
  bool versus_floor = true;
  double floor = -1;  // the case's floor median, for the ratio
  // System calls of one more run, by name ("" holds the total).
  std::map<std::string, uint64_t> calls;
};

// n with a comma between each group of three digits.
std::string Thousands(uint64_t n) {
  const std::string digits = std::to_string(n);
  std::string text;
  for (size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) text += ',';
    text += digits[i];
  }
  return text;
}

double Median(std::vector<double> values) {
  if (values.empty()) return -1;
  std::sort(values.begin(), values.end());
  const size_t mid = values.size() / 2;
  return values.size() % 2 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

// The counts of strace -c's summary in the file at path, added to calls ("" for the total).
bool AddCalls(const std::string& path, std::map<std::string, uint64_t>& calls) {
  FILE* in = std::fopen(path.c_str(), "r");
  if (in == nullptr) return false;
  char line[512];
  bool any = false;
  while (std::fgets(line, sizeof line, in) != nullptr) {
    // "% time seconds usecs/call calls [errors] syscall", the last line's syscall "total".
    std::vector<std::string> fields;
    for (char* field = std::strtok(line, " \t\n"); field != nullptr;
         field = std::strtok(nullptr, " \t\n")) {
      fields.emplace_back(field);
    }
    if (fields.size() < 5 || fields.size() > 6) continue;
    char* end = nullptr;
    std::strtod(fields[0].c_str(), &end);
    if (end == fields[0].c_str() || *end != '\0') continue;
    const std::string& name = fields.back();
    calls[name == "total" ? "" : name] += std::strtoull(fields[3].c_str(), nullptr, 10);
    any = true;
  }
  std::fclose(in);
  return any;
}

// The counts of perf stat -x, over the syscalls:sys_enter_* tracepoints in the file at path,
// added to calls ("" for the total).
bool AddPerfCalls(const std::string& path, std::map<std::string, uint64_t>& calls) {
  FILE* in = std::fopen(path.c_str(), "r");
  if (in == nullptr) return false;
  char line[512];
  bool any = false;
  constexpr std::string_view kPrefix = "syscalls:sys_enter_";
  while (std::fgets(line, sizeof line, in) != nullptr) {
    // "count,unit,event,...": a count that is no number ("<not counted>") is left out.
    const std::string text = line;
    const size_t first = text.find(',');
    const size_t second = first == std::string::npos ? first : text.find(',', first + 1);
    if (second == std::string::npos) continue;
    const size_t third = text.find(',', second + 1);
    const std::string event = text.substr(second + 1, third - second - 1);
    if (event.compare(0, kPrefix.size(), kPrefix) != 0) continue;
    char* end = nullptr;
    const unsigned long long count = std::strtoull(text.c_str(), &end, 10);
    if (end == text.c_str() || *end != ',') continue;
    calls[event.substr(kPrefix.size())] += count;
    calls[""] += count;
    any = true;
  }
  std::fclose(in);
  return any;
}

// How system calls are counted here: perf stat on the tracepoints (cheap, so that a run of
// millions of calls is counted in about its own time), else strace (which stops at every call).
enum class Counter { kNone, kPerf, kStrace };

Counter FindCounter(const std::string& work) {
  if (OnPath("perf")) {
    // Counting needs the tracepoints, which an ordinary user may not have.
    const std::string out = work + "/perf-probe.txt";
    const Outcome probe = Run(
        {{"perf", "stat", "-x,", "-e", "syscalls:sys_enter_getpid", "-o", out, "--", "true"}}, 60);
    std::map<std::string, uint64_t> calls;
    if (probe.status == 0 && AddPerfCalls(out, calls)) return Counter::kPerf;
  }
  return OnPath("strace") ? Counter::kStrace : Counter::kNone;
}

class Table {
 public:
  explicit Table(const Settings& settings)
      : settings_(settings), counter_(FindCounter(settings.work)) {}

  // Measures tool and adds its row; the first row of a case with floor set is the case's floor.
  const Row& Measure(const std::string& case_name, const Tool& tool, bool floor = false) {
    Row row;
    row.case_name = case_name;
    row.tool = tool.name;
    row.is_floor = floor;
    row.versus_floor = tool.versus_floor;
    if (!tool.absent.empty()) {
      row.note = tool.absent;
      return Add(std::move(row));
    }
    std::fprintf(stderr, "  %s: %s ...", case_name.c_str(), tool.name.c_str());
    const int runs = tool.runs > 0 ? tool.runs : settings_.runs;
    const bool counted = tool.count_calls && counter_ != Counter::kNone && !case_name.empty() &&
                         settings_.counted.find(case_name[0]) != std::string::npos;
    if (tool.prepare_once) tool.prepare_once();
    // The run that does not count is the one whose calls are counted (the counting costs it
    // time); without one, a run more counts them at the end.
    if (counted && tool.warm_up) {
      row.calls = CountCalls(tool);
      std::fprintf(stderr, " (counted)");
    }
    for (int run = tool.warm_up && !counted ? -1 : 0; run < runs; ++run) {
      if (tool.prepare) tool.prepare();
      double seconds = 0;
      long rss = 0;
      std::string failure;
      std::string last_out;
      const double limit = tool.timeout > 0 ? tool.timeout : settings_.timeout;
      for (const Step& step : tool.steps) {
        const Outcome outcome = Run(step, limit);
        seconds += outcome.seconds;
        rss = std::max(rss, outcome.rss_kib);
        last_out = outcome.out;
        if (outcome.timed_out) {
          failure = "killed after " + std::to_string(static_cast<int>(limit)) + " s";
        } else if (outcome.status != 0 && failure.empty()) {
          failure = "exit " + std::to_string(outcome.status);
        }
      }
      if (tool.self_timed && failure.empty()) {
        seconds = std::strtod(last_out.c_str(), nullptr);
      }
      if (!failure.empty()) {
        row.note = failure + " (see the log)";
        std::fprintf(stderr, " %s\n", failure.c_str());
        LogLine("FAILED: " + tool.name + ": " + failure);
        return Add(std::move(row));
      }
      if (run >= 0) {
        row.times.push_back(seconds);
        row.rss_kib = std::max(row.rss_kib, rss);
      }
      std::fprintf(stderr, " %.3f", seconds);
    }
    std::fprintf(stderr, "\n");
    row.median = Median(row.times);
    if (counted && !tool.warm_up) row.calls = CountCalls(tool);
    return Add(std::move(row));
  }

  // Runs the tool once more, counting its calls (not timed), and gives the counts, every step's
  // added up; nothing when a step failed.
  std::map<std::string, uint64_t> CountCalls(const Tool& tool) const {
    std::map<std::string, uint64_t> calls;
    if (tool.prepare) tool.prepare();
    const std::string counts = settings_.work + "/system-call-counts.txt";
    for (const Step& step : tool.steps) {
      Step traced(step.argv, step.env);
      if (counter_ == Counter::kPerf) {
        traced.argv.insert(traced.argv.begin(), {"perf", "stat", "-x,", "-e",
                                                 "syscalls:sys_enter_*", "-o", counts, "--"});
      } else {
        traced.argv.insert(traced.argv.begin(), {"strace", "-f", "-c", "-o", counts});
      }
      const Outcome outcome = Run(traced, tool.timeout > 0 ? tool.timeout : 4 * settings_.timeout);
      const bool read =
          counter_ == Counter::kPerf ? AddPerfCalls(counts, calls) : AddCalls(counts, calls);
      if (outcome.status != 0 || !read) {
        LogLine("FAILED: counting the calls of " + tool.name);
        return {};
      }
    }
    return calls;
  }

  void Note(const std::string& case_name, const std::string& tool, const std::string& note) {
    Row row;
    row.case_name = case_name;
    row.tool = tool;
    row.note = note;
    Add(std::move(row));
  }

  const Row* Find(const std::string& case_name, const std::string& tool) const {
    for (const Row& row : rows_) {
      if (row.case_name == case_name && row.tool == tool && row.median >= 0) return &row;
    }
    return nullptr;
  }

  void Print(FILE* out) const {
    std::fprintf(out, "| case | tool | median s | × floor | peak RSS MiB | system calls |\n");
    std::fprintf(out, "|---|---|---:|---:|---:|---:|\n");
    for (const Row& row : rows_) {
      if (row.median < 0) {
        std::fprintf(out, "| %s | %s | %s | | | |\n", row.case_name.c_str(), row.tool.c_str(),
                     row.note.c_str());
        continue;
      }
      char ratio[32] = "";
      if (row.is_floor) {
        std::snprintf(ratio, sizeof ratio, "floor");
      } else if (row.floor > 0) {
        std::snprintf(ratio, sizeof ratio, "%.2f", row.median / row.floor);
      }
      const auto total = row.calls.find("");
      const std::string calls = total == row.calls.end() ? "" : Thousands(total->second);
      std::fprintf(out, "| %s | %s | %.3f | %s | %.1f | %s |\n", row.case_name.c_str(),
                   row.tool.c_str(), row.median, ratio, static_cast<double>(row.rss_kib) / 1024,
                   calls.c_str());
    }
  }

  // The calls of every counted row by kind: those that look at an item, list a folder, open
  // one, and wait for another thread.
  void PrintCalls(FILE* out) const {
    bool any = false;
    for (const Row& row : rows_) {
      if (row.calls.empty()) continue;
      if (!any) {
        std::fprintf(out,
                     "System calls, counted in one more run of each (%s, not timed): all; looks "
                     "(statx, newfstatat, fstat, lstat, stat); getdents64; opens (openat, "
                     "openat2, open); futex:\n",
                     counter_ == Counter::kPerf
                         ? "perf stat on the syscalls:sys_enter_* tracepoints"
                         : "strace -f -c");
        any = true;
      }
      const auto sum = [&](std::initializer_list<const char*> names) {
        uint64_t n = 0;
        for (const char* name : names) {
          const auto it = row.calls.find(name);
          if (it != row.calls.end()) n += it->second;
        }
        return Thousands(n);
      };
      std::fprintf(out, "- %s, %s: %s; %s; %s; %s; %s\n", row.case_name.c_str(), row.tool.c_str(),
                   sum({""}).c_str(),
                   sum({"statx", "newfstatat", "fstat", "lstat", "stat"}).c_str(),
                   sum({"getdents64"}).c_str(), sum({"openat", "openat2", "open"}).c_str(),
                   sum({"futex"}).c_str());
    }
    if (any) std::fprintf(out, "\n");
  }

 private:
  const Row& Add(Row row) {
    if (row.is_floor && row.median >= 0) floors_[row.case_name] = row.median;
    const auto floor = floors_.find(row.case_name);
    if (floor != floors_.end() && row.versus_floor) row.floor = floor->second;
    rows_.push_back(std::move(row));
    return rows_.back();
  }

  const Settings& settings_;
  const Counter counter_;
  std::vector<Row> rows_;
  std::map<std::string, double> floors_;
};

// ---- Program folders and peers' configurations --------------------------------------------

// Makes a program folder at dir for one pair: the build's programs and files, LOG/, comp.dat
// with the pair and options.dat with every transfer on, no log, the read-me shown, and
// AutoRun as auto_run says; skip.dat empty.
// The programs are taken from the build's program folder, or from from_program when given.
void MakeProgramFolder(const Settings& settings, const std::string& dir, const std::string& a,
                       const std::string& b, bool auto_run, const std::string& from_program = {}) {
  RemoveAll(dir);
  Must({"mkdir", "-p", dir + "/LOG"});
  for (const char* name : {"kestrand", "quandrel", "options", "findfile.avi", "information.txt"}) {
    const std::string from = (from_program.empty() ? settings.program : from_program) + "/" + name;
    if (Exists(from)) Must({"cp", "-a", from, dir + "/"});
  }
  WriteFile(dir + "/comp.dat", kestrand::RecordBytes(a) + kestrand::RecordBytes(b));
  std::string options;
  for (const char* text :
       {auto_run ? "TRUE" : "FALSE", "TRUE", "TRUE", "TRUE", "0", "FALSE", "TRUE"}) {
    options += kestrand::RecordBytes(text);
  }
  WriteFile(dir + "/options.dat", options);
  WriteFile(dir + "/skip.dat", "");
}

// A FreeFileSync batch job for the pair: compare by date and size, then copy what is missing
// or newer to the other side, nothing deleted; no dialog, no database.
std::string WriteFfsBatch(const std::string& path, const std::string& a, const std::string& b,
                          const std::string& log_folder) {
  WriteFile(path, R"(<?xml version="1.0" encoding="utf-8"?>
<FreeFileSync XmlType="BATCH" XmlFormat="17">
    <Compare>
        <Variant>TimeAndSize</Variant>
        <Symlinks>Exclude</Symlinks>
        <IgnoreTimeShift/>
    </Compare>
    <Synchronize>
        <Variant>Custom</Variant>
        <CustomDirections>
            <LeftOnly>right</LeftOnly>
            <RightOnly>left</RightOnly>
            <LeftNewer>right</LeftNewer>
            <RightNewer>left</RightNewer>
            <Different>none</Different>
            <Conflict>none</Conflict>
        </CustomDirections>
        <DetectMovedFiles>false</DetectMovedFiles>
        <DeletionPolicy>Permanent</DeletionPolicy>
        <VersioningFolder Style="Replace"/>
    </Synchronize>
    <Filter>
        <Include>
            <Item>*</Item>
        </Include>
        <Exclude/>
        <TimeSpan Type="None">0</TimeSpan>
        <SizeMin Unit="None">0</SizeMin>
        <SizeMax Unit="None">0</SizeMax>
    </Filter>
    <FolderPairs>
        <Pair>
            <Left>)" + a +
                      R"(</Left>
            <Right>)" +
                      b + R"(</Right>
        </Pair>
    </FolderPairs>
    <Errors Ignore="true" Retry="0" Delay="0"/>
    <PostSyncCommand Condition="Completion"/>
    <LogFolder>)" + log_folder +
                      R"(</LogFolder>
    <EmailNotification Condition="Always"/>
    <Batch>
        <ProgressDialog Minimized="true" AutoClose="true"/>
        <ErrorDialog>Cancel</ErrorDialog>
        <PostSyncAction>None</PostSyncAction>
    </Batch>
</FreeFileSync>
)");
  return path;
}

// ---- The cases ----------------------------------------------------------------------------

// The rows of the build given with --before.
constexpr char kBefore[] = "kestrand before (--before), automatic";

class Bench {
 public:
  explicit Bench(Settings settings) : s_(std::move(settings)), table_(s_) {
    have_rsync_ = OnPath("rsync");
    have_unison_ = OnPath("unison");
    have_ffs_ = OnPath("FreeFileSync");
    have_window_ = Exists(s_.tools + "/window_prescan");
    have_kestrand_ = Exists(s_.program + "/kestrand");
    // The first two CPUs that the driver may use, for the pass on two CPUs.
    cpu_set_t set;
    CPU_ZERO(&set);
    if (s_.two_cpus && ::sched_getaffinity(0, sizeof set, &set) == 0) {
      for (int cpu = 0, kept = 0; cpu < CPU_SETSIZE && kept < 2; ++cpu) {
        if (!CPU_ISSET(cpu, &set)) continue;
        two_cpus_ += (kept++ ? "," : "") + std::to_string(cpu);
      }
      if (two_cpus_.find(',') == std::string::npos) two_cpus_.clear();
    }
  }

  void RunAll() {
    for (char c : s_.cases) {
      switch (c) {
        case 'a':
          CaseA();
          break;
        case 'b':
          CaseB();
          break;
        case 'c':
          CaseC();
          break;
        case 'f':
          CaseF();
          break;
        case 'd':
          CaseD();
          break;
        case 'm':
          CaseM();
          break;
        case 's':
          CaseS();
          break;
        default:
          std::fprintf(stderr, "bench_driver: no case %c\n", c);
      }
    }
  }

  Table& table() { return table_; }
  const std::string& divergence() const { return divergence_; }

  void PrintTargets(FILE* out) const;
  void PrintBreakdown(FILE* out) const;

 private:
  std::string Path(const std::string& relative) const { return s_.work + "/" + relative; }

  void MakeTree(const std::string& dir, uint64_t files, uint64_t max_size = 2048) {
    Must({s_.tools + "/bench_tree", "tree", dir, std::to_string(files), std::to_string(max_size)});
  }
  void CopyTree(const std::string& from, const std::string& to) {
    RemoveAll(to);
    Must({"cp", "-a", from, to});
  }
  // Makes the tree at work what the tree at pristine is again, writing only what differs (and
  // removing what pristine lacks): far faster than a copy of the whole tree after an update
  // that changed a tenth of it. Without rsync, a whole copy.
  void ResetTree(const std::string& pristine, const std::string& work) {
    if (!have_rsync_ || !Exists(work)) return CopyTree(pristine, work);
    Must({"rsync", "-a", "--delete", pristine + "/", work + "/"});
  }
  void Sync() { Must({"sync"}); }

  // The floor walker over the folders, with threads threads.
  Tool FloorWalk(const std::vector<std::string>& folders, unsigned threads) const {
    std::vector<std::string> argv = {s_.tools + "/floor_walk", std::to_string(threads)};
    argv.insert(argv.end(), folders.begin(), folders.end());
    return {"floor walker: getdents64 + statx, " + std::to_string(threads) +
                (threads == 1 ? " thread" : " threads"),
            {{argv}}};
  }
  // The tool with each of its processes on the two CPUs of the pass on two CPUs (its system
  // calls are those of the tool, counted already).
  Tool OnTwoCpus(Tool tool) const {
    for (Step& step : tool.steps) {
      step.argv.insert(step.argv.begin(), {"taskset", "-c", two_cpus_});
    }
    tool.count_calls = false;
    return tool;
  }
  std::string TwoCpusName(const std::string& name) const {
    return name + ", 2 CPUs (taskset -c " + two_cpus_ + ")";
  }

  Tool FindFloor(const std::string& a, const std::string& b) const {
    Tool tool{"find A B -type f -printf '%s %T@\\n' (floor)",
              {{{"find", a, b, "-type", "f", "-printf", "%s %T@\\n"}}}};
    tool.count_calls = true;
    return tool;
  }
  Tool EnginePreScan(const std::string& program_folder) const {
    Tool tool{"engine pre-scan (null window)",
              {{{s_.tools + "/engine_prescan", program_folder}, {}, true}}};
    tool.count_calls = true;
    return tool;
  }
  Tool WindowPreScan(const std::string& program_folder) const {
    Tool tool{
        "window pre-scan (offscreen, click to end)",
        {{{s_.tools + "/window_prescan", program_folder}, {"QT_QPA_PLATFORM=offscreen"}, true}}};
    tool.self_timed = true;
    if (!have_window_) tool.absent = "not built (the main window is not on this branch)";
    return tool;
  }
  Tool EngineUpdate(const std::string& program_folder) const {
    return {"engine update (null window, fresh copies)",
            {{{s_.tools + "/engine_prescan", "--update", program_folder}}}};
  }
  // The copies of case b's update alone, threads at once (the plan is not timed).
  Tool CopiesAlone(const std::string& a, const std::string& b, unsigned threads) const {
    Tool tool{
        "copies alone: fs::CopyFile, " +
            (threads == 1 ? std::string("1 at a time") : std::to_string(threads) + " at once") +
            " (fresh copies)",
        {{{s_.tools + "/copy_files", a, b, std::to_string(threads)}, {}, true}}};
    tool.self_timed = true;
    return tool;
  }
  // The seconds from a STOP click on the window's run button during its update to "Operation
  // Canceled."; when tells window_stop when the click comes.
  Tool StopLatency(const std::string& name, const std::string& program_folder,
                   const std::vector<std::string>& when) const {
    std::vector<std::string> argv = {s_.tools + "/window_stop", program_folder};
    argv.insert(argv.end(), when.begin(), when.end());
    Tool tool{name, {{argv, {"QT_QPA_PLATFORM=offscreen"}, true}}};
    tool.self_timed = true;
    tool.runs = std::min(s_.runs, 3);
    tool.warm_up = false;
    tool.versus_floor = false;
    if (!Exists(s_.tools + "/window_stop")) {
      tool.absent = "not built (the main window is not on this branch)";
    }
    return tool;
  }
  Tool AutoRun(const std::string& name, const std::string& program_folder) const {
    Tool tool{name, {{{program_folder + "/kestrand"}, {"QT_QPA_PLATFORM=offscreen"}}}};
    tool.count_calls = true;
    if (!have_kestrand_) tool.absent = "not built (the main window is not on this branch)";
    return tool;
  }
  Tool Rsync(const std::string& name, const std::string& a, const std::string& b, bool dry) const {
    const std::string flags = dry ? "-an" : "-au";
    Tool tool{name, {{{"rsync", flags, a + "/", b + "/"}}, {{"rsync", flags, b + "/", a + "/"}}}};
    tool.count_calls = true;
    if (!have_rsync_) tool.absent = "not installed";
    return tool;
  }
  Tool Ffs(const std::string& name, const std::string& job) const {
    Tool tool{name, {{{"FreeFileSync", job}, {"DISPLAY=" + s_.display}}}};
    if (!have_ffs_) {
      tool.absent = "not installed (Debian package freefilesync)";
    } else if (s_.display.empty()) {
      tool.absent = "no X display (bench/run.sh starts Xvfb)";
    }
    return tool;
  }

  void CaseA() {
    const std::string name = "a: " + Count(s_.files) + " files, identical";
    std::fprintf(stderr, "case %s\n", name.c_str());
    const std::string a = Path("a/A"), b = Path("a/B");
    RemoveAll(Path("a"));
    Must({"mkdir", "-p", Path("a")});
    MakeTree(a, s_.files);
    CopyTree(a, b);
    MakeProgramFolder(s_, Path("a/scan"), a, b, false);
    MakeProgramFolder(s_, Path("a/auto"), a, b, true);
    Sync();

    table_.Measure(name, FindFloor(a, b), true);
    table_.Measure(name, EnginePreScan(Path("a/scan")));
    table_.Measure(name, WindowPreScan(Path("a/scan")));
    table_.Measure(name, AutoRun("kestrand automatic run (process)", Path("a/auto")));
    if (!s_.before.empty()) {
      MakeProgramFolder(s_, Path("a/before"), a, b, true, s_.before);
      table_.Measure(name, AutoRun(kBefore + std::string(" run (process)"), Path("a/before")));
    }
    table_.Measure(name, Rsync("rsync -an A/ B/ + B/ A/", a, b, true));
    Tool unison{"unison A B (second run, with its archive)",
                {{{"unison", a, b, "-batch", "-silent", "-times", "-perms", "0", "-prefer", "newer",
                   "-confirmbigdel=false"},
                  {"UNISON=" + Path("a/unison")}}}};
    if (!have_unison_) unison.absent = "not installed";
    // The first run, which builds the archive, is the warm-up run.
    table_.Measure(name, unison);
    table_.Measure(name, Ffs("FreeFileSync batch (compare, nothing to do)",
                             WriteFfsBatch(Path("a/job.ffs_batch"), a, b, Path("a/ffs-logs"))));
    for (unsigned threads : {1u, 2u, 4u, 8u}) {
      Tool walk = FloorWalk({a, b}, threads);
      walk.count_calls = threads == 8;
      table_.Measure(name, walk);
    }

    if (!two_cpus_.empty()) {
      const std::string pinned = TwoCpusName(name);
      std::fprintf(stderr, "case %s\n", pinned.c_str());
      table_.Measure(pinned, OnTwoCpus(FindFloor(a, b)), true);
      table_.Measure(pinned, OnTwoCpus(FloorWalk({a, b}, 2)));
      table_.Measure(pinned, OnTwoCpus(EnginePreScan(Path("a/scan"))));
      table_.Measure(pinned,
                     OnTwoCpus(AutoRun("kestrand automatic run (process)", Path("a/auto"))));
      table_.Measure(pinned, OnTwoCpus(Rsync("rsync -an A/ B/ + B/ A/", a, b, true)));
    }
    if (!s_.keep) RemoveAll(Path("a"));
  }

  void CaseB() {
    const std::string name = "b: " + Count(s_.files) + " files, diverged";
    std::fprintf(stderr, "case %s\n", name.c_str());
    const std::string pa = Path("b/pristine-A"), pb = Path("b/pristine-B");
    const std::string a = Path("b/A"), b = Path("b/B");
    RemoveAll(Path("b"));
    Must({"mkdir", "-p", Path("b")});
    MakeTree(pa, s_.files);
    CopyTree(pa, pb);
    const std::string changed = Path("b/changed.txt");
    const std::string divergence = Captured({s_.tools + "/bench_tree", "diverge", pa, pb, changed});
    std::fprintf(stderr, "  %s\n", divergence.c_str());
    divergence_ = divergence;
    MakeProgramFolder(s_, Path("b/scan"), pa, pb, false);
    MakeProgramFolder(s_, Path("b/auto"), a, b, true);
    MakeProgramFolder(s_, Path("b/stop"), a, b, false);
    CopyTree(pa, a);
    CopyTree(pb, b);
    Sync();
    // Between the runs of a tool only what a sync changes is put back, from the list that the
    // divergence made (the copies of the files it replaced are written anew, so a replacement
    // frees a file as it would in a user's tree); before its first run, every file that differs.
    const auto fresh = [this, pa, pb, a, b, changed] {
      Must({s_.tools + "/bench_tree", "reset", pa, pb, a, b, changed});
      Sync();
    };
    const auto thorough = [this, pa, pb, a, b] {
      ResetTree(pa, a);
      ResetTree(pb, b);
      Sync();
    };

    table_.Measure(name, FindFloor(pa, pb), true);
    table_.Measure(name, EnginePreScan(Path("b/scan")));
    table_.Measure(name, WindowPreScan(Path("b/scan")));
    MeasureUpdates(name, "b", "fresh copies", a, b, fresh, thorough);
    if (!s_.before.empty()) {
      MakeProgramFolder(s_, Path("b/before"), a, b, true, s_.before);
      Tool before =
          AutoRun(kBefore + std::string(" update (process, fresh copies)"), Path("b/before"));
      before.prepare = fresh;
      before.runs = std::min(s_.runs, 3);
      before.prepare_once = thorough;
      CheckedMeasure(name, before, a, b);
    }
    table_.Note(name, "unison",
                "not run: its second run needs an archive of the trees before "
                "they diverged, which fresh copies do not keep");

    // Where the update's time goes: the engine behind a window that draws nothing, and the
    // copies that it makes, alone.
    Tool engine = EngineUpdate(Path("b/auto"));
    engine.prepare = fresh;
    engine.runs = std::min(s_.runs, 3);
    engine.prepare_once = thorough;
    CheckedMeasure(name, engine, a, b);
    for (unsigned threads : {1u, s_.copy_threads}) {
      Tool copies = CopiesAlone(a, b, threads);
      copies.prepare = fresh;
      copies.runs = std::min(s_.runs, 3);
      copies.prepare_once = thorough;
      CheckedMeasure(name, copies, a, b);
      if (s_.copy_threads == 1) break;
    }
    // A STOP a third of the way through the update's actions.
    Tool stop = StopLatency("STOP during the update (a third of the way, fresh copies)",
                            Path("b/stop"), {"--after-actions", "0.333"});
    stop.prepare = fresh;
    stop.prepare_once = thorough;
    table_.Measure(name, stop);

    if (!two_cpus_.empty()) {
      const std::string pinned = TwoCpusName(name);
      std::fprintf(stderr, "case %s\n", pinned.c_str());
      table_.Measure(pinned, OnTwoCpus(FindFloor(pa, pb)), true);
      Tool ours =
          OnTwoCpus(AutoRun("kestrand automatic update (process, fresh copies)", Path("b/auto")));
      ours.prepare = fresh;
      ours.runs = std::min(s_.runs, 3);
      ours.prepare_once = thorough;
      CheckedMeasure(pinned, ours, a, b);
      Tool rsync = OnTwoCpus(Rsync("rsync -au A/ B/ + B/ A/ (fresh copies)", a, b, false));
      rsync.prepare = fresh;
      rsync.runs = std::min(s_.runs, 3);
      rsync.prepare_once = thorough;
      CheckedMeasure(pinned, rsync, a, b);
    }
    if (!s_.keep) RemoveAll(Path("b"));
  }

  // Measures the updates of a case (kestrand's automatic run, rsync both ways, FreeFileSync)
  // from the trees that fresh prepares before every run, in the case's folder dir.
  // note, when not empty, goes into the tools' names ("fresh copies").
  void MeasureUpdates(const std::string& name, const std::string& dir, const std::string& note,
                      const std::string& a, const std::string& b,
                      const std::function<void()>& fresh,
                      const std::function<void()>& fresh_once = nullptr) {
    const std::string suffix = note.empty() ? "" : " (" + note + ")";
    Tool tools[] = {
        AutoRun("kestrand automatic update (process" + (note.empty() ? "" : ", " + note) + ")",
                Path(dir + "/auto")),
        Rsync("rsync -au A/ B/ + B/ A/" + suffix, a, b, false),
        Ffs("FreeFileSync batch" + suffix,
            WriteFfsBatch(Path(dir + "/job.ffs_batch"), a, b, Path(dir + "/ffs-logs"))),
    };
    for (Tool& tool : tools) {
      tool.prepare = fresh;
      tool.prepare_once = fresh_once;
      CheckedMeasure(name, tool, a, b);
    }
  }

  // Measures an update and then checks that it left the two trees alike.
  void CheckedMeasure(const std::string& name, const Tool& tool, const std::string& a,
                      const std::string& b, bool floor = false) {
    const Row& row = table_.Measure(name, tool, floor);
    if (row.median < 0) return;
    const Outcome diff = Run({{"diff", "-rq", a, b}, {}, true}, 600);
    if (diff.status != 0) {
      std::fprintf(stderr, "  after %s the trees differ (see the log)\n", tool.name.c_str());
      LogLine("after " + tool.name + " the trees differ:\n" + diff.out.substr(0, 4000));
      table_.Note(name, tool.name, "left the trees different (see the log)");
    }
  }

  // A first sync: every file of A copied to B, where B holds A's folders without their files,
  // and where B is empty. kestrand's automatic run (both directions, as always) beside cp -a
  // (one way, the floor) and rsync's two runs.
  void CaseF() {
    const std::string base = "f: first sync of " + Count(s_.first_sync_files) + " files";
    std::fprintf(stderr, "case %s\n", base.c_str());
    const std::string a = Path("f/A"), b = Path("f/B"), folders = Path("f/folders");
    RemoveAll(Path("f"));
    Must({"mkdir", "-p", Path("f")});
    MakeTree(a, s_.first_sync_files);
    Must({"mkdir", folders});
    Must({"sh", "-c",
          "cd \"$1\" && find . -mindepth 1 -type d -print0 | (cd \"$2\" && xargs -0r mkdir)", "sh",
          a, folders});
    MakeProgramFolder(s_, Path("f/auto"), a, b, true);
    if (!s_.before.empty()) MakeProgramFolder(s_, Path("f/before"), a, b, true, s_.before);
    struct Variant {
      const char* name;
      bool folders;
    };
    for (const Variant v :
         {Variant{"into B's existing folders", true}, Variant{"into an empty B", false}}) {
      const std::string name = base + ", " + v.name;
      std::fprintf(stderr, "case %s\n", name.c_str());
      const auto fresh = [this, b, folders, v] {
        RemoveAll(b);
        if (v.folders) {
          Must({"cp", "-a", folders, b});
        } else {
          Must({"mkdir", b});
        }
        Sync();
      };
      // Each run ends with the removal of what it wrote, the longest step on a disk mounted
      // with discard: three runs of the two that the target compares, two of rsync.
      Tool cp{"cp -a A/. B/ (floor)", {{{"cp", "-a", a + "/.", b + "/"}}}, fresh};
      cp.count_calls = true;
      Tool ours = AutoRun("kestrand automatic update (process)", Path("f/auto"));
      Tool before = AutoRun(kBefore + std::string(" update (process)"), Path("f/before"));
      // A build before the automatic run answered the list-full question itself waits for an
      // answer that nobody gives, after 32,767 copies.
      before.timeout = 60;
      Tool rsync = Rsync("rsync -au A/ B/ + B/ A/", a, b, false);
      std::vector<Tool*> tools = {&cp, &ours};
      if (!s_.before.empty()) tools.push_back(&before);
      tools.push_back(&rsync);
      for (Tool* tool : tools) {
        tool->prepare = fresh;
        tool->runs = std::min(s_.runs, tool == &rsync ? 2 : 3);
        CheckedMeasure(name, *tool, a, b, tool == &cp);
      }
    }
    if (!s_.keep) RemoveAll(Path("f"));
  }

  void CaseC() {
    const std::string name = "c: " + std::to_string(s_.big_count) + " files of " +
                             std::to_string(s_.big_mib) + " MiB, one side";
    std::fprintf(stderr, "case %s\n", name.c_str());
    const std::string a = Path("c/A"), b = Path("c/B");
    RemoveAll(Path("c"));
    Must({"mkdir", "-p", Path("c")});
    Must({s_.tools + "/bench_tree", "big", a, std::to_string(s_.big_count),
          std::to_string(s_.big_mib)});
    MakeProgramFolder(s_, Path("c/auto"), a, b, true);
    Sync();
    const auto fresh = [this, b] {
      RemoveAll(b);
      Must({"mkdir", b});
      Sync();
    };
    Tool cp{"cp -a A/. B/ (floor)", {{{"cp", "-a", a + "/.", b + "/"}}}, fresh};
    table_.Measure(name, cp, true);
    MeasureUpdates(name, "c", "", a, b, fresh);
    if (!s_.keep) RemoveAll(Path("c"));
  }

  void CaseD() {
    const std::string name_base = "d: skip.dat of ";
    std::fprintf(stderr, "case d: skip.dat up to %s lines\n", Count(s_.skip_lines).c_str());
    const std::string a = Path("d/A"), b = Path("d/B");
    RemoveAll(Path("d"));
    Must({"mkdir", "-p", Path("d")});
    MakeTree(a, 1000);
    CopyTree(a, b);
    MakeProgramFolder(s_, Path("d/scan"), a, b, false);
    for (uint64_t lines : {uint64_t{0}, s_.skip_lines / 4, s_.skip_lines / 2, s_.skip_lines}) {
      const std::string name = name_base + Count(lines) + " lines, 1,000 files identical";
      Must(
          {s_.tools + "/bench_tree", "skip", Path("d/scan/skip.dat"), std::to_string(lines), a, b});
      Sync();
      table_.Measure(name, {"wc -l skip.dat (floor)", {{{"wc", "-l", Path("d/scan/skip.dat")}}}},
                     lines > 0);
      const Row& row = table_.Measure(name, EnginePreScan(Path("d/scan")));
      skip_times_.emplace_back(lines, row.median);
    }
    if (!s_.keep) RemoveAll(Path("d"));
  }

  // STOP in the middle of one large file, a real one (a sparse file's holes read slowly the
  // first time), copied to an empty side: the click comes once a quarter of it is written.
  void CaseS() {
    const std::string name = "s: STOP in the middle of a " + Count(s_.stop_mib) + " MiB file";
    std::fprintf(stderr, "case %s\n", name.c_str());
    const std::string a = Path("s/A"), b = Path("s/B");
    RemoveAll(Path("s"));
    Must({"mkdir", "-p", a, b});
    struct statvfs fs {};
    const uint64_t bytes = s_.stop_mib << 20;
    if (::statvfs(Path("s").c_str(), &fs) == 0 &&
        static_cast<uint64_t>(fs.f_bavail) * fs.f_frsize < 2 * bytes + (1ull << 30)) {
      table_.Note(name, "STOP in the middle of the file",
                  "not run: " + Count(static_cast<uint64_t>(fs.f_bavail) * fs.f_frsize >> 20) +
                      " MiB free in " + s_.work);
      return;
    }
    Must({s_.tools + "/bench_tree", "big", a, "1", std::to_string(s_.stop_mib)});
    MakeProgramFolder(s_, Path("s/stop"), a, b, false);
    const auto fresh = [this, b] {
      RemoveAll(b);
      Must({"mkdir", b});
      Sync();
    };
    fresh();
    Tool copy = CopiesAlone(a, b, 1);
    copy.name = "the file's copy alone: fs::CopyFile";
    copy.prepare = fresh;
    copy.runs = std::min(s_.runs, 3);
    copy.warm_up = false;
    table_.Measure(name, copy);
    Tool stop = StopLatency("STOP in the middle of the file (a quarter written)", Path("s/stop"),
                            {"--after-bytes", std::to_string(bytes / 4), b});
    stop.prepare = fresh;
    table_.Measure(name, stop);
    if (!s_.keep) RemoveAll(Path("s"));
  }

  void CaseM() {
    if (s_.memory_files == 0) return;
    std::fprintf(stderr, "case m: memory\n");
    struct statvfs fs {};
    Must({"mkdir", "-p", Path("m")});
    const uint64_t inodes_needed = 2 * (s_.memory_files + s_.memory_files / 15 + s_.memory_small);
    if (::statvfs(Path("m").c_str(), &fs) == 0 && fs.f_favail < inodes_needed + 100000) {
      table_.Note("m: memory", "kestrand automatic run",
                  "not run: " + Count(inodes_needed) + " inodes needed, " + Count(fs.f_favail) +
                      " free in " + s_.work);
      return;
    }
    for (uint64_t files : {s_.memory_small, s_.memory_files}) {
      const std::string dir = "m/" + std::to_string(files);
      const std::string a = Path(dir + "/A"), b = Path(dir + "/B");
      Must({"mkdir", "-p", Path(dir)});
      // Empty files: the memory of a run does not depend on what the files hold. Nothing is
      // written into the trees, so B's files may be A's, linked: made in a fraction of a copy's
      // time.
      MakeTree(a, files, 0);
      RemoveAll(b);
      Must({"cp", "-al", a, b});
      MakeProgramFolder(s_, Path(dir + "/auto"), a, b, true);
      MakeProgramFolder(s_, Path(dir + "/scan"), a, b, false);
      Sync();
      const std::string name = "m: " + Count(files) + " empty files, identical";
      const int runs = files > 100000 ? 1 : 3;
      Tool floor = FindFloor(a, b);
      floor.runs = runs;
      table_.Measure(name, floor, true);
      Tool walk = FloorWalk({a, b}, 8);
      walk.runs = runs;
      walk.count_calls = true;
      table_.Measure(name, walk);
      Tool engine = EnginePreScan(Path(dir + "/scan"));
      engine.runs = runs;
      table_.Measure(name, engine);
      Tool ours = AutoRun("kestrand automatic run (process)", Path(dir + "/auto"));
      ours.runs = runs;
      table_.Measure(name, ours);
      if (!s_.before.empty()) {
        MakeProgramFolder(s_, Path(dir + "/before"), a, b, true, s_.before);
        Tool before = AutoRun(kBefore + std::string(" run (process)"), Path(dir + "/before"));
        before.runs = runs;
        table_.Measure(name, before);
      }
      memory_names_.push_back(name);
      if (!s_.keep) RemoveAll(Path(dir));
    }
  }

 public:
  static std::string Count(uint64_t n) { return Thousands(n); }

 private:
  Settings s_;
  Table table_;
  bool have_rsync_ = false, have_unison_ = false, have_ffs_ = false;
  bool have_window_ = false, have_kestrand_ = false;
  std::string two_cpus_;  // the CPUs of the pass on two CPUs, as taskset names them (empty: none)
  std::string divergence_;
  std::vector<std::pair<uint64_t, double>> skip_times_;
  std::vector<std::string> memory_names_;
};

// Whether targets that hold only at the full sizes are judged (not in a quick run).
bool g_judge_sized = true;

// One target line: met or missed, and by how much. A sized target (one whose ratio the full
// sizes make stable: start-up and noise weigh far more in small trees) is only shown, not
// judged, in a quick run.
void Target(FILE* out, const std::string& what, std::optional<double> value, double limit,
            bool at_most, const std::string& unit = "x", bool sized = true) {
  if (!value) {
    std::fprintf(out, "- %s: not measured\n", what.c_str());
    return;
  }
  std::fprintf(out, "- %s: %.2f%s (target %s %.2f%s", what.c_str(), *value, unit.c_str(),
               at_most ? "at most" : "at least", limit, unit.c_str());
  if (sized && !g_judge_sized) {
    std::fprintf(out, " at the full sizes): not judged at the quick run's sizes\n");
    return;
  }
  const bool met = at_most ? *value <= limit : *value >= limit;
  std::fprintf(out, "): %s", met ? "met" : "MISSED");
  if (!met) {
    std::fprintf(out, " by %.0f%%", 100 * std::abs(*value - limit) / limit);
  }
  std::fprintf(out, "\n");
}

void Bench::PrintTargets(FILE* out) const {
  const auto median = [&](const std::string& c, const std::string& tool) -> std::optional<double> {
    const Row* row = table_.Find(c, tool);
    if (row == nullptr) return std::nullopt;
    return row->median;
  };
  const auto ratio = [](std::optional<double> x, std::optional<double> y) -> std::optional<double> {
    if (!x || !y || *y <= 0) return std::nullopt;
    return *x / *y;
  };
  // Peak memory beside the build given with --before (target: at most 8 MiB more).
  const auto memory = [&](const std::string& c, const std::string& ours,
                          const std::string& before) {
    const Row* now = table_.Find(c, ours);
    const Row* then = table_.Find(c, before);
    if (now == nullptr) return;
    if (then == nullptr) {
      std::fprintf(out,
                   "- %s: peak RSS of the %s %.1f MiB (target: at most 8 MiB above the program's "
                   "before, given with --before)\n",
                   c.substr(0, 1).c_str(), ours.c_str(), static_cast<double>(now->rss_kib) / 1024);
      return;
    }
    Target(out, c.substr(0, 1) + ": peak RSS of the " + ours + " less the program's before",
           static_cast<double>(now->rss_kib - then->rss_kib) / 1024, 8, true, " MiB");
  };
  const std::string find_floor = "find A B -type f -printf '%s %T@\\n' (floor)";
  // The targets of the cases that ran.
  const auto ran = [&](char c) { return s_.cases.find(c) != std::string::npos; };
  std::fprintf(out, "Targets, as measured in this run:\n");
  if (ran('a')) {
    const std::string c = "a: " + Count(s_.files) + " files, identical";
    const auto floor = median(c, find_floor);
    const auto engine = median(c, "engine pre-scan (null window)");
    const auto window = median(c, "window pre-scan (offscreen, click to end)");
    const auto autorun = median(c, "kestrand automatic run (process)");
    Target(out, "a: engine pre-scan / find", ratio(engine, floor), 1.5, true);
    Target(out, "a: engine pre-scan / find (aim)", ratio(engine, floor), 1.0, true);
    Target(out, "a: automatic run / find", ratio(autorun, floor), 0.25, true);
    Target(out, "a: automatic run / the floor walker with 8 threads (stretch)",
           ratio(autorun, median(c, FloorWalk({}, 8).name)), 2.0, true);
    Target(out, "a: window pre-scan / engine pre-scan", ratio(window, engine), 1.2, true);
    for (const char* peer : {"rsync -an A/ B/ + B/ A/", "unison A B (second run, with its archive)",
                             "FreeFileSync batch (compare, nothing to do)"}) {
      Target(out, std::string("a: automatic run / ") + peer, ratio(autorun, median(c, peer)), 1.0,
             true);
    }
    memory(c, "kestrand automatic run (process)", kBefore + std::string(" run (process)"));
    const std::string pinned = TwoCpusName(c);
    if (!two_cpus_.empty()) {
      Target(out, "a, 2 CPUs: automatic run / find",
             ratio(median(pinned, "kestrand automatic run (process)"), median(pinned, find_floor)),
             0.7, true);
    }
  }
  if (ran('b')) {
    const std::string c = "b: " + Count(s_.files) + " files, diverged";
    const std::string ours_name = "kestrand automatic update (process, fresh copies)";
    const std::string rsync_name = "rsync -au A/ B/ + B/ A/ (fresh copies)";
    const auto ours = median(c, ours_name);
    const auto rsync = median(c, rsync_name);
    Target(out, "b: automatic update / rsync's two real runs", ratio(ours, rsync), 0.3, true);
    Target(out, "b: automatic update / FreeFileSync",
           ratio(ours, median(c, "FreeFileSync batch (fresh copies)")), 0.8, true);
    Target(out, "b: automatic update (process) / engine update (null window)",
           ratio(ours, median(c, "engine update (null window, fresh copies)")), 1.15, true);
    const auto stop = median(c, "STOP during the update (a third of the way, fresh copies)");
    Target(out, "b: STOP answered during the update",
           stop ? std::optional<double>(*stop * 1000) : std::nullopt, 50, true, " ms", false);
    memory(c, ours_name, kBefore + std::string(" update (process, fresh copies)"));
    const std::string pinned = TwoCpusName(c);
    if (!two_cpus_.empty()) {
      Target(out, "b, 2 CPUs: automatic update / rsync's two real runs",
             ratio(median(pinned, ours_name), median(pinned, rsync_name)), 0.6, true);
    }
  }
  for (const char* variant : {"into B's existing folders", "into an empty B"}) {
    if (!ran('f')) break;
    const std::string c = "f: first sync of " + Count(s_.first_sync_files) + " files, " + variant;
    Target(
        out, "f, " + std::string(variant) + ": automatic update / cp -a",
        ratio(median(c, "kestrand automatic update (process)"), median(c, "cp -a A/. B/ (floor)")),
        1.0, true);
  }
  if (ran('c')) {
    const std::string c = "c: " + std::to_string(s_.big_count) + " files of " +
                          std::to_string(s_.big_mib) + " MiB, one side";
    const auto cp = median(c, "cp -a A/. B/ (floor)");
    const auto ours = median(c, "kestrand automatic update (process)");
    Target(out, "c: copy throughput / cp -a's", ratio(cp, ours), 1.0, false);
  }
  if (ran('s')) {
    const std::string c = "s: STOP in the middle of a " + Count(s_.stop_mib) + " MiB file";
    const auto stop = median(c, "STOP in the middle of the file (a quarter written)");
    Target(out, "s: STOP answered in the middle of a large file",
           stop ? std::optional<double>(*stop * 1000) : std::nullopt, 50, true, " ms", false);
  }
  if (skip_times_.size() == 4 && skip_times_[0].second >= 0 && skip_times_[3].second >= 0 &&
      skip_times_[2].second >= 0) {
    const double base = skip_times_[0].second;
    const double half = skip_times_[2].second - base;
    const double full = skip_times_[3].second - base;
    std::fprintf(out, "- d: skip.dat cost per line:");
    for (size_t i = 1; i < skip_times_.size(); ++i) {
      std::fprintf(out, " %s lines %.0f ns%s", Count(skip_times_[i].first).c_str(),
                   1e9 * (skip_times_[i].second - base) /
                       static_cast<double>(std::max<uint64_t>(1, skip_times_[i].first)),
                   i + 1 < skip_times_.size() ? "," : "\n");
    }
    Target(out, "d: cost of the largest skip.dat / cost of half of it (linear: 2)",
           half > 0 ? std::optional<double>(full / half) : std::nullopt, 2.3, true);
  }
  if (memory_names_.size() == 2) {
    const Row* small = table_.Find(memory_names_[0], "kestrand automatic run (process)");
    const Row* large = table_.Find(memory_names_[1], "kestrand automatic run (process)");
    if (small && large) {
      Target(out, "m: peak RSS of the automatic run, large trees less small trees",
             static_cast<double>(large->rss_kib - small->rss_kib) / 1024, 32, true, " MiB");
    } else {
      Target(out, "m: peak RSS, large less small", std::nullopt, 32, true);
    }
    Target(out, "m: automatic run / find, " + memory_names_[1],
           ratio(median(memory_names_[1], "kestrand automatic run (process)"),
                 median(memory_names_[1], find_floor)),
           0.25, true);
    memory(memory_names_[1], "kestrand automatic run (process)",
           kBefore + std::string(" run (process)"));
  }
}

void Bench::PrintBreakdown(FILE* out) const {
  const std::string c = "b: " + Count(s_.files) + " files, diverged";
  const Row* process = table_.Find(c, "kestrand automatic update (process, fresh copies)");
  const Row* engine = table_.Find(c, "engine update (null window, fresh copies)");
  const Row* one = table_.Find(c, CopiesAlone("", "", 1).name);
  const Row* many = table_.Find(c, CopiesAlone("", "", s_.copy_threads).name);
  if (process == nullptr || engine == nullptr) return;
  std::fprintf(out, "Where case b's automatic update spends its time, as measured in this run:\n");
  std::fprintf(out,
               "- the process %.3f s: the engine behind a window that draws nothing %.3f s, the "
               "window %.3f s (%.0f%% of the process)\n",
               process->median, engine->median, process->median - engine->median,
               100 * (process->median - engine->median) / process->median);
  if (one != nullptr) {
    std::fprintf(out,
                 "- the copies that it makes, alone and one at a time as the copier makes them: "
                 "%.3f s (%.0f%% of the engine's update)",
                 one->median, 100 * one->median / engine->median);
    if (many != nullptr && many != one) {
      std::fprintf(out, "; %u at once: %.3f s (%.2f times as fast)", s_.copy_threads, many->median,
                   one->median / many->median);
    }
    std::fprintf(out, "\n");
  }
  std::fprintf(out, "\n");
}

// ---- Main ---------------------------------------------------------------------------------

uint64_t Number(const std::string& text) {
  char* end = nullptr;
  const unsigned long long value = std::strtoull(text.c_str(), &end, 10);
  if (end == text.c_str() || *end != '\0') {
    std::fprintf(stderr, "bench_driver: not a number: %s\n", text.c_str());
    std::exit(2);
  }
  return value;
}

std::string FileSystemName(const std::string& path) {
  struct statfs fs {};
  if (::statfs(path.c_str(), &fs) != 0) return "?";
  switch (static_cast<unsigned long>(fs.f_type)) {
    case 0xEF53:
      return "ext4";
    case 0x01021994:
      return "tmpfs";
    case 0x9123683E:
      return "btrfs";
    case 0x58465342:
      return "xfs";
    case 0x794C7630:
      return "overlayfs";
    default:
      return "type " + std::to_string(static_cast<unsigned long>(fs.f_type));
  }
}

std::string Load() {
  double loads[3] = {0, 0, 0};
  if (::getloadavg(loads, 3) != 3) return "?";
  char text[64];
  std::snprintf(text, sizeof text, "%.2f %.2f %.2f", loads[0], loads[1], loads[2]);
  return text;
}

int Usage() {
  std::fprintf(stderr,
               "usage: bench_driver --program DIR --tools DIR [--files N] [--big-count N]\n"
               "         [--big-mib N] [--skip-lines N] [--memory-files N] [--stop-mib N]\n"
               "         [--copy-threads N] [--first-sync-files N] [--runs N]\n"
               "         [--cases abfcdms] [--counted abfm] [--one-pass] [--before DIR]\n"
               "         [--work DIR] [--display :N] [--keep] [--quick]\n"
               "  --counted: the cases whose system calls are counted (perf stat, strace)\n"
               "  --one-pass: no second pass of cases a and b on two CPUs\n"
               "  --before: another build's program folder, run beside this one (a, b, f, m)\n"
               "  --quick: the sizes are small: targets that need the full sizes not judged\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  Settings s;
  s.copy_threads = static_cast<unsigned>(
      std::clamp<long>(::sysconf(_SC_NPROCESSORS_ONLN), 1, static_cast<long>(s.copy_threads)));
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const auto value = [&]() -> std::string {
      if (i + 1 >= argc) std::exit(Usage());
      return argv[++i];
    };
    if (arg == "--files")
      s.files = Number(value());
    else if (arg == "--big-count")
      s.big_count = static_cast<unsigned>(Number(value()));
    else if (arg == "--big-mib")
      s.big_mib = Number(value());
    else if (arg == "--skip-lines")
      s.skip_lines = Number(value());
    else if (arg == "--memory-files")
      s.memory_files = Number(value());
    else if (arg == "--stop-mib")
      s.stop_mib = Number(value());
    else if (arg == "--copy-threads")
      s.copy_threads = static_cast<unsigned>(std::max<uint64_t>(1, Number(value())));
    else if (arg == "--runs")
      s.runs = static_cast<int>(Number(value()));
    else if (arg == "--cases")
      s.cases = value();
    else if (arg == "--work")
      s.work = value();
    else if (arg == "--program")
      s.program = value();
    else if (arg == "--tools")
      s.tools = value();
    else if (arg == "--display")
      s.display = value();
    else if (arg == "--keep")
      s.keep = true;
    else if (arg == "--first-sync-files")
      s.first_sync_files = Number(value());
    else if (arg == "--counted")
      s.counted = value();
    else if (arg == "--one-pass")
      s.two_cpus = false;
    else if (arg == "--before")
      s.before = value();
    else if (arg == "--quick")
      s.quick = true;
    else
      return Usage();
  }
  if (s.program.empty() || s.tools.empty() || s.runs < 1) return Usage();
  Must({"mkdir", "-p", s.work});
  g_log_path = s.work + "/bench.log";
  WriteFile(g_log_path, "");

  g_judge_sized = !s.quick;
  for (int signal_number : {SIGINT, SIGTERM, SIGHUP}) ::signal(signal_number, EndWithChild);
  const std::string load_before = Load();
  const auto started = std::time(nullptr);
  const auto started_steady = std::chrono::steady_clock::now();
  Bench bench(s);
  bench.RunAll();
  const double took =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started_steady).count();

  char date[32];
  std::strftime(date, sizeof date, "%Y-%m-%d", std::localtime(&started));
  struct utsname host {};
  ::uname(&host);
  std::printf("\nMeasured %s on %ld cores, Linux %s; trees on %s (%s); load %s before, %s after.\n",
              date, ::sysconf(_SC_NPROCESSORS_ONLN), host.release, s.work.c_str(),
              FileSystemName(s.work).c_str(), load_before.c_str(), Load().c_str());
  std::printf(
      "Warm caches: every tool has one run first that does not count (in the cases whose "
      "system calls are counted, the run that counts them), then the median of %d runs (%d for "
      "case b's other rows and its pass on two CPUs, and in case f, rsync's %d; case m: one run "
      "at more than 100,000 files).\n",
      s.runs, std::min(s.runs, 3), std::min(s.runs, 2));
  const std::string versions[] = {
      Captured({"sh", "-c", "rsync --version | head -n 1"}),
      Captured({"sh", "-c", "unison -version 2>&1 | head -n 1"}),
      Captured({"sh", "-c", "dpkg-query -W -f '${Version}' freefilesync 2>/dev/null"})};
  if (!bench.divergence().empty()) std::printf("Case b: %s.\n", bench.divergence().c_str());
  std::printf("Peers: %s; %s; FreeFileSync %s.\n\n",
              versions[0].empty() ? "rsync not installed" : versions[0].c_str(),
              versions[1].empty() ? "unison not installed" : versions[1].c_str(),
              versions[2].empty() ? "not installed" : versions[2].c_str());
  bench.table().Print(stdout);
  std::printf("\n");
  bench.table().PrintCalls(stdout);
  bench.PrintBreakdown(stdout);
  bench.PrintTargets(stdout);
  std::printf("\nThe driver's cases took %d min %02d s (the trees made, every run, the counts).\n",
              static_cast<int>(took) / 60, static_cast<int>(took) % 60);
  return 0;
}
