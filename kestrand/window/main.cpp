// kestrand: the main program. Opens Form1 on the program's folders: the program folder, the
// folder that holds the program file, and its data folder. Of the command line it answers
// --help and --version alone.
#include <QApplication>

#include "kestrand/window/form1.h"
#include "platform/qt/desktop.h"
#include "platform/qt/program_start.h"

int main(int argc, char** argv) {
  if (const std::optional<int> status = kestrand::desktop::AnswerHelpOrVersion(
          argc, argv,
          {"kestrand",
           "Keeps pairs of folders in step: its Pre-Scan lists every missing folder, missing\n"
           "file and newer file of each folder pair, in both directions, and Update Now\n"
           "performs the listed actions that are not ticked. It never deletes anything.\n"})) {
    return *status;
  }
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
