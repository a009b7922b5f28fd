#include "platform/qt/desktop.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QFile>
#include <QFileInfo>
#include <QMessageBox>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QProcess>
#include <QStandardPaths>
#include <QStringDecoder>
#include <QUrl>

namespace kestrand::desktop {
namespace {

void DrawFolder(QPainter& p, const QRectF& r, const QColor& body) {
  QPainterPath tab;
  tab.addRoundedRect(QRectF(r.left(), r.top(), r.width() * 0.45, r.height() * 0.3), 2, 2);
  p.fillPath(tab, body.darker(120));
  QPainterPath front;
  front.addRoundedRect(QRectF(r.left(), r.top() + r.height() * 0.15, r.width(),
                              r.height() * 0.85),
                       3, 3);
  p.fillPath(front, body);
  p.setPen(QPen(body.darker(160), r.width() * 0.04));
  p.drawPath(front);
}

QPixmap DrawIcon(int size) {
  QPixmap pixmap(size, size);
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  const qreal s = size;
  DrawFolder(p, QRectF(s * 0.04, s * 0.08, s * 0.5, s * 0.4), QColor(0xF2, 0xB8, 0x3A));
  DrawFolder(p, QRectF(s * 0.46, s * 0.52, s * 0.5, s * 0.4), QColor(0x4A, 0x90, 0xD9));
  // Two arrows between the folders: one each way.
  QPen arrow(QColor(0x2E, 0x7D, 0x32), s * 0.07, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
  p.setPen(arrow);
  p.drawLine(QPointF(s * 0.62, s * 0.16), QPointF(s * 0.86, s * 0.40));
  p.drawLine(QPointF(s * 0.86, s * 0.40), QPointF(s * 0.86, s * 0.26));
  p.drawLine(QPointF(s * 0.86, s * 0.40), QPointF(s * 0.72, s * 0.40));
  p.drawLine(QPointF(s * 0.38, s * 0.84), QPointF(s * 0.14, s * 0.60));
  p.drawLine(QPointF(s * 0.14, s * 0.60), QPointF(s * 0.14, s * 0.74));
  p.drawLine(QPointF(s * 0.14, s * 0.60), QPointF(s * 0.28, s * 0.60));
  return pixmap;
}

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
  for (int size : {16, 24, 32, 48, 64, 128, 256}) icon.addPixmap(DrawIcon(size));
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
