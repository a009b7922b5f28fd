// UpdateLog: the dated log of an update, LOG/LOG-mm-dd-yyyy.txt in the program folder.
#pragma once

#include <ctime>
#include <functional>
#include <string>

#include "kestrand/engine/options.h"
#include "platform/file.h"

namespace kestrand {

// "mm-dd-yyyy" and "hh:mm:ss" (24-hour clock) of a local time, whatever the locale.
std::string DateText(std::time_t when);
std::string TimeText(std::time_t when);

class UpdateLog {
 public:
  // on_write_failure is told once per open log when a write fails (the update goes on).
  explicit UpdateLog(
      std::function<void(const std::string& file, const std::string& reason)> on_write_failure);

  // The log's path for the day of when.
  static std::string PathFor(const std::string& program_folder, std::time_t when);

  // Opens the day's log for appending (created when missing) and writes the header lines.
  // The date of the name and the date and time of the first line are taken separately from
  // now(). Throws FsError when the log cannot be opened or the header cannot be written.
  void OpenAndWriteHeader(const std::string& program_folder, const Options& options,
                          const std::function<std::time_t()>& now);

  // Appends text and CR LF. A failure is reported once through on_write_failure, never thrown.
  void WriteLine(const std::string& text);

  bool IsOpen() const { return file_.IsOpen(); }
  void Close() noexcept { file_.Close(); }

 private:
  std::function<void(const std::string&, const std::string&)> on_write_failure_;
  File file_;
  bool failure_reported_ = false;
};

}  // namespace kestrand
