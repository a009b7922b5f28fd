// options: the suite's options editor, for options.dat and skip.dat in the program folder.
#include <QApplication>
#include <exception>

#include "options/options_window.h"
#include "platform/fs.h"
#include "platform/qt/desktop.h"

int main(int argc, char* argv[]) {
  // The program reads no command line: Qt sees the program's name only.
  int qt_argc = argc > 0 ? 1 : 0;
  QApplication app(qt_argc, argv);
  QApplication::setWindowIcon(kestrand::desktop::SuiteIcon());
  std::string program_folder;
  try {
    program_folder = kestrand::fs::ProgramFolder();
  } catch (const std::exception& e) {
    kestrand::desktop::ShowMessage(
        nullptr, QString::fromLatin1(kestrand::options_editor::kMessageTitle),
        QStringLiteral("The program folder could not be found."), kestrand::desktop::Buttons::kOk,
        kestrand::desktop::Icon::kCritical, QString::fromLocal8Bit(e.what()));
    return 1;
  }
  kestrand::options_editor::OptionsWindow window(program_folder);
  window.exec();
  return 0;
}
