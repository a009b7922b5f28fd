// The read-me in a plain read-only window of the program's own, for a desktop that has no
// program to open it.
#pragma once

#include <string>

class QWidget;

namespace kestrand {

// Shows the text file at path in a new read-only window named "Readme", maximized and given
// the focus, owned by owner (it closes with it) and gone when closed; Escape and Ctrl+W close it.
// Returns false, showing nothing, when the file cannot be read.
bool ShowReadmeWindow(const std::string& path, QWidget* owner);

}  // namespace kestrand
