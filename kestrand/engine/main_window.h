// MainWindow: the one narrow interface through which the engine reaches the main window.
// The Qt window implements it; tests implement it with a scripted fake.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kestrand {

enum class Control {
  kCommand1,  // the run button: "Pre-Scan", "STOP", "Update Now"
  kCommand2,  // "Print List"
  kCommand3,  // "Select Folders..."
  kCommand4,  // "Set Options..."
  kCommand5,  // "Reset"
  kCommand6,  // "Always SKIP Checked Files"
  kList1,     // plain list: lines of an update
  kList2,     // check-box list: pending actions
  kLabel1,    // "Working... "
  kLabel2,    // status of the walk
  kLabel3,    // what the visible list holds
  kProgressBar1,
  kAnimation1,
};

enum class ListId { kList1, kList2 };
enum class Buttons { kOk, kOkCancel, kYesNo };
enum class MessageIcon { kNone, kInformation, kCritical };
enum class Answer { kOk, kCancel, kYes, kNo };

// A checked line of List2: its row counted from the top (0) and its exact bytes.
struct CheckedLine {
  size_t row = 0;
  std::string text;
};

class MainWindow {
 public:
  virtual ~MainWindow() = default;

  // Inserts text at the top (row 0) of a list; the text's bytes are kept exactly.
  virtual void InsertLine(ListId list, std::string text) = 0;
  virtual size_t LineCount(ListId list) const = 0;
  virtual void ClearList(ListId list) = 0;
  // The checked lines of List2, top first.
  virtual std::vector<CheckedLine> CheckedLines() const = 0;
  // Removes these rows of List2 (rows counted from the top before any removal).
  virtual void RemoveLines(const std::vector<size_t>& rows) = 0;

  virtual void SetVisible(Control control, bool visible) = 0;
  virtual void SetEnabled(Control control, bool enabled) = 0;
  // The caption of Command1, Label2 or Label3.
  virtual void SetCaption(Control control, const std::string& caption) = 0;
  // Asks for a control (or, for nothing given, the whole window) to be drawn at once; the
  // window may coalesce repaints to its frame rate.
  virtual void Repaint(Control control) = 0;
  virtual void RepaintAll() = 0;
  virtual void SetProgressMax(int64_t max) = 0;
  virtual void SetProgressValue(int64_t value) = 0;

  // Shows Animation1, opens the clip "findfile.avi" and plays it repeatedly.
  virtual void StartAnimation() = 0;
  // Stops Animation1 and hides it.
  virtual void StopAnimation() = 0;

  // A modal message box captioned with the program's title. detail, when not empty, is shown
  // under the text (the system's reason for a failure). Returns the button pressed.
  virtual Answer Message(const std::string& text, Buttons buttons, MessageIcon icon,
                         const std::string& detail = {}) = 0;

  // Lets the window handle its pending events; a click on Command1 or a close of the window
  // may come in here and call back into the engine.
  virtual void Yield() = 0;
  // The same while the walk waits (for a copy being made), between two of its own steps: not
  // one of the walk's yields, but a STOP click or a close comes in here as well.
  virtual void WaitingYield() = 0;

  // Shows the window and draws it (start-up, before an automatic run).
  virtual void ShowWindow() = 0;
  // Shows the read-me, maximized and focused, without waiting for it to be closed: with the
  // desktop's program for text files, else in a window of the program's own. Returns false
  // when it could not be shown at all.
  virtual bool OpenReadme(const std::string& path) = 0;

  // Ends the program at once. The engine has closed its own files before. The real window
  // never returns from this; a test fake may, and the engine then unwinds with ProgramEnded.
  virtual void EndProgram() = 0;
};

}  // namespace kestrand
