#include "platform/fs_error.h"

#include <cstring>

#include "platform/fs.h"

#ifdef _WIN32
#include "platform/windows_text.h"
#endif

namespace kestrand {
namespace {

std::string Describe(const std::string& operation, const std::string& path,
                     const std::string& reason) {
  std::string text = "Cannot " + operation + " \"" + path + "\"";
  if (!reason.empty()) text += ": " + reason;
  return text;
}

}  // namespace

FsError::FsError(std::string operation, std::string path, std::string reason, int code)
    : std::runtime_error(Describe(operation, path, reason)),
      operation_(std::move(operation)),
      path_(std::move(path)),
      reason_(std::move(reason)),
      code_(code) {}

#ifdef _WIN32
FsError SystemError(std::string operation, std::string path, int code) {
  return FsError(std::move(operation), std::move(path),
                 windows::SystemMessage(static_cast<unsigned long>(code)), code);
}
#else
FsError SystemError(std::string operation, std::string path, int code) {
  return FsError(std::move(operation), std::move(path), std::strerror(code), code);
}
#endif

namespace fs {

RootChanged::RootChanged(std::string path)
    : std::runtime_error("The folder \"" + path + "\" is no longer the folder that was compared"),
      path_(std::move(path)) {}

}  // namespace fs

}  // namespace kestrand
