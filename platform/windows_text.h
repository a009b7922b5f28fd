// Windows only: the one place where the suite's byte strings (text in the system's ANSI code
// page) meet the wide-character strings of the Win32 calls, and the system's message texts.
#pragma once

#include <string>
#include <string_view>

namespace kestrand::windows {

// The wide form of ANSI text. A byte sequence that is no character of the code page becomes
// U+FFFD. Throws std::length_error for a text of 2 GiB or more.
std::wstring Widen(std::string_view text);

// The ANSI form of wide text. A character that the code page lacks becomes "?", never a
// look-alike, so a name that cannot be written in ANSI never names another file ("?" is no
// valid file-name character). Throws std::length_error for a text of 512 Mi characters or more.
std::string Narrow(std::wstring_view text);

// The wide form of a path for the Win32 calls. "/" becomes "\"; an absolute path ("C:\..." or
// "\\server\share\...") without "." or ".." parts is given the "\\?\" form, so that paths past
// MAX_PATH and names that end in a dot or a space, or that read like a device ("CON",
// "aux.txt"), reach the file system as they are. Other long paths are made absolute first. A
// bare drive ("D:") means its root. Throws as Widen does.
std::wstring WidePath(std::string_view path);

// The reverse of the "\\?\" form: "\\?\C:\a" gives "C:\a", "\\?\UNC\s\x" gives "\\s\x".
std::wstring PlainPath(std::wstring_view path);

// The system's message for the error code (GetLastError()), in ANSI, without its line end;
// "Error N" when the system has none. Never throws but for std::bad_alloc.
std::string SystemMessage(unsigned long code);

}  // namespace kestrand::windows
