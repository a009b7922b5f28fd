// UpdateLog: the dated log of an update, LOG/LOG-mm-dd-yyyy.txt in the program folder.
#pragma once

#include <ctime>
#include <functional>
#include <string>

#include "kestrand/engine/options.h"
#include "platform/file.h"
#include "platform/fs_error.h"

namespace kestrand {

// "mm-dd-yyyy" and "hh:mm:ss" (24-hour clock) of a local time, whatever the locale.
std::string DateText(std::time_t when);
std::string TimeText(std::time_t when);

// When the log failed: a line could not be written (the update goes on without the log), or
// the closed log could not be made durable.
enum class LogFailure { kWrite, kClose };

class UpdateLog {
 public:
  // on_failure is told once per open log when it fails.
  explicit UpdateLog(
      std::function<void(LogFailure when, const std::string& file, const std::string& reason)>
          on_failure);

  // The log's path for the day of when.
  static std::string PathFor(const std::string& program_folder, std::time_t when);

  // Opens the day's log for appending (created when missing) and writes the header lines, on a
  // line of their own when the log ends inside a line (cut short by a crash). The date of the
  // name and the date and time of the first line are taken separately from now(). Throws FsError
  // when the log cannot be opened or the header cannot be written (then nothing of it is).
  void OpenAndWriteHeader(const std::string& program_folder, const Options& options,
                          const std::function<std::time_t()>& now);

  // Appends text and CR LF, whole or not at all. After a failure (reported through on_failure,
  // never thrown) no later line is written, so the log holds the update's first lines with no
  // gap and no part of a line.
  void WriteLine(const std::string& text);

  bool IsOpen() const { return file_.IsOpen(); }
  // Syncs the log to the disk and closes it: once per update, as each line is only handed to the
  // file system (a sync per line would cost a wait for the disk per action). A failure is
  // reported through on_failure (unless one was already), never thrown as FsError. Does nothing
  // when closed.
  void Close();

 private:
  void Report(LogFailure when, const FsError& error);

  std::function<void(LogFailure, const std::string&, const std::string&)> on_failure_;
  File file_;
  bool failed_ = false;
};

}  // namespace kestrand
