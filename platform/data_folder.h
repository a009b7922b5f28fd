// The two folders of the suite's programs: the program folder, which holds the programs, the
// read-me and the clip, and the data folder, which holds comp.dat, options.dat, skip.dat and
// LOG. They are one folder, except for an installed program, whose data folder is the user's own.
#pragma once

#include <string>

namespace kestrand::fs {

struct Folders {
  std::string program;  // kestrand, quandrel, options, information.txt, findfile.avi
  std::string data;     // comp.dat, options.dat, skip.dat, LOG
};

// The file that the package installs beside the programs: a program folder that holds it is
// an installed one, which no program writes to (root could, so the marker decides, not the
// folder's permissions).
inline constexpr char kInstalledMarker[] = "per-user-data";

// The name of the current user's own data folder for the suite: on POSIX
// $XDG_DATA_HOME/kestrand when XDG_DATA_HOME is an absolute path, else
// $HOME/.local/share/kestrand, the home folder taken from the user database when HOME is unset
// or empty; on Windows %LOCALAPPDATA%\kestrand. Creates nothing. Throws FsError when there is
// no home folder to put it in.
std::string UserDataFolder();

// The data folder of program_folder: UserDataFolder() when program_folder holds
// kInstalledMarker, created with its missing parents (each open to the user alone) when
// missing; else program_folder itself. Throws FsError when the user's folder cannot be named
// or created.
std::string DataFolderOf(const std::string& program_folder);

// The folders of the running program: ProgramFolder() and DataFolderOf it. Throws FsError.
Folders RunningProgramFolders();

}  // namespace kestrand::fs
