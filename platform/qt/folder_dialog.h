// The folder-selection dialog of the desktop, for the folder-pair editor's "Browse..." buttons.
#pragma once

#include <QString>

class QWidget;

namespace kestrand::desktop {

// Lets the user pick a folder in a dialog modal to owner, captioned or headed title, opening
// at the folder start. Only folders can be chosen. Returns the chosen folder's path (with the
// platform's separators as the dialog gives them), or an empty text when the user cancels or
// the chosen item is no file-system folder. On Windows it is the shell's own folder browser
// (which keeps no state of Qt's in the registry); elsewhere Qt's folder dialog.
QString ChooseFolder(QWidget* owner, const QString& title, const QString& start);

}  // namespace kestrand::desktop
