#include "platform/qt/program_start.h"

#include <QFile>
#include <QSettings>

#include "platform/fs_error.h"
#include "platform/qt/desktop.h"

namespace kestrand::desktop {

std::optional<fs::Folders> StartFolders(const QString& title) {
  try {
    fs::Folders folders = fs::RunningProgramFolders();
    KeepQtSettingsIn(folders.data);
    return folders;
  } catch (const FsError& error) {
    ShowMessage(nullptr, title,
                QStringLiteral("The program folder or the data folder cannot be used."),
                Buttons::kOk, Icon::kCritical, ForDisplay(error.what()));
    return std::nullopt;
  }
}

void KeepQtSettingsIn(const std::string& data_folder) {
  const QString folder = QFile::decodeName(QByteArray::fromStdString(data_folder));
  for (const QSettings::Format format : {QSettings::NativeFormat, QSettings::IniFormat}) {
    QSettings::setPath(format, QSettings::UserScope, folder);
  }
}

}  // namespace kestrand::desktop
