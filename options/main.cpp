// options: the suite's options editor, for options.dat and skip.dat in the data folder.
#include <QApplication>

#include "options/options_window.h"
#include "platform/qt/desktop.h"
#include "platform/qt/program_start.h"

int main(int argc, char* argv[]) {
  // The program reads no command line: Qt sees the program's name only.
  int qt_argc = argc > 0 ? 1 : 0;
  QApplication app(qt_argc, argv);
  QApplication::setWindowIcon(kestrand::desktop::SuiteIcon());
  const std::optional<kestrand::fs::Folders> folders =
      kestrand::desktop::StartFolders(QString::fromLatin1(kestrand::options_editor::kMessageTitle));
  if (!folders) return 1;
  kestrand::options_editor::OptionsWindow window(folders->data);
  window.exec();
  return 0;
}
