#include "quandrel/comm_dlgs.h"

#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QHeaderView>
#include <QTimer>
#include <QTreeView>

#include "platform/fs.h"
#include "platform/qt/desktop.h"
#include "quandrel/title.h"

namespace kestrand::quandrel::CommDlgs {
namespace {

FolderDialog& ReplacedDialog() {
  static FolderDialog dialog;
  return dialog;
}

QString QtFolderDialog(QWidget* owner, const QString& title, const QString& start) {
  QFileDialog dialog(owner, title, start);
  dialog.setFileMode(QFileDialog::Directory);
  dialog.setOption(QFileDialog::ShowDirsOnly);
  dialog.setWindowModality(Qt::WindowModal);
  // Wide enough for the columns of its detail view (name, size, kind, date) side by side, the
  // date column as wide as the dates it shows (Qt sizes it for a short date). Qt's own dialog
  // makes its views when it is shown (a desktop's native one has none).
  QTimer::singleShot(0, &dialog, [&dialog] {
    const QFontMetrics metrics = dialog.fontMetrics();
    dialog.resize(
        dialog.size().expandedTo(QSize(metrics.averageCharWidth() * 110, metrics.height() * 28)));
    if (auto* details = dialog.findChild<QTreeView*>(QStringLiteral("treeView"))) {
      details->header()->setSectionResizeMode(QHeaderView::ResizeToContents);
      details->header()->setSectionResizeMode(0, QHeaderView::Stretch);
    }
  });
  if (dialog.exec() != QDialog::Accepted) return {};
  const QStringList chosen = dialog.selectedFiles();
  return chosen.isEmpty() ? QString() : chosen.first();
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
  const QString chosen = QDir::toNativeSeparators(replaced ? replaced(owner, title, start)
                                                           : QtFolderDialog(owner, title, start));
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
