#include "kestrand/window/readme_window.h"

#include <QAction>
#include <QFile>
#include <QFileInfo>
#include <QFontDatabase>
#include <QPlainTextEdit>
#include <QTimer>

#include "platform/qt/desktop.h"

namespace kestrand {

bool ShowReadmeWindow(const std::string& path, QWidget* owner) {
  QFile file(QFile::decodeName(QByteArray::fromStdString(path)));
  if (!file.open(QIODevice::ReadOnly)) return false;
  const QByteArray bytes = file.readAll();
  if (file.error() != QFileDevice::NoError) return false;

  auto* window = new QPlainTextEdit(owner);
  window->setWindowFlag(Qt::Window);
  window->setAttribute(Qt::WA_DeleteOnClose);
  window->setObjectName(QStringLiteral("Readme"));
  const QString title = QFileInfo(file.fileName()).fileName() + QStringLiteral(" - kestrand");
  window->setWindowTitle(title);
  window->setAccessibleName(title);
  window->setReadOnly(true);
  window->setLineWrapMode(QPlainTextEdit::NoWrap);
  window->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
  window->setPlainText(desktop::ForDisplay(bytes.toStdString()));
  // Closed from the keyboard as a viewer window is: Escape, Ctrl+W (and the platform's own).
  auto* close = new QAction(window);
  QList<QKeySequence> keys = {QKeySequence(Qt::Key_Escape), QKeySequence(Qt::CTRL | Qt::Key_W)};
  for (const QKeySequence& key : QKeySequence::keyBindings(QKeySequence::Close)) {
    if (!keys.contains(key)) keys << key;
  }
  close->setShortcuts(keys);
  close->setShortcutContext(Qt::WindowShortcut);
  QObject::connect(close, &QAction::triggered, window, &QWidget::close);
  window->addAction(close);
  window->showMaximized();
  // In front once the main window, shown after start-up, has come up too.
  QTimer::singleShot(0, window, [window] {
    window->raise();
    window->activateWindow();
  });
  return window->isVisible();
}

}  // namespace kestrand
