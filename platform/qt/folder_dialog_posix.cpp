// Qt's folder dialog, wide enough for its detail view.
#include <QFileDialog>
#include <QHeaderView>
#include <QTimer>
#include <QTreeView>

#include "platform/qt/folder_dialog.h"

namespace kestrand::desktop {

QString ChooseFolder(QWidget* owner, const QString& title, const QString& start) {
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

}  // namespace kestrand::desktop
