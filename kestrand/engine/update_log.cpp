#include "kestrand/engine/update_log.h"

#include <cstdio>

#include "platform/fs.h"
#include "platform/fs_error.h"

namespace kestrand {
namespace {

std::tm LocalTime(std::time_t when) {
  std::tm parts{};
#ifdef _WIN32
  localtime_s(&parts, &when);
#else
  localtime_r(&when, &parts);
#endif
  return parts;
}

std::string OnOff(bool on) { return on ? "ON" : "OFF"; }

}  // namespace

std::string DateText(std::time_t when) {
  const std::tm t = LocalTime(when);
  char text[32];
  std::snprintf(text, sizeof text, "%02d-%02d-%04d", t.tm_mon + 1, t.tm_mday, t.tm_year + 1900);
  return text;
}

std::string TimeText(std::time_t when) {
  const std::tm t = LocalTime(when);
  char text[32];
  std::snprintf(text, sizeof text, "%02d:%02d:%02d", t.tm_hour, t.tm_min, t.tm_sec);
  return text;
}

UpdateLog::UpdateLog(
    std::function<void(LogFailure when, const std::string& file, const std::string& reason)>
        on_failure)
    : on_failure_(std::move(on_failure)) {}

std::string UpdateLog::PathFor(const std::string& program_folder, std::time_t when) {
  return program_folder + fs::kSeparator + "LOG" + fs::kSeparator + "LOG-" + DateText(when) +
         ".txt";
}

void UpdateLog::OpenAndWriteHeader(const std::string& program_folder, const Options& options,
                                   const std::function<std::time_t()>& now) {
  Close();
  failed_ = false;
  file_ = File::Open(PathFor(program_folder, now()), File::Mode::kAppend);
  const std::time_t at = now();
  std::string header;
  try {
    // A log that ends inside a line (one cut short when the system stopped) gets its line end
    // first, so that the header starts a line of its own.
    if (const uint64_t size = file_.Size(); size > 0) {
      char last = '\n';
      file_.ReadAt(size - 1, &last, 1);
      if (last == '\r') header = "\n";
      if (last != '\r' && last != '\n') header = "\r\n";
    }
  } catch (...) {
    file_ = File();
    throw;
  }
  header += "Kestrand Log file Generated on " + DateText(at) + " at " + TimeText(at) + "\r\n";
  header += "Program Options at time of Generation:\r\n";
  header += "     Automatic Program Execution: " + OnOff(options.AutoRun) + "\r\n";
  header += "     Transfer Missing Files: " + OnOff(options.TransferMissingFiles) + "\r\n";
  header += "     Transfer Missing Folders: " + OnOff(options.TransferMissingFolders) + "\r\n";
  header += "     Transfer Newer Files: " + OnOff(options.TransferNewerFiles) + "\r\n";
  header += "     Keep Log: ON\r\n";
  header += "\r\n";
  header += "Actions Preformed:\r\n";
  header += "\r\n";
  try {
    file_.Append(header);
  } catch (...) {
    file_ = File();
    throw;
  }
}

void UpdateLog::WriteLine(const std::string& text) {
  if (!file_.IsOpen() || failed_) return;
  try {
    std::string line = text;
    line += "\r\n";
    file_.Append(line);
  } catch (const FsError& e) {
    Report(LogFailure::kWrite, e);
  }
}

void UpdateLog::Close() {
  if (!file_.IsOpen()) return;
  try {
    file_.Flush();
    file_.Close();
  } catch (const FsError& e) {
    file_ = File();
    Report(LogFailure::kClose, e);
  }
}

void UpdateLog::Report(LogFailure when, const FsError& error) {
  if (failed_) return;
  failed_ = true;
  if (on_failure_) on_failure_(when, error.path(), error.reason());
}

}  // namespace kestrand
