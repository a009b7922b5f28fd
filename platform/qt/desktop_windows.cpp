// The Windows side of the desktop: text of byte strings in the ANSI code page, the read-me in
// Notepad and folders in Explorer, started with the path as one argument and no shell.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include <QString>
#include <string>

#include "platform/fs.h"
#include "platform/qt/desktop.h"
#include "platform/qt/desktop_windows.h"
#include "platform/windows_text.h"

namespace kestrand::desktop {
namespace {

// The path for programs that read their command line: "/" as "\", and in its plain form, since
// Notepad and Explorer do not take the "\\?\" form.
std::wstring ArgumentPath(const std::string& path) {
  std::wstring wide = windows::Widen(path);
  for (wchar_t& c : wide) {
    if (c == L'/') c = L'\\';
  }
  return wide;
}

void SetReason(QString* error, const std::string& reason) {
  if (error != nullptr) *error = ForDisplay(reason);
}

// The program file name in the Windows folder (C:\Windows), never found along a search path.
std::wstring WindowsProgram(const wchar_t* name) {
  std::wstring folder(MAX_PATH, L'\0');
  const UINT length = ::GetWindowsDirectoryW(folder.data(), MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return {};
  folder.resize(length);
  return folder + L"\\" + name;
}

}  // namespace

// A file name cannot hold '"', so quotes around it keep it one argument whatever it
// holds (blanks, a leading "-", commas). A trailing "\" would escape the closing quote for
// programs that parse their command line as the C runtime does: it is left out, and a drive's
// root ("D:\", which holds nothing else) goes without quotes.
bool StartWithArgument(const std::wstring& program, std::wstring argument, int show,
                       QString* error) {
  if (program.empty()) {
    SetReason(error, "The Windows folder cannot be found.");
    return false;
  }
  if (argument.find(L'"') != std::wstring::npos) {
    SetReason(error, "The path holds a quotation mark, which no file name can hold.");
    return false;
  }
  while (argument.size() > 3 && argument.back() == L'\\') argument.pop_back();
  const bool drive_root = argument.size() == 3 && argument[1] == L':' && argument[2] == L'\\';
  std::wstring command_line =
      L"\"" + program + L"\" " + (drive_root ? argument : L"\"" + argument + L"\"");
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESHOWWINDOW;
  startup.wShowWindow = static_cast<WORD>(show);
  PROCESS_INFORMATION process{};
  if (!::CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                        nullptr, &startup, &process)) {
    SetReason(error, windows::SystemMessage(::GetLastError()));
    return false;
  }
  // The program started by a click of this window may bring its own window to the front.
  ::AllowSetForegroundWindow(process.dwProcessId);
  ::CloseHandle(process.hThread);
  ::CloseHandle(process.hProcess);
  return process.dwProcessId != 0;
}

QString ForDisplay(const std::string& bytes) {
  return QString::fromLocal8Bit(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

bool OpenWithDesktop(const std::string& path, QString* error) {
  const std::wstring file = ArgumentPath(path);
  SHELLEXECUTEINFOW info{};
  info.cbSize = sizeof info;
  info.fMask = SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
  info.lpVerb = L"open";
  info.lpFile = file.c_str();
  info.nShow = SW_SHOWNORMAL;
  if (::ShellExecuteExW(&info)) return true;
  SetReason(error, windows::SystemMessage(::GetLastError()));
  return false;
}

bool OpenReadme(const std::string& path, QString* error) {
  return StartWithArgument(WindowsProgram(L"notepad.exe"), ArgumentPath(path), SW_SHOWMAXIMIZED,
                           error);
}

bool OpenFolder(const std::string& path, QString* error) {
  // Explorer opens a file that it is given as a program would (and starts a program file), so
  // only a folder is handed over.
  if (!fs::FolderExists(path)) {
    SetReason(error, "The folder does not exist.");
    return false;
  }
  return StartWithArgument(WindowsProgram(L"explorer.exe"), ArgumentPath(path), SW_SHOWNORMAL,
                           error);
}

}  // namespace kestrand::desktop
