// A Form1 on a fresh program folder in a temporary directory, with its message boxes answered
// by a script, its read-me opening, program end and printer recorded instead of done.
#pragma once

#include <QPoint>
#include <QString>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "kestrand/window/form1.h"
#include "tests/support/record_files.h"
#include "tests/support/temp_tree.h"

class QLabel;
class QListView;
class QProgressBar;
class QPushButton;

namespace kestrand::testing {

// Where the check box of a row is drawn in a list view.
QPoint CheckBoxCentre(QListView* view, int row);

// The texts of records 1 up to count of the record file at path.
std::vector<std::string> ReadRecords(const std::string& path, uint32_t count);

// The option records 1 to 7 of options.dat.
struct OptionRecords {
  bool auto_run = false;
  bool missing_files = true;
  bool missing_folders = true;
  bool newer_files = true;
  std::string margin = "0";
  bool keep_log = false;
  bool info_shown = true;
};

// The file of the suite's program name in folder ("kestrand", "quandrel", "options"; on
// Windows with ".exe").
std::string ProgramFile(const std::string& folder, const std::string& name);

// Makes a program folder ready for a run: the folder LOG, options.dat and comp.dat with the
// given pairs (folder A, folder B, ...).
void PrepareProgramFolder(const std::string& folder, const OptionRecords& options,
                          const std::vector<std::string>& pair_folders);

class WindowFixture {
 public:
  // The program folder is folder_name in a fresh temporary folder.
  explicit WindowFixture(const std::string& folder_name = "program");
  ~WindowFixture();

  // Makes the window on program_folder (created when missing).
  Form1& Open();
  Form1& form() { return *form_; }
  void Close() { form_.reset(); }

  QPushButton* Button(const char* name) const;
  QLabel* Label(const char* name) const;
  QListView* List(const char* name) const;
  QProgressBar* Progress() const;
  QWidget* Control(const char* name) const;

  // The lines of a list as its model holds them, top first.
  std::vector<std::string> Lines(ListId list) const;
  // Ticks the line of List2 that reads text with a click on its check box, as a user does.
  // Returns false when List2 has no such line.
  bool Tick(const std::string& text);
  // The message texts shown since the last call, and forgets them.
  std::vector<std::string> TakeMessages();

  TempDir dir;
  std::string program_folder;
  std::vector<Form1::MessageRequest> messages;
  // Answers for the next message boxes, in order; without one, OK (Yes for Yes/No).
  std::deque<Answer> answers;
  // Called for each message before it is answered.
  std::function<void(const Form1::MessageRequest&)> on_message;
  std::vector<std::string> opened_readmes;
  bool readme_opens = true;
  int program_ends = 0;

 private:
  std::unique_ptr<Form1> form_;
};

}  // namespace kestrand::testing
