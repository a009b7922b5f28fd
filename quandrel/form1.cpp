#include "quandrel/form1.h"

#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMimeData>
#include <QPushButton>
#include <QScreen>
#include <QSignalBlocker>
#include <QUrl>
#include <optional>

#include "common/record_file.h"
#include "platform/fs.h"
#include "platform/fs_error.h"
#include "platform/qt/desktop.h"
#include "quandrel/comm_dlgs.h"
#include "quandrel/title.h"

namespace kestrand::quandrel {
namespace {

constexpr int kTwipsPerInch = 1440;
constexpr int kClientWidth = 7710;  // twips
constexpr int kClientHeight = 5850;

// A list row keeps the bytes of its path here; its text is only their form for the screen.
constexpr int kBytesRole = Qt::UserRole;

struct Place {
  int left, top, width, height;  // twips
};

int Pixels(int twips, int dpi) { return (twips * dpi + kTwipsPerInch / 2) / kTwipsPerInch; }

void PlaceIn(QWidget* control, const Place& place, int dpi_x, int dpi_y) {
  const int left = Pixels(place.left, dpi_x);
  const int top = Pixels(place.top, dpi_y);
  control->setGeometry(left, top, Pixels(place.left + place.width, dpi_x) - left,
                       Pixels(place.top + place.height, dpi_y) - top);
}

void AddRow(QListWidget* list, const std::string& bytes) {
  auto* item = new QListWidgetItem(desktop::ForDisplay(bytes));
  item->setData(kBytesRole, QByteArray::fromStdString(bytes));
  list->addItem(item);
}

std::string RowBytes(const QListWidget* list, int row) {
  return list->item(row)->data(kBytesRole).toByteArray().toStdString();
}

// The row of the list's one selected item, or -1 when none is selected.
int SelectedRow(const QListWidget* list) {
  const QList<QListWidgetItem*> selected = list->selectedItems();
  return selected.isEmpty() ? -1 : list->row(selected.first());
}

// The path of a folder dragged from a file manager: one local folder, named exactly by the
// text of its URL (a name that is not UTF-8 comes back changed and names no folder); nothing
// otherwise.
std::optional<std::string> DroppedFolder(const QMimeData* data) {
  if (data == nullptr || !data->hasUrls() || data->urls().size() != 1) return std::nullopt;
  const QUrl url = data->urls().first();
  if (!url.isLocalFile()) return std::nullopt;
  const QString path = QDir::toNativeSeparators(url.toLocalFile());
  if (path.contains(QChar::ReplacementCharacter)) return std::nullopt;
  std::string bytes = desktop::PathBytes(path);
  if (!fs::FolderExists(bytes)) return std::nullopt;
  return bytes;
}

// Fills a text box with the path of a folder dropped on it; anything else is refused, so that
// no URL text lands in the box.
class FolderDrop : public QObject {
 public:
  using QObject::QObject;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    auto* box = qobject_cast<QLineEdit*>(watched);
    if (box == nullptr) return false;
    switch (event->type()) {
      case QEvent::DragEnter:
      case QEvent::DragMove: {
        auto* drag = static_cast<QDragMoveEvent*>(event);
        if (DroppedFolder(drag->mimeData())) {
          drag->setDropAction(Qt::CopyAction);
          drag->accept();
        } else {
          drag->ignore();
        }
        return true;
      }
      case QEvent::Drop: {
        auto* drop = static_cast<QDropEvent*>(event);
        if (const std::optional<std::string> folder = DroppedFolder(drop->mimeData())) {
          box->setText(desktop::ForDisplay(*folder));
          drop->setDropAction(Qt::CopyAction);
          drop->accept();
        } else {
          drop->ignore();
        }
        return true;
      }
      default:
        return false;
    }
  }
};

QPushButton* MakeButton(QWidget* parent, const char* name, const QString& caption) {
  auto* button = new QPushButton(caption, parent);
  button->setObjectName(QString::fromLatin1(name));
  button->setAutoDefault(false);
  return button;
}

QLineEdit* MakeTextBox(QWidget* parent, const char* name) {
  auto* box = new QLineEdit(parent);
  box->setObjectName(QString::fromLatin1(name));
  return box;
}

QListWidget* MakeList(QWidget* parent, const char* name) {
  auto* list = new QListWidget(parent);
  list->setObjectName(QString::fromLatin1(name));
  list->setSelectionMode(QAbstractItemView::SingleSelection);
  list->setSortingEnabled(false);
  return list;
}

QLabel* MakeLabel(QWidget* parent, const char* name, const QString& caption) {
  auto* label = new QLabel(caption, parent);
  label->setObjectName(QString::fromLatin1(name));
  label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  return label;
}

}  // namespace

Form1::Form1(std::string data_folder, Opener opener, QWidget* parent)
    : QWidget(parent), data_folder_(std::move(data_folder)), opener_(std::move(opener)) {
  setObjectName(QStringLiteral("Form1"));
  desktop::SetAccessibleRole("kestrand::quandrel::Form1", QAccessible::Window);
  desktop::UseVisibleFocus();
  setWindowTitle(QStringLiteral("Kestrand - Select Folders to compare"));
  setWindowIcon(desktop::SuiteIcon());
  // A fixed dialog frame with a close button only; a tool window stays out of the task bar.
  setWindowFlags(Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                 Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint |
                 Qt::MSWindowsFixedSizeDialogHint);
  // Tool windows do not end the program when closed; this one is the program's only window.
  setAttribute(Qt::WA_QuitOnClose, true);

  // Labels first: they lie beneath the text boxes that overlap them.
  Label1 = MakeLabel(this, "Label1", QStringLiteral("Folder A"));
  Label2 = MakeLabel(this, "Label2", QStringLiteral("Folder B"));
  Text1 = MakeTextBox(this, "Text1");
  Command1 = MakeButton(this, "Command1", QStringLiteral("Browse..."));
  Text2 = MakeTextBox(this, "Text2");
  Command2 = MakeButton(this, "Command2", QStringLiteral("Browse..."));
  Command3 = MakeButton(this, "Command3", QStringLiteral("Add"));
  Command4 = MakeButton(this, "Command4", QStringLiteral("Remove"));
  Command5 = MakeButton(this, "Command5", QStringLiteral("Save List"));
  Command6 = MakeButton(this, "Command6", QStringLiteral("View Contents of Targets"));
  List1 = MakeList(this, "List1");
  List2 = MakeList(this, "List2");
  // What a screen reader tells: each box by its label, each list by what it holds, and each
  // "Browse..." button, by its name, as the one for the box it fills.
  Label1->setBuddy(Text1);
  Label2->setBuddy(Text2);
  List1->setAccessibleName(QStringLiteral("Folder A of each pair"));
  List2->setAccessibleName(QStringLiteral("Folder B of each pair"));
  Command1->setAccessibleName(QStringLiteral("Browse for folder A"));
  Command2->setAccessibleName(QStringLiteral("Browse for folder B"));
  // A folder dragged from a file manager onto a box fills it with the folder's path.
  auto* drop = new FolderDrop(this);
  Text1->installEventFilter(drop);
  Text2->installEventFilter(drop);

  const int dpi_x = logicalDpiX();
  const int dpi_y = logicalDpiY();
  PlaceIn(Text1, {960, 120, 5535, 285}, dpi_x, dpi_y);
  PlaceIn(Command1, {6600, 120, 975, 255}, dpi_x, dpi_y);
  PlaceIn(Text2, {960, 480, 5535, 285}, dpi_x, dpi_y);
  PlaceIn(Command2, {6600, 480, 975, 255}, dpi_x, dpi_y);
  PlaceIn(Command3, {120, 960, 1095, 255}, dpi_x, dpi_y);
  PlaceIn(Command4, {1440, 960, 1095, 255}, dpi_x, dpi_y);
  PlaceIn(Command5, {2760, 960, 1095, 255}, dpi_x, dpi_y);
  PlaceIn(Command6, {4080, 960, 2295, 255}, dpi_x, dpi_y);
  PlaceIn(Label1, {120, 120, 975, 255}, dpi_x, dpi_y);
  PlaceIn(List1, {120, 1320, 3735, 4350}, dpi_x, dpi_y);
  PlaceIn(List2, {3840, 1320, 3735, 4350}, dpi_x, dpi_y);
  PlaceIn(Label2, {120, 480, 1215, 375}, dpi_x, dpi_y);
  setFixedSize(Pixels(kClientWidth, dpi_x), Pixels(kClientHeight, dpi_y));

  setTabOrder(Text1, Command1);
  setTabOrder(Command1, Text2);
  setTabOrder(Text2, Command2);
  setTabOrder(Command2, Command3);
  setTabOrder(Command3, Command4);
  setTabOrder(Command4, Command5);
  setTabOrder(Command5, Command6);
  setTabOrder(Command6, List1);
  setTabOrder(List1, List2);

  Command3->setEnabled(false);
  Command4->setEnabled(false);
  Command5->setEnabled(false);
  Command6->setEnabled(false);

  if (const QScreen* screen = QGuiApplication::primaryScreen()) {
    QRect frame = rect();
    frame.moveCenter(screen->availableGeometry().center());
    move(frame.topLeft());
  }

  connect(Command1, &QPushButton::clicked, this,
          [this] { BrowseInto(Text1, QStringLiteral("Browse for folder A:")); });
  connect(Command2, &QPushButton::clicked, this,
          [this] { BrowseInto(Text2, QStringLiteral("Browse for folder B:")); });
  connect(Text1, &QLineEdit::textChanged, this, &Form1::TextChange);
  connect(Text2, &QLineEdit::textChanged, this, &Form1::TextChange);
  connect(List1, &QListWidget::itemSelectionChanged, this,
          [this] { ListSelectionChange(List1, List2); });
  connect(List2, &QListWidget::itemSelectionChanged, this,
          [this] { ListSelectionChange(List2, List1); });
  connect(Command3, &QPushButton::clicked, this, &Form1::Command3Click);
  connect(Command4, &QPushButton::clicked, this, &Form1::Command4Click);
  connect(Command5, &QPushButton::clicked, this, &Form1::Command5Click);
  connect(Command6, &QPushButton::clicked, this, &Form1::Command6Click);
  desktop::EnterPressesButtons(this);

  Load();
}

std::string Form1::CompDatPath() const { return data_folder_ + fs::kSeparator + "comp.dat"; }

void Form1::Report(const QString& text, const QString& detail) {
  desktop::ShowMessage(this, kProgramTitle, text, desktop::Buttons::kOk, desktop::Icon::kCritical,
                       detail);
}

bool Form1::Open(const std::string& folder, QString* reason) {
  if (opener_) return opener_(folder);
  return desktop::OpenFolder(folder, reason);
}

void Form1::Load() {
  try {
    RecordFile file = RecordFile::Open(CompDatPath());
    for (uint32_t n = 1; !file.AtEnd(); n += 2) {
      const std::string folder_a = file.Read(n);
      const std::string folder_b = file.Read(n + 1);
      if (folder_a.empty() || folder_b.empty()) continue;  // an empty pair is dropped
      AddRow(List1, folder_a);
      AddRow(List2, folder_b);
    }
  } catch (const std::exception& e) {
    Report(QStringLiteral("The folder list could not be read whole: %1\n\nOnly the pairs before "
                          "the failure are shown; Save List would replace the file with them.")
               .arg(desktop::ForDisplay(e.what())));
  }
}

void Form1::BrowseInto(QLineEdit* box, const QString& title) {
  // The browser opens at the folder that the box names, when there is one.
  box->setText(
      desktop::ForDisplay(CommDlgs::BrowseForFolder(this, title, desktop::PathBytes(box->text()))));
}

void Form1::TextChange() {
  // Add only while both boxes hold text: an empty pair would end every walk over the list.
  Command3->setEnabled(!Text1->text().isEmpty() && !Text2->text().isEmpty());
}

void Form1::ListSelectionChange(QListWidget* changed, QListWidget* other) {
  const int row = SelectedRow(changed);
  // Setting the other list runs its own reaction once; it finds this list on its row already,
  // so the exchange ends there.
  if (SelectedRow(other) != row) {
    if (row < 0) {
      other->clearSelection();
    } else {
      other->setCurrentRow(row, QItemSelectionModel::ClearAndSelect);
    }
  }
  if (row >= 0 && !RowBytes(changed, row).empty()) {
    Command4->setEnabled(true);
    Command6->setEnabled(true);
  }
}

void Form1::Command3Click() {
  AddRow(List1, desktop::PathBytes(Text1->text()));
  AddRow(List2, desktop::PathBytes(Text2->text()));
  Command5->setEnabled(true);
  Text1->clear();
  Text2->clear();
}

void Form1::Command4Click() {
  const int row = SelectedRow(List1);
  if (row < 0) return;
  {
    // One row number for both lists: Qt moves the current row when a row goes (the last one
    // included), so the other list's selection no longer tells the pair, and the mirror
    // reaction is kept out until the selections are cleared.
    const QSignalBlocker block1(List1);
    const QSignalBlocker block2(List2);
    delete List1->takeItem(row);
    delete List2->takeItem(row);
    for (QListWidget* list : {List1, List2}) {
      list->clearSelection();
      list->setCurrentRow(-1);
    }
  }
  if (List1->count() == 0) {
    Command4->setEnabled(false);
    Command6->setEnabled(false);
  }
  Command5->setEnabled(true);
}

void Form1::Command5Click() {
  // Refuse a path that a record cannot hold before anything is written: the saved list stays.
  for (const QListWidget* list : {List1, List2}) {
    for (int row = 0; row < list->count(); ++row) {
      const std::string folder = RowBytes(list, row);
      if (folder.size() > kRecordTextMax) {
        Report(QStringLiteral("The list was not saved: the folder path\n\n%1\n\nis %2 bytes long, "
                              "and comp.dat holds folder paths of up to %3 bytes.")
                   .arg(desktop::ForDisplay(folder))
                   .arg(folder.size())
                   .arg(kRecordTextMax));
        return;
      }
    }
  }
  std::string content;
  content.reserve(2 * kRecordSize * static_cast<size_t>(List1->count()));
  for (int row = 0; row < List1->count(); ++row) {
    content += RecordBytes(RowBytes(List1, row));
    content += RecordBytes(RowBytes(List2, row));
  }
  try {
    // Written beside the old file and renamed over it: a failure leaves the old list whole.
    fs::WriteFileReplacing(CompDatPath(), content);
  } catch (const FsError& e) {
    Report(QStringLiteral("The list was not saved.\n\n%1").arg(desktop::ForDisplay(e.what())));
    return;
  }
  Command5->setEnabled(false);
  desktop::ShowMessage(this, kProgramTitle, QStringLiteral("List Saved."), desktop::Buttons::kOk,
                       desktop::Icon::kInformation);
}

void Form1::Command6Click() {
  const int row = SelectedRow(List1);
  if (row < 0) return;
  const std::string folder_a = RowBytes(List1, row);
  if (folder_a.empty()) return;
  const std::string folder_b = RowBytes(List2, row);
  // Both starts are tried before either failure is shown; each failure says why, below its text.
  QString reason_a;
  QString reason_b;
  const bool opened_a = Open(folder_a, &reason_a);
  const bool opened_b = Open(folder_b, &reason_b);
  if (!opened_a) {
    Report(QStringLiteral("Could not open ") + desktop::ForDisplay(folder_a), reason_a);
  }
  if (!opened_b) {
    Report(QStringLiteral("Cound not open ") + desktop::ForDisplay(folder_b), reason_b);
  }
}

}  // namespace kestrand::quandrel
