// Fuzzes the path rules with either separator: a relative part always begins with the
// separator, a target path is the target root and the relative part, an item directly in a
// folder maps to the target root, its separator and its name, and trimming then mending a root
// gives back a drive or file-system root.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/fuzz_support.h"
#include "kestrand/engine/path_rules.h"

namespace {

using kestrand::fuzz::Escaped;

void CheckSourcePath(const std::string& folder, const std::string& name, char separator) {
  const std::string path = kestrand::SourcePath(folder, name, separator);
  const bool has_end = !folder.empty() && folder.back() == separator;
  const std::string expected = folder + (has_end ? "" : std::string(1, separator)) + name;
  FUZZ_CHECK(path == expected, Escaped(folder) + " + " + Escaped(name) + " gave " + Escaped(path));
}

void CheckRelativePart(const std::string& source_path, size_t root_length, char separator) {
  const std::string relative = kestrand::RelativePart(source_path, root_length, separator);
  FUZZ_CHECK(!relative.empty() && relative.front() == separator,
             Escaped(source_path) + " below " + std::to_string(root_length));
  const std::string tail = root_length < source_path.size() ? source_path.substr(root_length) : "";
  const bool tail_has_front = !tail.empty() && tail.front() == separator;
  FUZZ_CHECK(relative == (tail_has_front ? tail : separator + tail),
             Escaped(source_path) + " below " + std::to_string(root_length) + " gave " +
                 Escaped(relative));
}

void CheckTargetPath(const std::string& source_path, const std::string& source_root,
                     const std::string& target_root, char separator) {
  const std::string target = kestrand::TargetPath(source_path, source_root, target_root, separator);
  const std::string relative = kestrand::RelativePart(source_path, source_root.size(), separator);
  FUZZ_CHECK(target == target_root + relative, Escaped(target));
  // The target's own relative part below the target root is the source's.
  FUZZ_CHECK(kestrand::RelativePart(target, target_root.size(), separator) == relative,
             Escaped(target));
}

// An item named name (no separator in it) directly in the walked root.
void CheckItemInRoot(const std::string& source_root, const std::string& name,
                     std::string target_root, char separator) {
  if (name.find(separator) != std::string::npos) return;
  const std::string source = kestrand::SourcePath(source_root, name, separator);
  kestrand::TrimTrailingSeparator(target_root, separator);
  const std::string target = kestrand::TargetPath(source, source_root, target_root, separator);
  FUZZ_CHECK(target == target_root + separator + name,
             Escaped(source_root) + " " + Escaped(name) + " gave " + Escaped(target));
}

void CheckTrimAndMend(const std::string& root, char separator) {
  std::string trimmed = root;
  kestrand::TrimTrailingSeparator(trimmed, separator);
  const bool had_end = !root.empty() && root.back() == separator;
  FUZZ_CHECK(trimmed == (had_end ? root.substr(0, root.size() - 1) : root), Escaped(root));
  std::string mended = trimmed;
  kestrand::MendSourceRoot(mended, separator);
  FUZZ_CHECK(mended == trimmed || mended == trimmed + separator, Escaped(root));
  const bool drive_root =
      separator == '\\' ? root.size() == 3 && root[1] == ':' && root[2] == '\\' : root == "/";
  if (drive_root) FUZZ_CHECK(mended == root, Escaped(root) + " mended as " + Escaped(mended));
  // A root that keeps more than a drive or "/" after the trim is left as it is.
  const size_t kept = separator == '\\' ? 2 : 0;
  if (trimmed.size() > kept) FUZZ_CHECK(mended == trimmed, Escaped(root));
}

void CheckParent(const std::string& path, char separator) {
  const std::string parent = kestrand::ParentOf(path, separator);
  const size_t at = path.find_last_of(separator);
  if (at == std::string::npos) {
    FUZZ_CHECK(parent.empty(), Escaped(path));
    return;
  }
  FUZZ_CHECK(!parent.empty() && path.compare(0, parent.size(), parent) == 0, Escaped(path));
  // The parent and the last name make the path again (unless separators are doubled there).
  const bool doubled = at > 0 && path[at - 1] == separator;
  if (!doubled) {
    FUZZ_CHECK(kestrand::SourcePath(parent, path.substr(at + 1), separator) == path,
               Escaped(path) + " has the parent " + Escaped(parent));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider input(data, size);
  const char separator = input.ConsumeBool() ? '\\' : '/';
  const auto root_length = input.ConsumeIntegralInRange<size_t>(0, 80);
  const std::string source_root = input.ConsumeRandomLengthString(64);
  const std::string folder = input.ConsumeRandomLengthString(64);
  const std::string name = input.ConsumeRandomLengthString(64);
  const std::string target_root = input.ConsumeRandomLengthString(64);

  CheckSourcePath(folder, name, separator);
  const std::string source_path = kestrand::SourcePath(source_root + folder, name, separator);
  CheckRelativePart(source_path, root_length, separator);
  CheckRelativePart(source_path, source_root.size(), separator);
  CheckTargetPath(source_path, source_root, target_root, separator);
  CheckItemInRoot(source_root, name, target_root, separator);
  CheckTrimAndMend(source_root, separator);
  CheckTrimAndMend(target_root, separator);
  CheckParent(source_path, separator);
  CheckParent(folder, separator);
  return 0;
}
