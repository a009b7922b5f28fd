#include "tests/window/window_fixture.h"

#include <QLabel>
#include <QListView>
#include <QProgressBar>
#include <QPushButton>
#include <QStyleOptionViewItem>
#include <QTest>
#include <filesystem>

#include "common/record_file.h"
#include "kestrand/window/line_list_model.h"

namespace kestrand::testing {

QPoint CheckBoxCentre(QListView* view, int row) {
  QStyleOptionViewItem option;
  option.initFrom(view);
  option.rect = view->visualRect(view->model()->index(row, 0));
  option.features |= QStyleOptionViewItem::HasCheckIndicator | QStyleOptionViewItem::HasDisplay;
  return view->style()
      ->subElementRect(QStyle::SE_ItemViewItemCheckIndicator, &option, view)
      .center();
}

std::vector<std::string> ReadRecords(const std::string& path, uint32_t count) {
  RecordFile file = RecordFile::Open(path);
  std::vector<std::string> texts;
  for (uint32_t k = 1; k <= count; ++k) texts.push_back(file.Read(k));
  file.Close();
  return texts;
}

std::string ProgramFile(const std::string& folder, const std::string& name) {
#ifdef _WIN32
  return Join(folder, name + ".exe");
#else
  return Join(folder, name);
#endif
}

void PrepareProgramFolder(const std::string& folder, const OptionRecords& options,
                          const std::vector<std::string>& pair_folders) {
  std::filesystem::create_directories(folder + "/LOG");
  auto flag = [](bool on) { return on ? std::string("TRUE") : std::string("FALSE"); };
  WriteRecords(folder + "/options.dat",
               {flag(options.auto_run), flag(options.missing_files), flag(options.missing_folders),
                flag(options.newer_files), options.margin, flag(options.keep_log),
                options.info_shown ? "TRUE" : ""});
  WriteRecords(folder + "/comp.dat", pair_folders);
}

WindowFixture::WindowFixture(const std::string& folder_name) : program_folder(dir / folder_name) {
  std::filesystem::create_directories(program_folder);
}

WindowFixture::~WindowFixture() = default;

Form1& WindowFixture::Open() {
  std::filesystem::create_directories(program_folder);
  form_ = std::make_unique<Form1>(program_folder);
  form_->SetMessageAnswerer([this](const Form1::MessageRequest& request) {
    messages.push_back(request);
    if (on_message) on_message(request);
    if (!answers.empty()) {
      const Answer answer = answers.front();
      answers.pop_front();
      return answer;
    }
    return request.buttons == Buttons::kYesNo ? Answer::kYes : Answer::kOk;
  });
  form_->SetReadmeOpener([this](const std::string& path) {
    opened_readmes.push_back(path);
    return readme_opens;
  });
  form_->SetProgramEnder([this] { ++program_ends; });
  return *form_;
}

QWidget* WindowFixture::Control(const char* name) const {
  return form_->findChild<QWidget*>(QString::fromUtf8(name));
}
QPushButton* WindowFixture::Button(const char* name) const {
  return form_->findChild<QPushButton*>(QString::fromUtf8(name));
}
QLabel* WindowFixture::Label(const char* name) const {
  return form_->findChild<QLabel*>(QString::fromUtf8(name));
}
QListView* WindowFixture::List(const char* name) const {
  return form_->findChild<QListView*>(QString::fromUtf8(name));
}
QProgressBar* WindowFixture::Progress() const {
  return form_->findChild<QProgressBar*>(QStringLiteral("ProgressBar1"));
}

std::vector<std::string> WindowFixture::Lines(ListId list) const {
  const LineListModel& model = form_->ListModel(list);
  std::vector<std::string> lines;
  for (size_t row = 0; row < model.LineCount(); ++row) lines.push_back(model.LineText(row));
  return lines;
}

bool WindowFixture::Tick(const std::string& text) {
  form_->FlushPending();
  LineListModel& model = form_->ListModel(ListId::kList2);
  QListView* list = List("List2");
  for (size_t row = 0; row < model.LineCount(); ++row) {
    if (model.LineText(row) != text) continue;
    const QModelIndex index = list->model()->index(static_cast<int>(row), 0);
    list->scrollTo(index);
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                      CheckBoxCentre(list, static_cast<int>(row)));
    return model.IsChecked(row);
  }
  return false;
}

std::vector<std::string> WindowFixture::TakeMessages() {
  std::vector<std::string> texts;
  for (const Form1::MessageRequest& request : messages) texts.push_back(request.text);
  messages.clear();
  return texts;
}

}  // namespace kestrand::testing
