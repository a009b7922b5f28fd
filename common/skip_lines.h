// The line format of skip.dat, shared by the programs: one action text per line.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrand {

// Calls on_line for each non-empty line of data, in order. A line ends at CR LF, at CR or at
// a lone LF; empty lines are passed over; a last line without an end counts.
void ForEachSkipLine(std::string_view data, const std::function<void(std::string_view)>& on_line);

// The same for the file at path, read in blocks (a file of a million lines is fine).
// Throws FsError when the file cannot be opened or read.
void ForEachSkipLineInFile(const std::string& path,
                           const std::function<void(std::string_view)>& on_line);

// All non-empty lines of the file at path. Throws FsError.
std::vector<std::string> ReadSkipFile(const std::string& path);

// False for a text that cannot be one line of skip.dat: empty, or holding a CR or an LF.
bool FitsSkipLine(std::string_view text);

// The text as written to skip.dat: the text and CR LF.
std::string SkipLine(std::string_view text);

}  // namespace kestrand
