// Windows only: how OpenReadme and OpenFolder start Notepad and Explorer.
#pragma once

#include <QString>
#include <string>

namespace kestrand::desktop {

// Starts the program file program (a full path) with argument as its one argument, with no
// shell, its window shown as show (an SW_ value), and lets its window take the focus. Returns
// false, with the system's reason in error, when it was not started.
bool StartWithArgument(const std::wstring& program, std::wstring argument, int show,
                       QString* error);

}  // namespace kestrand::desktop
