// quandrel, the folder-pair editor: shows Form1 on the comp.dat of the data folder. Of the
// command line it answers --help and --version alone.
#include <QApplication>

#include "platform/qt/desktop.h"
#include "platform/qt/program_start.h"
#include "quandrel/form1.h"
#include "quandrel/title.h"

int main(int argc, char** argv) {
  if (const std::optional<int> status = kestrand::desktop::AnswerHelpOrVersion(
          argc, argv,
          {kestrand::quandrel::kProgramTitle,
           "Edits the list of folder pairs that kestrand keeps in step (comp.dat).\n"})) {
    return *status;
  }
  // Beyond --help and --version the program reads no command line: Qt sees the program's
  // name only.
  int qt_argc = argc > 0 ? 1 : 0;
  QApplication app(qt_argc, argv);
  QApplication::setApplicationName(QString::fromLatin1(kestrand::quandrel::kProgramTitle));
  QApplication::setWindowIcon(kestrand::desktop::SuiteIcon());

  const std::optional<kestrand::fs::Folders> folders =
      kestrand::desktop::StartFolders(QString::fromLatin1(kestrand::quandrel::kProgramTitle));
  if (!folders) return 1;
  kestrand::quandrel::Form1 form(folders->data);
  form.show();
  return app.exec();
}
