// The Qt side of the platform, shared by the three programs: the suite's icon, message boxes,
// starting programs and opening files or folders with the desktop's default program.
#pragma once

#include <QAccessible>
#include <QIcon>
#include <QSize>
#include <QString>
#include <optional>
#include <string>

class QWidget;

namespace kestrand::desktop {

// The suite's icon, drawn by the program itself (two folders with arrows between them).
QIcon SuiteIcon();

enum class Buttons { kOk, kOkCancel, kYesNo };
enum class Icon { kNone, kInformation, kCritical };
enum class Answer { kOk, kCancel, kYes, kNo };

// Shows a modal message box captioned title. detail, when given, is shown below the text. The
// box is wide enough for its caption beside the window manager's buttons. A box with OK alone
// closes with OK on Escape and by its frame; a question does so only with escape_answer, the
// one of its answers that does no harm: without one, Escape and the frame's close do nothing
// (and the window manager is asked to show no close button), so that no answer is given by
// accident.
Answer ShowMessage(QWidget* parent, const QString& title, const QString& text,
                   Buttons buttons = Buttons::kOk, Icon icon = Icon::kNone,
                   const QString& detail = {}, std::optional<Answer> escape_answer = {});

// A byte string (a path, an action text) as text for the screen. On POSIX UTF-8 where it is
// valid, else each byte as the Latin-1 character of the same value; on Windows the text of the
// bytes in the system's ANSI code page, as the file system reads them. Only for display.
QString ForDisplay(const std::string& bytes);

// The same for text shown as one line (a list's line, a status line, a printed line): its
// control characters and line separators are shown as marks (a line feed as U+21B5, a carriage
// return as U+23CE, a tab as U+21E5, any other as U+FFFD), so that the whole text stays on its
// line and a line break in a name can be seen.
QString ForDisplayLine(const std::string& bytes);

// The bytes of a path that the desktop (a dialog) gave as text.
std::string PathBytes(const QString& path);

// Starts the program file at path detached, with no shell and no arguments. Returns false,
// with the system's reason in error, when it cannot be started.
bool StartProgram(const std::string& path, QString* error = nullptr);

// Opens a file or a folder with the desktop's default program for it (a file URL, never a
// command line; on Windows the shell's "open"). Returns false when nothing could be started,
// with the desktop's reason in error (no program for the kind of file, a program that cannot
// be started, a path that is gone); nothing is printed on the terminal.
bool OpenWithDesktop(const std::string& path, QString* error = nullptr);

// Shows the text file at path to be read: on Windows in Notepad, maximized and given the focus;
// elsewhere with the desktop's default program (OpenWithDesktop). The path is one argument
// however it is spelt. Returns false, with the reason in error, when nothing was started.
bool OpenReadme(const std::string& path, QString* error = nullptr);

// Shows the contents of the folder at path: on Windows in an Explorer window that takes the
// focus, elsewhere with the desktop's default program for folders (OpenWithDesktop). Returns
// false, with the reason in error, when nothing was started; on Windows a path that names no
// folder (a file, above all a program) is refused before anything is started.
bool OpenFolder(const std::string& path, QString* error = nullptr);

// Makes Enter and the keypad's Enter press the focused push button of window, as Space does
// (a held key presses it once). Covers the buttons that window holds now.
void EnterPressesButtons(QWidget* window);

// Draws the keyboard focus of buttons, check boxes, text boxes and list lines as a plain ring in
// the highlight colour, on top of the application's style. Once per program; later calls do
// nothing.
void UseVisibleFocus();

// Makes the tab order of window's controls follow their drawing, as they are read: row by row
// from the top, each row from the left. Call once the controls are laid out (their layout is
// activated here). Controls added later take their place by calling it again.
void TabInDrawingOrder(QWidget* window);

// Sizes window to the size it asks for, but no larger than the free area of its screen with
// room for a window manager's frame, nor smaller than its layout allows.
void FitOnScreen(QWidget* window, QSize wanted);

// Gives the widgets of the class named class_name (as its meta-object names it, namespaces
// included) the accessible role role, in place of the role of their base class. Their open
// popup menus (a context menu made with the widget as its parent) are among their accessible
// children while they are open.
void SetAccessibleRole(const char* class_name, QAccessible::Role role);

}  // namespace kestrand::desktop
