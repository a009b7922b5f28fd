#include "options/options_window.h"

#include <QAction>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QStyle>
#include <QVBoxLayout>
#include <algorithm>
#include <exception>
#include <optional>

#include "options/options_files.h"
#include "platform/qt/desktop.h"

namespace kestrand::options_editor {
namespace {

using desktop::Buttons;
using desktop::Icon;
using desktop::ShowMessage;

constexpr int kLineBytesRole = Qt::UserRole;

QCheckBox* MakeCheckBox(const char* text, const char* name, QWidget* parent) {
  auto* box = new QCheckBox(QString::fromLatin1(text), parent);
  box->setObjectName(QString::fromLatin1(name));
  return box;
}

QString Title() { return QString::fromLatin1(kMessageTitle); }

QString ErrorText(const std::exception& e) { return QString::fromLocal8Bit(e.what()); }

bool SameMargin(const QString& a, const QString& b) {
  if (a == b) return true;
  const auto x = ParseMargin(a.toStdString());
  const auto y = ParseMargin(b.toStdString());
  return x && y && *x == *y;
}

}  // namespace

OptionsWindow::OptionsWindow(std::string data_folder, QWidget* parent)
    : QDialog(parent), data_folder_(std::move(data_folder)) {
  setWindowTitle(QStringLiteral("Kestrand - Options"));
  setWindowIcon(desktop::SuiteIcon());
  setWindowFlag(Qt::WindowContextHelpButtonHint, false);
  desktop::UseVisibleFocus();

  auto* update = new QGroupBox(QStringLiteral("Update"), this);
  auto_run_ = MakeCheckBox("Automatic Program Execution", "AutoRun", update);
  transfer_missing_files_ = MakeCheckBox("Transfer Missing Files", "TransferMissingFiles", update);
  transfer_missing_folders_ =
      MakeCheckBox("Transfer Missing Folders", "TransferMissingFolders", update);
  transfer_newer_files_ = MakeCheckBox("Transfer Newer Files", "TransferNewerFiles", update);
  keep_log_ = MakeCheckBox("Keep Log", "KeepLog", update);

  margin_ = new QLineEdit(update);
  margin_->setObjectName(QStringLiteral("NewerMarginMinutes"));
  // Digits and one "." whatever the locale: the file holds the margin with ".", never a sign.
  margin_->setValidator(new QRegularExpressionValidator(
      QRegularExpression(QStringLiteral("[0-9]{0,6}(\\.[0-9]{0,6})?")), margin_));
  margin_->setMaximumWidth(fontMetrics().horizontalAdvance(QLatin1Char('0')) * 12);
  auto* margin_label = new QLabel(QStringLiteral("only when it is newer by more than"), update);
  margin_label->setBuddy(margin_);
  auto* margin_row = new QHBoxLayout;
  margin_row->setContentsMargins(fontMetrics().horizontalAdvance(QLatin1Char('M')) * 2, 0, 0, 0);
  margin_row->addWidget(margin_label);
  margin_row->addWidget(margin_);
  margin_row->addWidget(new QLabel(QStringLiteral("minutes"), update));
  margin_row->addStretch();
  // FAT keeps local time: a daylight-saving change moves every date on a stick by an hour.
  ignore_hour_shift_ =
      MakeCheckBox("Ignore differences of exactly 1 hour", "IgnoreHourShift", update);
  const QString hour_hint = QStringLiteral(
      "Files of the same size whose dates lie exactly one hour apart are not newer: FAT sticks "
      "keep local time, which moves by an hour when daylight saving time begins or ends.");
  ignore_hour_shift_->setAccessibleDescription(hour_hint);
  auto* hour_label = new QLabel(hour_hint, update);
  hour_label->setWordWrap(true);
  auto* hour_row = new QVBoxLayout;
  hour_row->setContentsMargins(margin_row->contentsMargins());
  hour_row->addWidget(ignore_hour_shift_);
  auto* hour_hint_row = new QHBoxLayout;
  hour_hint_row->addSpacing(style()->pixelMetric(QStyle::PM_IndicatorWidth) +
                            style()->pixelMetric(QStyle::PM_CheckBoxLabelSpacing));
  hour_hint_row->addWidget(hour_label, 1);
  hour_row->addLayout(hour_hint_row);

  auto* update_layout = new QVBoxLayout(update);
  update_layout->addWidget(auto_run_);
  update_layout->addWidget(transfer_missing_files_);
  update_layout->addWidget(transfer_missing_folders_);
  update_layout->addWidget(transfer_newer_files_);
  update_layout->addLayout(margin_row);
  update_layout->addLayout(hour_row);
  update_layout->addWidget(keep_log_);

  auto* skips = new QGroupBox(QStringLiteral("Always skipped actions"), this);
  skip_list_ = new QListWidget(skips);
  skip_list_->setObjectName(QStringLiteral("SkipList"));
  skip_list_->setSelectionMode(QAbstractItemView::ExtendedSelection);
  skip_list_->setUniformItemSizes(true);
  skip_list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  skip_list_->setAccessibleName(QStringLiteral("Always skipped actions"));
  remove_ = new QPushButton(QStringLiteral("&Remove"), skips);
  remove_->setObjectName(QStringLiteral("RemoveButton"));
  remove_->setEnabled(false);
  auto* remove_key = new QAction(skip_list_);
  remove_key->setShortcut(QKeySequence::Delete);
  remove_key->setShortcutContext(Qt::WidgetShortcut);
  skip_list_->addAction(remove_key);
  auto* hint = new QLabel(
      QStringLiteral("Actions are added with \"Always SKIP Checked Files\" in the main window."),
      skips);
  hint->setWordWrap(true);
  auto* skip_buttons = new QHBoxLayout;
  skip_buttons->addWidget(hint, 1);
  skip_buttons->addWidget(remove_);
  auto* skips_layout = new QVBoxLayout(skips);
  skips_layout->addWidget(skip_list_);
  skips_layout->addLayout(skip_buttons);

  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  buttons->button(QDialogButtonBox::Ok)->setObjectName(QStringLiteral("OkButton"));
  buttons->button(QDialogButtonBox::Cancel)->setObjectName(QStringLiteral("CancelButton"));

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(update);
  layout->addWidget(skips, 1);
  layout->addWidget(buttons);

  connect(skip_list_, &QListWidget::itemSelectionChanged, this,
          [this] { remove_->setEnabled(!skip_list_->selectedItems().isEmpty()); });
  connect(remove_, &QPushButton::clicked, this, &OptionsWindow::RemoveSelectedLines);
  connect(remove_key, &QAction::triggered, this, &OptionsWindow::RemoveSelectedLines);
  connect(buttons, &QDialogButtonBox::accepted, this, &OptionsWindow::OnOk);
  // Cancel is the explicit way out without saving: no question.
  connect(buttons, &QDialogButtonBox::rejected, this, [this] { QDialog::reject(); });

  desktop::EnterPressesButtons(this);
  desktop::FitOnScreen(this, sizeHint().expandedTo(QSize(640, 520)));
  desktop::TabInDrawingOrder(this);
  Load();
}

void OptionsWindow::Load() {
  Options options;
  try {
    options = ReadOptionsFile(data_folder_);
  } catch (const std::exception& e) {
    ShowMessage(this, Title(), QStringLiteral("The options could not be read."), Buttons::kOk,
                Icon::kCritical, ErrorText(e));
  }
  ShowOptions(options);
  loaded_ = options;
  loaded_margin_text_ = margin_->text();

  std::vector<std::string> lines;
  try {
    lines = ReadSkipLines(data_folder_);
  } catch (const std::exception& e) {
    ShowMessage(this, Title(), QStringLiteral("The always skipped actions could not be read."),
                Buttons::kOk, Icon::kCritical, ErrorText(e));
  }
  ShowSkipLines(lines);
  removed_lines_.clear();
}

void OptionsWindow::ShowOptions(const Options& options) {
  auto_run_->setChecked(options.AutoRun);
  transfer_missing_files_->setChecked(options.TransferMissingFiles);
  transfer_missing_folders_->setChecked(options.TransferMissingFolders);
  transfer_newer_files_->setChecked(options.TransferNewerFiles);
  keep_log_->setChecked(options.KeepLog);
  ignore_hour_shift_->setChecked(options.IgnoreHourShift);
  margin_->setText(QString::fromStdString(MarginText(options.NewerMarginMinutes)));
}

void OptionsWindow::ShowSkipLines(const std::vector<std::string>& lines) {
  skip_list_->clear();
  for (const std::string& line : lines) {
    auto* item = new QListWidgetItem(desktop::ForDisplay(line));
    item->setData(kLineBytesRole, QByteArray::fromStdString(line));
    skip_list_->addItem(item);
  }
}

Options OptionsWindow::ShownOptions(double margin) const {
  Options options;
  options.AutoRun = auto_run_->isChecked();
  options.TransferMissingFiles = transfer_missing_files_->isChecked();
  options.TransferMissingFolders = transfer_missing_folders_->isChecked();
  options.TransferNewerFiles = transfer_newer_files_->isChecked();
  options.NewerMarginMinutes = margin;
  options.KeepLog = keep_log_->isChecked();
  options.IgnoreHourShift = ignore_hour_shift_->isChecked();
  return options;
}

bool OptionsWindow::HasChanges() const {
  const Options shown = ShownOptions(loaded_.NewerMarginMinutes);
  return shown.AutoRun != loaded_.AutoRun ||
         shown.TransferMissingFiles != loaded_.TransferMissingFiles ||
         shown.TransferMissingFolders != loaded_.TransferMissingFolders ||
         shown.TransferNewerFiles != loaded_.TransferNewerFiles ||
         shown.KeepLog != loaded_.KeepLog || shown.IgnoreHourShift != loaded_.IgnoreHourShift ||
         !SameMargin(margin_->text(), loaded_margin_text_) || !removed_lines_.empty();
}

void OptionsWindow::RemoveSelectedLines() {
  const QList<QListWidgetItem*> selected = skip_list_->selectedItems();
  if (selected.isEmpty()) return;
  int next_row = skip_list_->count();
  for (QListWidgetItem* item : selected) next_row = std::min(next_row, skip_list_->row(item));
  for (QListWidgetItem* item : selected) {
    removed_lines_.push_back(item->data(kLineBytesRole).toByteArray().toStdString());
    delete item;
  }
  // Keep the place in the list, so that pressing Delete again removes the next line.
  if (skip_list_->count() > 0) {
    skip_list_->setCurrentRow(std::min(next_row, skip_list_->count() - 1));
  }
}

bool OptionsWindow::Save() {
  const std::optional<double> margin = ParseMargin(margin_->text().toStdString());
  if (!margin) {
    ShowMessage(this, Title(),
                QStringLiteral("Enter the margin as a number of minutes from 0 to 999999, with "
                               "\".\" before a fraction (for example 2.5)."),
                Buttons::kOk, Icon::kInformation);
    margin_->setFocus();
    margin_->selectAll();
    return false;
  }
  const Options options = ShownOptions(*margin);
  try {
    SaveOptions(data_folder_, options);
  } catch (const std::exception& e) {
    ShowMessage(this, Title(), QStringLiteral("The options could not be saved."), Buttons::kOk,
                Icon::kCritical, ErrorText(e));
    return false;
  }
  loaded_ = options;
  loaded_margin_text_ = margin_->text();

  if (!removed_lines_.empty()) {
    try {
      RemoveSkipLines(data_folder_, removed_lines_);
    } catch (const std::exception& e) {
      ShowMessage(this, Title(),
                  QStringLiteral("The options were saved, but the lines could not be removed "
                                 "from the always skipped actions."),
                  Buttons::kOk, Icon::kCritical, ErrorText(e));
      return false;
    }
    removed_lines_.clear();
  }
  return true;
}

void OptionsWindow::OnOk() {
  if (Save()) accept();
}

void OptionsWindow::reject() {
  // Escape on the question keeps the window and its changes.
  if (HasChanges() &&
      ShowMessage(this, Title(),
                  QStringLiteral("The changes have not been saved. Close without saving them?"),
                  Buttons::kYesNo, Icon::kNone, {},
                  desktop::Answer::kNo) != desktop::Answer::kYes) {
    return;
  }
  QDialog::reject();
}

}  // namespace kestrand::options_editor
