#include "platform/qt/desktop.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QFile>
#include <QFileInfo>
#include <QMessageBox>
#include <QPainter>
#include <QPixmap>
#include <QProcess>
#include <QStandardPaths>
#include <QStringDecoder>
#include <QUrl>

#include "platform/qt/suite_icon.h"

namespace kestrand::desktop {
namespace {

// How long the checked opening waits for the desktop's opener to end.
constexpr int kOpenerWaitMs = 3000;

// The file URL of a path, built from the path's bytes, so that a name that is not UTF-8 still
// names the file.
QUrl LocalFileUrl(const std::string& path) {
  if (path.empty() || path.front() != '/') {
    return QUrl::fromLocalFile(QFile::decodeName(QByteArray::fromStdString(path)));
  }
  const QByteArray encoded = QByteArray::fromStdString(path).toPercentEncoding("/");
  return QUrl::fromEncoded("file://" + encoded, QUrl::StrictMode);
}

}  // namespace

QIcon SuiteIcon() {
  QIcon icon;
  for (int size : {16, 24, 32, 48, 64, 128, 256}) {
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    PaintSuiteIcon(painter, size);
    painter.end();
    icon.addPixmap(pixmap);
  }
  return icon;
}

Answer ShowMessage(QWidget* parent, const QString& title, const QString& text, Buttons buttons,
                   Icon icon, const QString& detail) {
  QMessageBox box(parent);
  box.setWindowTitle(title);
  box.setText(text);
  box.setTextFormat(Qt::PlainText);
  if (!detail.isEmpty()) box.setInformativeText(detail);
  switch (icon) {
    case Icon::kNone: box.setIcon(QMessageBox::NoIcon); break;
    case Icon::kInformation: box.setIcon(QMessageBox::Information); break;
    case Icon::kCritical: box.setIcon(QMessageBox::Critical); break;
  }
  switch (buttons) {
    case Buttons::kOk: box.setStandardButtons(QMessageBox::Ok); break;
    case Buttons::kOkCancel: box.setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel); break;
    case Buttons::kYesNo: box.setStandardButtons(QMessageBox::Yes | QMessageBox::No); break;
  }
  switch (box.exec()) {
    case QMessageBox::Cancel: return Answer::kCancel;
    case QMessageBox::Yes: return Answer::kYes;
    case QMessageBox::No: return Answer::kNo;
    default: return Answer::kOk;
  }
}

QString ForDisplay(const std::string& bytes) {
  const QByteArrayView view(bytes.data(), static_cast<qsizetype>(bytes.size()));
  QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  QString text = utf8(view);
  if (utf8.hasError()) text = QString::fromLatin1(view);
  return text;
}

std::string PathBytes(const QString& path) { return QFile::encodeName(path).toStdString(); }

bool StartProgram(const std::string& path, QString* error) {
  const QString program = QFile::decodeName(QByteArray::fromStdString(path));
  const QFileInfo info(program);
  if (!info.isFile() || !info.isExecutable()) {
    if (error) *error = info.exists() ? QStringLiteral("The file is not a program.")
                                      : QStringLiteral("The file does not exist.");
    return false;
  }
  QProcess process;
  process.setProgram(program);
  process.setArguments({});
  process.setWorkingDirectory(info.absolutePath());
  qint64 pid = 0;
  if (!process.startDetached(&pid) || pid == 0) {
    if (error) *error = process.errorString();
    return false;
  }
  return true;
}

bool OpenWithDesktop(const std::string& path) {
  return QDesktopServices::openUrl(LocalFileUrl(path));
}

bool OpenWithDesktopChecked(const std::string& path) {
  // Qt's own opening starts xdg-open detached and cannot see it fail: it is run here instead.
  const QString opener = QStandardPaths::findExecutable(QStringLiteral("xdg-open"));
  if (opener.isEmpty()) return OpenWithDesktop(path);  // Qt's other openers, where there are
  auto* process = new QProcess(QCoreApplication::instance());
  process->setProcessChannelMode(QProcess::ForwardedChannels);
  process->setStandardInputFile(QProcess::nullDevice());
  process->start(opener, {QString::fromLatin1(LocalFileUrl(path).toEncoded())});
  if (!process->waitForStarted()) {
    delete process;
    return false;
  }
  if (process->waitForFinished(kOpenerWaitMs)) {
    const bool opened = process->exitStatus() == QProcess::NormalExit && process->exitCode() == 0;
    delete process;
    return opened;
  }
  QObject::connect(process, &QProcess::finished, process, &QObject::deleteLater);
  return true;
}

}  // namespace kestrand::desktop
