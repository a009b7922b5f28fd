// The shell's folder browser (SHBrowseForFolderW), as the pair editor's "Browse..." shows it.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
// After windows.h, which they need.
#include <objbase.h>
#include <shlobj.h>

#include <QDir>
#include <QWidget>
#include <string>

#include "platform/qt/folder_dialog.h"

namespace kestrand::desktop {
namespace {

// Opens the browser at the start folder (data: its wide path) once it is shown.
int CALLBACK SelectStart(HWND browser, UINT message, LPARAM, LPARAM data) {
  if (message == BFFM_INITIALIZED && data != 0) {
    ::SendMessageW(browser, BFFM_SETSELECTIONW, TRUE, data);
  }
  return 0;
}

}  // namespace

QString ChooseFolder(QWidget* owner, const QString& title, const QString& start) {
  const std::wstring heading = title.toStdWString();
  const std::wstring start_folder = QDir::toNativeSeparators(start).toStdWString();
  BROWSEINFOW info{};
  // The shell disables the owner while its browser is shown: modal to that window.
  info.hwndOwner = owner != nullptr ? reinterpret_cast<HWND>(owner->window()->winId()) : nullptr;
  info.lpszTitle = heading.c_str();
  info.ulFlags = BIF_RETURNONLYFSDIRS;
  info.lpfn = SelectStart;
  info.lParam = start_folder.empty() ? 0 : reinterpret_cast<LPARAM>(start_folder.c_str());
  PIDLIST_ABSOLUTE chosen = ::SHBrowseForFolderW(&info);
  if (chosen == nullptr) return {};  // canceled
  // Room for the longest path the system has, not only MAX_PATH.
  std::wstring path(32768, L'\0');
  const BOOL has_path =
      ::SHGetPathFromIDListEx(chosen, path.data(), static_cast<DWORD>(path.size()), GPFIDL_DEFAULT);
  ::CoTaskMemFree(chosen);
  if (!has_path) return {};  // no file-system folder
  path.resize(path.find(L'\0'));
  return QString::fromStdWString(path);
}

}  // namespace kestrand::desktop
