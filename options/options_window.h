// The options editor's window: the option set of options.dat and the permanent skips of
// skip.dat in one data folder.
#pragma once

#include <QDialog>
#include <QString>
#include <string>
#include <vector>

#include "kestrand/engine/options.h"

class QCheckBox;
class QLineEdit;
class QListWidget;
class QPushButton;

namespace kestrand::options_editor {

// The caption of the program's message boxes.
inline constexpr char kMessageTitle[] = "options";

// "Kestrand - Options". Reads both files of data_folder when it is made, reporting a file it
// cannot read in a message box. OK saves and closes (a failed save says so and keeps the window
// open), Cancel closes without saving, and closing the window or pressing Escape with unsaved
// changes asks first. Controls carry object names for tests: the five check boxes by their
// option's name (AutoRun, TransferMissingFiles, TransferMissingFolders, TransferNewerFiles,
// KeepLog, IgnoreHourShift), NewerMarginMinutes, SkipList, RemoveButton, OkButton, CancelButton.
class OptionsWindow : public QDialog {
  Q_OBJECT

 public:
  explicit OptionsWindow(std::string data_folder, QWidget* parent = nullptr);

  // True when the screen differs from what was last read or saved.
  bool HasChanges() const;

  // Closing by the window frame or Escape: asks when there are unsaved changes.
  void reject() override;

 private:
  void Load();
  void ShowOptions(const Options& options);
  void ShowSkipLines(const std::vector<std::string>& lines);
  Options ShownOptions(double margin) const;
  // Saves both files; on failure shows why and returns false.
  bool Save();
  void RemoveSelectedLines();
  void OnOk();

  std::string data_folder_;
  Options loaded_;
  QString loaded_margin_text_;
  std::vector<std::string> removed_lines_;

  QCheckBox* auto_run_;
  QCheckBox* transfer_missing_files_;
  QCheckBox* transfer_missing_folders_;
  QCheckBox* transfer_newer_files_;
  QCheckBox* keep_log_;
  QCheckBox* ignore_hour_shift_;
  QLineEdit* margin_;
  QListWidget* skip_list_;
  QPushButton* remove_;
};

}  // namespace kestrand::options_editor
