// The Qt side of the platform, shared by the three programs: the suite's icon, message boxes,
// starting programs and opening files or folders with the desktop's default program.
#pragma once

#include <QIcon>
#include <QString>
#include <string>

class QWidget;

namespace kestrand::desktop {

// The suite's icon, drawn by the program itself (two folders with arrows between them).
QIcon SuiteIcon();

enum class Buttons { kOk, kOkCancel, kYesNo };
enum class Icon { kNone, kInformation, kCritical };
enum class Answer { kOk, kCancel, kYes, kNo };

// Shows a modal message box captioned title. detail, when given, is shown below the text.
Answer ShowMessage(QWidget* parent, const QString& title, const QString& text,
                   Buttons buttons = Buttons::kOk, Icon icon = Icon::kNone,
                   const QString& detail = {});

// A byte string (a path, an action text) as text for the screen: UTF-8 where it is valid,
// else each byte as the Latin-1 character of the same value. Only for display.
QString ForDisplay(const std::string& bytes);

// The bytes of a path that the desktop (a dialog) gave as text.
std::string PathBytes(const QString& path);

// Starts the program file at path detached, with no shell and no arguments. Returns false,
// with the system's reason in error, when it cannot be started.
bool StartProgram(const std::string& path, QString* error = nullptr);

// Opens a file or a folder with the desktop's default program for it (a file URL, never a
// command line). Returns false when nothing could be started.
bool OpenWithDesktop(const std::string& path);

// Opens a file as OpenWithDesktop does, and waits a few seconds for the desktop's opener
// (xdg-open) to say whether it could. Returns false when no opener starts or it reports a
// failure, as xdg-open does on a desktop with no program for the file (its message goes to the
// terminal, if any); true when it reports success or is still at work when the wait ends (it may
// run the program itself, and is left to end on its own).
bool OpenWithDesktopChecked(const std::string& path);

}  // namespace kestrand::desktop
