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
};

// The name of the options file in a program folder.
std::string OptionsPath(const std::string& program_folder);

// Reads records 1 to 6 of options.dat in program_folder (created empty when missing): a flag is
// on only for the exact text "TRUE"; the margin is record 5 by the number reading rule.
// A damaged record reads as empty. Throws FsError when the file cannot be opened or read.
Options LoadOptions(const std::string& program_folder);

// Start-up's look at record 7: returns whether it reads "TRUE" and, when it does not, writes
// "TRUE" into it. Throws FsError.
bool ReadAndMarkInfoShown(const std::string& program_folder);

}  // namespace kestrand
