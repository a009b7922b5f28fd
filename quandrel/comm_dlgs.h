// CommDlgs: the folder browser of the pair editor, on the platform's folder dialog.
#pragma once

#include <QString>
#include <functional>
#include <string>

class QWidget;

namespace kestrand::quandrel::CommDlgs {

// A folder dialog: shows a dialog modal to owner, titled title, that lets the user choose
// folders only, opened at the folder start; returns the chosen folder's path as the dialog gives
// it, or the empty text when the user cancels.
using FolderDialog =
    std::function<QString(QWidget* owner, const QString& title, const QString& start)>;

// Makes BrowseForFolder show dialog instead of Qt's folder dialog (tests answer it themselves);
// an empty function brings Qt's back.
void SetFolderDialog(FolderDialog dialog);

// Lets the user choose a folder in the folder dialog, modal to owner and titled title. Returns
// the folder's path, as bytes, exactly as the dialog gives it (nothing added, removed or
// tested), or the empty string when the user cancels. A folder whose path the dialog can only
// give changed (its name holds bytes that the dialog's text cannot carry) is refused with a
// message box, and the result is the empty string. Never throws. The dialog opens at
// start_folder when that is a folder, else at the user's home folder.
std::string BrowseForFolder(QWidget* owner, const QString& title,
                            const std::string& start_folder = {});

}  // namespace kestrand::quandrel::CommDlgs
