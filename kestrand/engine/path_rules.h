// How the passes form their paths, for either separator ("/" here, "\" on Windows).
#pragma once

#include <string>
#include <string_view>

#include "platform/fs.h"

namespace kestrand {

// The folder being walked, the separator (left out when the folder already ends with one) and
// the item's name.
std::string SourcePath(std::string_view folder, std::string_view name,
                       char separator = fs::kSeparator);

// The tail of source_path below a root of root_length characters (the prefix itself is not
// compared), with a separator put in front when it lacks one.
std::string RelativePart(std::string_view source_path, size_t root_length,
                         char separator = fs::kSeparator);

// Removes one trailing separator from root in place ("D:\B\" becomes "D:\B", "D:\" becomes
// "D:", "/" becomes "").
void TrimTrailingSeparator(std::string& root, char separator = fs::kSeparator);

// After the pair walk swaps its roots: a root that a pass cut down to a bare drive ("C:") or,
// with "/", to nothing (the root "/") gets its separator back.
void MendSourceRoot(std::string& root, char separator = fs::kSeparator);

// The target path of source_path: target_root + RelativePart.
std::string TargetPath(std::string_view source_path, std::string_view source_root,
                       std::string_view target_root, char separator = fs::kSeparator);

// The folder that holds path (the root keeps its separator), or "" when path has none.
std::string ParentOf(const std::string& path, char separator = fs::kSeparator);

}  // namespace kestrand
