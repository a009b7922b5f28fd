#include "platform/qt/program_start.h"

#include <QFile>
#include <QSettings>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "platform/fs_error.h"
#include "platform/qt/desktop.h"

namespace kestrand::desktop {

namespace {

// What every program's usage says after its own lines.
constexpr char kHelpOptions[] =
    "\n"
    "  --help     print this help and exit\n"
    "  --version  print the version and exit\n"
    "\n";
constexpr char kHelpDataFiles[] =
    "The data files (comp.dat, options.dat, skip.dat and the folder LOG) lie beside\n"
    "the programs, or in $XDG_DATA_HOME/kestrand (by default ~/.local/share/kestrand)\n"
    "when the suite is installed as a package.\n";

// Writes text to stdout; 0 when all of it was written, else 1 with the reason on stderr.
int Print(const std::string& text, const char* name) {
  if (std::fputs(text.c_str(), stdout) >= 0 && std::fflush(stdout) == 0) return 0;
  const int error = errno;
  std::fprintf(stderr, "%s: cannot write to the standard output: %s\n", name, std::strerror(error));
  return 1;
}

}  // namespace

std::optional<int> AnswerHelpOrVersion(int argc, char** argv, const ProgramAbout& about) {
  const std::string name(about.name);
  for (int i = 1; i < argc && argv[i] != nullptr; ++i) {
    const std::string_view argument(argv[i]);
    if (argument == "--") break;
    if (argument == "--version") {
      return Print(name + " (Kestrand) " KESTRAND_VERSION_TEXT "\n", about.name);
    }
    if (argument == "--help") {
      return Print("Usage: " + name + " [--help | --version]\n" + about.purpose + kHelpOptions +
                       "No other argument is read: " + name +
                       " opens its window, and everything is done there.\n" + kHelpDataFiles,
                   about.name);
    }
  }
  return std::nullopt;
}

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
