// What the options editor reads and writes in the data folder: records 1 to 6 and 8 of
// options.dat and the permanent skips of skip.dat.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kestrand/engine/options.h"

namespace kestrand::options_editor {

// The largest margin the editor accepts, in minutes (just under 1,000,000, about two years).
inline constexpr double kMaxMarginMinutes = 999999.999999;

// The margin that text gives when it is a plain decimal ("12", "2.5", ".5", "3."; digits and at
// most one "."; no sign, blanks or exponent) from 0 to kMaxMarginMinutes, read by the options
// file's number rule. Nothing for any other text.
std::optional<double> ParseMargin(std::string_view text);

// The margin as the editor shows it: the plain decimal that reads back to value (a negative
// zero shows as "0"; an infinite value as "inf" or "-inf").
std::string MarginText(double value);

// The name of the permanent skip list in a data folder.
std::string SkipPath(const std::string& data_folder);

// Whether options.dat exists in data_folder. Never throws.
bool OptionsFileExists(const std::string& data_folder);

// The option set as the main program reads it; every option off and a margin of 0 when
// options.dat is missing (the file is not created). Throws FsError when it cannot be read.
Options ReadOptionsFile(const std::string& data_folder);

// Replaces options.dat in data_folder in one step: records 1 to 6 and 8 get "TRUE" or "FALSE"
// and the margin as FormatNumber writes it; record 7 (the main program's) and every byte after
// record 8 are kept as the file holds them at this call (a record 7 that the file does not hold
// whole is written empty). Throws FsError (nothing changed) and std::invalid_argument for a margin
// that is negative, not finite or too long for a record.
void SaveOptions(const std::string& data_folder, const Options& options);

// The lines of skip.dat, as the main program reads them; none when the file is missing.
// Throws FsError when it cannot be read.
std::vector<std::string> ReadSkipLines(const std::string& data_folder);

// Takes lines out of skip.dat: the file is read again and, for each text of removed, its first
// line of that exact text not yet taken is left out; the other lines are written back as they
// read, each with CR LF, by a one-step replace. Nothing is written when no line matched (or the
// file is missing). Returns how many lines were taken out. Throws FsError (nothing changed).
size_t RemoveSkipLines(const std::string& data_folder, const std::vector<std::string>& removed);

}  // namespace kestrand::options_editor
