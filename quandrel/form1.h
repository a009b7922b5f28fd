// Form1: the pair editor's window. It loads the folder-pair list comp.dat of the data folder
// into two side-by-side lists, lets the user compose, add and remove pairs, opens both folders
// of a pair with the desktop's file manager, and saves the list back.
#pragma once

#include <QWidget>
#include <functional>
#include <string>

class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;

namespace kestrand::quandrel {

class Form1 : public QWidget {
  Q_OBJECT

 public:
  // Opens a folder with the desktop's file manager, the path as one argument; returns false
  // when nothing could be started. Without one, the desktop's file manager is used, and a
  // failure is shown with the desktop's reason.
  using Opener = std::function<bool(const std::string& path)>;

  // Builds the window and loads the pairs of data_folder's comp.dat, creating it empty when
  // it is missing. A comp.dat that cannot be read whole is reported in a message box; the pairs
  // read before the failure are shown. opener opens the folders for "View Contents of Targets".
  explicit Form1(std::string data_folder, Opener opener = {}, QWidget* parent = nullptr);

  // The path of comp.dat in the data folder.
  std::string CompDatPath() const;

 private:
  void Load();
  void BrowseInto(QLineEdit* box, const QString& title);
  void TextChange();
  void ListSelectionChange(QListWidget* changed, QListWidget* other);
  void Command3Click();
  void Command4Click();
  void Command5Click();
  void Command6Click();
  void Report(const QString& text, const QString& detail = {});
  // Opens folder with the opener; on failure the reason, when the opener gives one, in reason.
  bool Open(const std::string& folder, QString* reason);

  std::string data_folder_;
  Opener opener_;

  QLineEdit* Text1 = nullptr;
  QPushButton* Command1 = nullptr;
  QLineEdit* Text2 = nullptr;
  QPushButton* Command2 = nullptr;
  QPushButton* Command3 = nullptr;
  QPushButton* Command4 = nullptr;
  QPushButton* Command5 = nullptr;
  QPushButton* Command6 = nullptr;
  QLabel* Label1 = nullptr;
  QListWidget* List1 = nullptr;
  QListWidget* List2 = nullptr;
  QLabel* Label2 = nullptr;
};

}  // namespace kestrand::quandrel
