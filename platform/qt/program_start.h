// The start of each of the suite's programs: finding its folders, and keeping what Qt itself
// saves inside the data folder.
#pragma once

#include <QString>
#include <optional>
#include <string>

#include "platform/data_folder.h"

namespace kestrand::desktop {

// The folders of the running program (fs::RunningProgramFolders), with Qt's own settings kept
// in its data folder (KeepQtSettingsIn). When they cannot be found or made, says why in a
// message box captioned title and returns nothing. Call once, after the QApplication is made.
std::optional<fs::Folders> StartFolders(const QString& title);

// Makes Qt keep the settings of the user's scope, such as the state that its file dialog saves
// at each use (QtProject.conf), in data_folder instead of the user's configuration folder.
// Call before anything reads or writes them.
void KeepQtSettingsIn(const std::string& data_folder);

}  // namespace kestrand::desktop
