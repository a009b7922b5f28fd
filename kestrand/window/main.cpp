// kestrand: the main program. Opens Form1 on the program folder, the folder that holds the
// program file; the command line is not read.
#include <QApplication>

#include "kestrand/window/form1.h"
#include "platform/fs.h"
#include "platform/fs_error.h"
#include "platform/qt/desktop.h"

int main(int, char** argv) {
  // Qt is given the program's name only, so no argument changes what the program does.
  static int qt_argc = 1;
  static char* qt_argv[] = {argv[0], nullptr};
  QApplication app(qt_argc, qt_argv);
  QApplication::setApplicationName(QStringLiteral("kestrand"));
  QApplication::setWindowIcon(kestrand::desktop::SuiteIcon());

  std::string program_folder;
  try {
    program_folder = kestrand::fs::ProgramFolder();
  } catch (const kestrand::FsError& error) {
    kestrand::desktop::ShowMessage(
        nullptr, QStringLiteral("kestrand"), QStringLiteral("The program folder cannot be found."),
        kestrand::desktop::Buttons::kOk, kestrand::desktop::Icon::kCritical,
        kestrand::desktop::ForDisplay(error.what()));
    return 1;
  }
  kestrand::Form1 form(program_folder);
  form.Load();
  form.ShowCentred();
  return app.exec();
}
