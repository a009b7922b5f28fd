#include "kestrand/engine/path_rules.h"

namespace kestrand {

std::string SourcePath(std::string_view folder, std::string_view name, char separator) {
  std::string path;
  path.reserve(folder.size() + 1 + name.size());
  path.append(folder);
  if (folder.empty() || folder.back() != separator) path += separator;
  path.append(name);
  return path;
}

std::string RelativePart(std::string_view source_path, size_t root_length, char separator) {
  const std::string_view tail =
      root_length < source_path.size() ? source_path.substr(root_length) : std::string_view{};
  std::string relative;
  relative.reserve(tail.size() + 1);
  if (tail.empty() || tail.front() != separator) relative += separator;
  relative.append(tail);
  return relative;
}

void TrimTrailingSeparator(std::string& root, char separator) {
  if (!root.empty() && root.back() == separator) root.pop_back();
}

void MendSourceRoot(std::string& root, char separator) {
  if (separator == '\\') {
    if (root.size() == 2) root += separator;
  } else if (root.empty()) {
    root += separator;
  }
}

std::string TargetPath(std::string_view source_path, std::string_view source_root,
                       std::string_view target_root, char separator) {
  std::string target(target_root);
  target += RelativePart(source_path, source_root.size(), separator);
  return target;
}

std::string ParentOf(const std::string& path, char separator) {
  const size_t at = path.find_last_of(separator);
  if (at == std::string::npos) return {};
  return at == 0 ? std::string(1, separator) : path.substr(0, at);
}

}  // namespace kestrand
