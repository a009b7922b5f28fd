// The start of each of the suite's programs: answering --help and --version, finding its
// folders, and keeping what Qt itself saves inside the data folder.
#pragma once

#include <QString>
#include <optional>
#include <string>

#include "platform/data_folder.h"

namespace kestrand::desktop {

// What a program says of itself under --help: its name and a few lines on what it is for.
struct ProgramAbout {
  const char* name;
  const char* purpose;  // whole lines, each ending in a line feed
};

// The two arguments that the programs answer, as Linux programs do: the first "--help" or
// "--version" among the arguments before any "--" prints the usage or the version to stdout,
// and the program is to end with the returned status (0, or 1 when stdout cannot be written).
// Needs no display: call it before the QApplication is made. Returns nothing for any other
// command line, which the programs do not read.
std::optional<int> AnswerHelpOrVersion(int argc, char** argv, const ProgramAbout& about);

// The folders of the running program (fs::RunningProgramFolders), with Qt's own settings kept
// in its data folder (KeepQtSettingsIn). When they cannot be found or made, says why in a
// message box captioned title and returns nothing. Call once, after the QApplication is made.
std::optional<fs::Folders> StartFolders(const QString& title);

// Makes Qt keep the settings of the user's scope, such as the state that its file dialog saves
// at each use (QtProject.conf), in data_folder instead of the user's configuration folder.
// Call before anything reads or writes them.
void KeepQtSettingsIn(const std::string& data_folder);

}  // namespace kestrand::desktop
