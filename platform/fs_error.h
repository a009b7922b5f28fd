// FsError: the one error type of the file-system service and the byte file handle.
#pragma once

#include <stdexcept>
#include <string>

namespace kestrand {

// A failed file-system operation: what was tried, on which path, and the system's reason.
// what() reads like: Cannot create folder "/a/b": No space left on device
class FsError : public std::runtime_error {
 public:
  FsError(std::string operation, std::string path, std::string reason, int code = 0);

  const std::string& operation() const { return operation_; }  // "create folder", "copy" ...
  const std::string& path() const { return path_; }
  const std::string& reason() const { return reason_; }  // the system's text, "Permission denied"
  int code() const { return code_; }                      // errno (POSIX) or GetLastError()

 private:
  std::string operation_;
  std::string path_;
  std::string reason_;
  int code_;
};

// Builds an FsError from a system error code captured right after the failed call.
FsError SystemError(std::string operation, std::string path, int code);

}  // namespace kestrand
