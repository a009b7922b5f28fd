// kestrand: the main program. Opens Form1 on the program's folders: the program folder, the
// folder that holds the program file, and its data folder; the command line is not read.
#include <QApplication>

#include "kestrand/window/form1.h"
#include "platform/qt/desktop.h"
#include "platform/qt/program_start.h"

int main(int, char** argv) {
  // Qt is given the program's name only, so no argument changes what the program does.
  static int qt_argc = 1;
  static char* qt_argv[] = {argv[0], nullptr};
  QApplication app(qt_argc, qt_argv);
  QApplication::setApplicationName(QStringLiteral("kestrand"));
  QApplication::setWindowIcon(kestrand::desktop::SuiteIcon());

  std::optional<kestrand::fs::Folders> folders =
      kestrand::desktop::StartFolders(QStringLiteral("kestrand"));
  if (!folders) return 1;
  kestrand::Form1 form(std::move(*folders));
  form.Load();
  form.ShowCentred();
  return app.exec();
}
