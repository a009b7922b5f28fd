#include "quandrel/comm_dlgs.h"

#include <QDir>
#include <QFile>

#include "platform/fs.h"
#include "platform/qt/desktop.h"
#include "platform/qt/folder_dialog.h"
#include "quandrel/title.h"

namespace kestrand::quandrel::CommDlgs {
namespace {

FolderDialog& ReplacedDialog() {
  static FolderDialog dialog;
  return dialog;
}

// True when bytes name the folder that the dialog meant by path. The dialog decodes names as
// text: a character that the platform's encoding cannot hold does not come back, and a name
// that is not valid UTF-8 comes back with U+FFFD in place of its bytes, which then names the
// chosen folder only if a folder of that very name exists.
bool NamesTheFolderExactly(const QString& path, const std::string& bytes) {
  if (QFile::decodeName(QByteArray::fromStdString(bytes)) != path) return false;
  return !path.contains(QChar::ReplacementCharacter) || fs::FolderExists(bytes);
}

}  // namespace

void SetFolderDialog(FolderDialog dialog) { ReplacedDialog() = std::move(dialog); }

std::string BrowseForFolder(QWidget* owner, const QString& title, const std::string& start_folder) {
  const FolderDialog& replaced = ReplacedDialog();
  const QString start = !start_folder.empty() && fs::FolderExists(start_folder)
                            ? QFile::decodeName(QByteArray::fromStdString(start_folder))
                            : QDir::homePath();
  // The dialog gives "/" separators on every platform; paths here use the platform's own.
  const QString chosen = QDir::toNativeSeparators(
      replaced ? replaced(owner, title, start) : desktop::ChooseFolder(owner, title, start));
  if (chosen.isEmpty()) return {};
  std::string bytes = desktop::PathBytes(chosen);
  if (!NamesTheFolderExactly(chosen, bytes)) {
    desktop::ShowMessage(owner, kProgramTitle,
                         QStringLiteral("The folder \"%1\" cannot be used: its name holds "
                                        "characters that the folder dialog cannot give "
                                        "exactly, so its path would name another folder or "
                                        "none.")
                             .arg(chosen),
                         desktop::Buttons::kOk, desktop::Icon::kCritical);
    return {};
  }
  return bytes;
}

}  // namespace kestrand::quandrel::CommDlgs
