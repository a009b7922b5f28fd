// quandrel, the folder-pair editor: shows Form1 on the comp.dat of the program folder.
#include <QApplication>

#include "platform/fs.h"
#include "platform/fs_error.h"
#include "platform/qt/desktop.h"
#include "quandrel/form1.h"
#include "quandrel/title.h"

int main(int argc, char** argv) {
  // The program reads no command line: Qt sees the program's name only.
  int qt_argc = argc > 0 ? 1 : 0;
  QApplication app(qt_argc, argv);
  QApplication::setApplicationName(QString::fromLatin1(kestrand::quandrel::kProgramTitle));
  QApplication::setWindowIcon(kestrand::desktop::SuiteIcon());

  std::string program_folder;
  try {
    program_folder = kestrand::fs::ProgramFolder();
  } catch (const kestrand::FsError& e) {
    kestrand::desktop::ShowMessage(
        nullptr, kestrand::quandrel::kProgramTitle, kestrand::desktop::ForDisplay(e.what()),
        kestrand::desktop::Buttons::kOk, kestrand::desktop::Icon::kCritical);
    return 1;
  }
  kestrand::quandrel::Form1 form(program_folder);
  form.show();
  return app.exec();
}
