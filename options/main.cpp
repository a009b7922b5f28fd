// options: the suite's options editor, for options.dat and skip.dat in the data folder. Of the
// command line it answers --help and --version alone.
#include <QApplication>

#include "options/options_window.h"
#include "platform/qt/desktop.h"
#include "platform/qt/program_start.h"

int main(int argc, char* argv[]) {
  if (const std::optional<int> status = kestrand::desktop::AnswerHelpOrVersion(
          argc, argv,
          {kestrand::options_editor::kMessageTitle,
           "Edits the options of kestrand's updates (options.dat) and the actions that\n"
           "are always skipped (skip.dat).\n"})) {
    return *status;
  }
  // Beyond --help and --version the program reads no command line: Qt sees the program's
  // name only.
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
