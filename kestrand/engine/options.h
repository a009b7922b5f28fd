// The option set of options.dat and its reading.
#pragma once

#include <string>

namespace kestrand {

struct Options {
  bool AutoRun = false;
  bool TransferMissingFiles = false;
  bool TransferMissingFolders = false;
  bool TransferNewerFiles = false;
  double NewerMarginMinutes = 0;
  bool KeepLog = false;
  // Files of equal size whose dates differ by exactly one hour are not newer: a stick that
  // keeps local time (FAT) moves every date by an hour at a daylight-saving change.
  bool IgnoreHourShift = false;
};

// The name of the options file in a data folder.
std::string OptionsPath(const std::string& data_folder);

// Reads records 1 to 6 and record 8 (IgnoreHourShift, after the read-me's record 7) of
// options.dat in data_folder (created empty when missing): a flag is on only for the exact text
// "TRUE", so a file of seven records reads IgnoreHourShift off; the margin is record 5 by the
// number reading rule.
// A damaged record reads as empty. Throws FsError when the file cannot be opened or read.
Options LoadOptions(const std::string& data_folder);

// Whether record 7 of options.dat (the read-me was shown) reads exactly "TRUE". Throws FsError.
bool ReadInfoShown(const std::string& data_folder);
// Writes "TRUE" into record 7. Throws FsError.
void WriteInfoShown(const std::string& data_folder);

}  // namespace kestrand
