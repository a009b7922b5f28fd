#include "kestrand/window/form1.h"

#include <QApplication>
#include <QCloseEvent>
#include <QLabel>
#include <QListView>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QStyle>
#include <QStyleFactory>
#include <QStyleOptionButton>
#include <QStylePainter>
#include <QWindow>
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "common/record_file.h"
#include "kestrand/engine/update_log.h"
#include "kestrand/window/animation_player.h"
#include "kestrand/window/check_list_view.h"
#include "kestrand/window/line_list_model.h"
#include "kestrand/window/line_view.h"
#include "kestrand/window/readme_window.h"
#include "platform/file.h"
#include "platform/fs.h"
#include "platform/fs_error.h"
#include "platform/qt/desktop.h"
#include "platform/qt/printing.h"

namespace kestrand {
namespace {

constexpr char kCaption[] = "Kestrand - Compare Folders";
constexpr char kTitle[] = "kestrand";
constexpr char kClip[] = "findfile.avi";
#ifdef _WIN32
constexpr char kProgramSuffix[] = ".exe";
#else
constexpr char kProgramSuffix[] = "";
#endif

// Geometry in twips.
constexpr int kTwipsPerInch = 1440;
constexpr int kDesignedClientWidth = 11700;
constexpr int kDesignedClientHeight = 6330;
// The layout reads the outer size as the client area plus the frame that the window was
// designed with (8 by 34 pixels at 96 dots per inch), whatever frame the window manager draws
// and whether it is known yet: one layout for one client size, at start-up as after a resize,
// and at the designed size every control at its designed place.
constexpr int kDesignedFrameWidth = 120;
constexpr int kDesignedFrameHeight = 510;
// The minimum is the window's whole size on screen, frame included as the window manager
// draws it, in the nearest whole pixels (533 by 173 at 96 dots per inch).
constexpr int kMinHeight = 2600;
constexpr int kMinWidth = 8000;
constexpr int kListHeightOffset = 2295;
constexpr int kListWidthOffset = 360;
constexpr int kLabelWidthOffset = 3165;
constexpr int kAnimationLeftOffset = 1260;
constexpr int kProgressTopOffset = 1080;
// The resize reaction nests when it changes the size; deeper than this it is runaway.
constexpr int kMaxResizeDepth = 8;

// A yield within this time of the last one that handled events does nothing.
constexpr qint64 kYieldIntervalNs = 8'000'000;
// The share of a walk's time that the window may spend handling its events, drawing above
// all: a frame waits while the window has spent more (a list that takes in many lines a frame
// draws all its lines anew each time), though never longer than the longest wait.
constexpr double kWindowShare = 0.05;
constexpr qint64 kLongestFrameWaitNs = 200'000'000;

desktop::Buttons ToDesktop(Buttons buttons) {
  switch (buttons) {
    case Buttons::kOkCancel:
      return desktop::Buttons::kOkCancel;
    case Buttons::kYesNo:
      return desktop::Buttons::kYesNo;
    case Buttons::kOk:
      break;
  }
  return desktop::Buttons::kOk;
}

desktop::Icon ToDesktop(MessageIcon icon) {
  switch (icon) {
    case MessageIcon::kInformation:
      return desktop::Icon::kInformation;
    case MessageIcon::kCritical:
      return desktop::Icon::kCritical;
    case MessageIcon::kNone:
      break;
  }
  return desktop::Icon::kNone;
}

Answer FromDesktop(desktop::Answer answer) {
  switch (answer) {
    case desktop::Answer::kCancel:
      return Answer::kCancel;
    case desktop::Answer::kYes:
      return Answer::kYes;
    case desktop::Answer::kNo:
      return Answer::kNo;
    case desktop::Answer::kOk:
      break;
  }
  return Answer::kOk;
}

// What the empty list of pending actions says while the pair list holds no pair (a new user's
// first window).
constexpr char kNoPairHint[] =
    "There are no folders to compare yet. Press \"Select Folders...\" to choose pairs of "
    "folders to keep in step, and \"Set Options...\" to choose what an update copies: missing "
    "files, missing folders, newer files. Then press \"Pre-Scan\".";

// True when the pair list at path holds no pair that a walk compares: no file, or a first pair
// with an empty member. Nothing is created or written; a file that cannot be read is taken to
// hold pairs (the walk then says why it cannot read it).
bool HoldsNoPair(const std::string& path) {
  if (!fs::FileExists(path)) return true;
  unsigned char records[2 * kRecordSize] = {};
  try {
    const File file = File::Open(path, File::Mode::kRead);
    if (file.ReadAt(0, records, sizeof records) < sizeof records) return true;
  } catch (const FsError&) {
    return false;
  }
  for (size_t record = 0; record < 2; ++record) {
    const unsigned length =
        records[record * kRecordSize] | (records[record * kRecordSize + 1] << 8);
    // A damaged length reads as an empty record.
    if (length == 0 || length > kRecordTextMax) return true;
  }
  return false;
}

// A command button whose caption wraps onto further lines when it is wider than the button, as
// "Always SKIP Checked Files" on its tall button.
class WrappingButton : public QPushButton {
 public:
  using QPushButton::QPushButton;

 protected:
  void paintEvent(QPaintEvent*) override {
    QStylePainter painter(this);
    QStyleOptionButton option;
    initStyleOption(&option);
    const QString caption = option.text;
    option.text.clear();
    painter.drawControl(QStyle::CE_PushButton, option);
    const int margin = style()->pixelMetric(QStyle::PM_ButtonMargin, &option, this) / 2;
    style()->drawItemText(&painter, rect().adjusted(margin, 0, -margin, 0),
                          Qt::AlignCenter | Qt::TextWordWrap, palette(), isEnabled(), caption,
                          QPalette::ButtonText);
  }
};

QPushButton* MakeButton(QWidget* parent, const char* name, const char* caption) {
  auto* button = new WrappingButton(QString::fromUtf8(caption), parent);
  button->setObjectName(QString::fromUtf8(name));
  button->setAutoDefault(false);
  return button;
}

QLabel* MakeLabel(QWidget* parent, const char* name, const char* caption) {
  auto* label = new QLabel(QString::fromUtf8(caption), parent);
  label->setObjectName(QString::fromUtf8(name));
  label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  label->setTextFormat(Qt::PlainText);
  return label;
}

}  // namespace

Form1::Form1(fs::Folders folders, QWidget* parent) : QWidget(parent), folders_(std::move(folders)) {
  setObjectName(QStringLiteral("Form1"));
  setWindowTitle(QString::fromUtf8(kCaption));
  setWindowIcon(desktop::SuiteIcon());
  // A screen reader tells the window as a frame and the clip as an animation.
  desktop::SetAccessibleRole("kestrand::Form1", QAccessible::Window);
  desktop::SetAccessibleRole("kestrand::AnimationPlayer", QAccessible::Animation);
  desktop::UseVisibleFocus();
  BuildControls();
  engine_ = std::make_unique<Engine>(*this, folders_);

  flush_timer_.setSingleShot(true);
  const QScreen* screen = this->screen();
  const qreal rate = screen != nullptr && screen->refreshRate() > 1 ? screen->refreshRate() : 60;
  frame_interval_ms_ = std::clamp(static_cast<int>(1000 / rate), 8, 50);
  connect(&flush_timer_, &QTimer::timeout, this, &Form1::DrawFrame);
  clock_.start();
}

Form1::Form1(const std::string& program_folder, QWidget* parent)
    : Form1(fs::Folders{program_folder, program_folder}, parent) {}

Form1::~Form1() = default;

void Form1::BuildControls() {
  command1_ = MakeButton(this, "Command1", "Pre-Scan");
  command2_ = MakeButton(this, "Command2", "Print List");
  command3_ = MakeButton(this, "Command3", "Select Folders...");
  command4_ = MakeButton(this, "Command4", "Set Options...");
  command5_ = MakeButton(this, "Command5", "Reset");
  command6_ = MakeButton(this, "Command6", "Always SKIP Checked Files");

  list1_model_ = new LineListModel(false, this);
  list2_model_ = new LineListModel(true, this);
  auto set_up_list = [this](QListView* list, const char* name, LineListModel* model) {
    list->setObjectName(QString::fromUtf8(name));
    connect(model, &LineListModel::LinesPending, this, &Form1::ScheduleFlush);
  };
  list2_ = new CheckListView(list2_model_, this);
  set_up_list(list2_, "List2", list2_model_);
  list2_->setAccessibleName(QStringLiteral("Pending actions"));
  // What Label3 says above each list; the bridge ties the label to the list one way only.
  list2_->setAccessibleDescription(QStringLiteral("Check the actions you DO NOT want to preform"));
  auto* list1 = new LineView(list1_model_, this);
  list1->setSelectionMode(QAbstractItemView::SingleSelection);
  set_up_list(list1, "List1", list1_model_);
  list1->setAccessibleName(QStringLiteral("Actions of the update"));
  list1->setAccessibleDescription(QStringLiteral("The following actions have been preformed."));
  list1_ = list1;

  label1_ = MakeLabel(this, "Label1", "Working... ");
  label2_ = MakeLabel(this, "Label2", "Label2");
  label2_->setWordWrap(true);
  label3_ = MakeLabel(this, "Label3", "Check the actions you DO NOT want to preform");
  // Label3 tells what the shown list holds: it is that list's label.
  label3_->setBuddy(list2_);

  progress_bar1_ = new QProgressBar(this);
  progress_bar1_->setObjectName(QStringLiteral("ProgressBar1"));
  progress_bar1_->setRange(0, 100);
  progress_bar1_->setValue(0);
  progress_bar1_->setTextVisible(false);
  progress_bar1_->setAccessibleName(QStringLiteral("Progress"));
  // A bar of plain blocks: the default style animates stripes on a bar in progress, a repaint
  // of the bar for every frame of the whole walk.
  if (QStyle* blocks = QStyleFactory::create(QStringLiteral("Windows"))) {
    blocks->setParent(progress_bar1_);
    progress_bar1_->setStyle(blocks);
  }

  animation1_ = new AnimationPlayer(this);
  animation1_->setObjectName(QStringLiteral("Animation1"));
  animation1_->setAccessibleName(QStringLiteral("Searching"));

  Place(command1_, 120, 240, 1575, 375);
  Place(command2_, 1920, 240, 1575, 375);
  Place(command3_, 3720, 240, 1575, 375);
  Place(command4_, 5520, 240, 1575, 375);
  Place(command5_, 120, 600, 1575, 375);
  Place(command6_, 1920, 240, 1575, 735);
  Place(label1_, 1920, 120, 8535, 255);
  Place(label2_, 1920, 360, 8655, 495);
  Place(animation1_, 10560, 0, 975, 615);
  Place(label3_, 120, 840, 11415, 255);
  Place(list1_, 120, 1080, 11415, 4545);
  Place(list2_, 120, 1080, 11415, 3885);
  Place(progress_bar1_, 120, 5760, 11415, 375);
  // Command6 covers Command2 and Command5 overlaps Command1: both are drawn above.
  command6_->raise();
  command5_->raise();

  command5_->hide();
  command6_->hide();
  list1_->hide();
  label1_->hide();
  label2_->hide();
  animation1_->hide();

  setTabOrder(command1_, command2_);
  setTabOrder(command2_, command3_);
  setTabOrder(command3_, command4_);
  setTabOrder(command4_, command5_);
  setTabOrder(command5_, list2_);
  setTabOrder(list2_, list1_);
  setTabOrder(list1_, command6_);
  for (QWidget* passive : {static_cast<QWidget*>(label1_), static_cast<QWidget*>(label2_),
                           static_cast<QWidget*>(label3_), static_cast<QWidget*>(progress_bar1_),
                           static_cast<QWidget*>(animation1_)}) {
    passive->setFocusPolicy(Qt::NoFocus);
  }

  resize(PixelsX(kDesignedClientWidth), PixelsY(kDesignedClientHeight));
  // The window manager is told the minimum, so that a drag stops there; the resize reaction
  // keeps it as well, for one that does not heed it.
  TellMinimumSize();

  // A click acts on the caption that the run button showed when it was pressed: a STOP
  // released just after the pre-scan ended must not start the update.
  connect(command1_, &QPushButton::pressed, this,
          [this] { pressed_caption_ = engine_->state().Command1Caption; });
  connect(command1_, &QPushButton::clicked, this, [this] {
    const std::string pressed =
        pressed_caption_.empty() ? engine_->state().Command1Caption : pressed_caption_;
    pressed_caption_.clear();
    RunEngineEvent([&pressed](Engine& engine) { engine.Command1Click(pressed); });
    ShowHintWhenNoPair();
  });
  connect(command2_, &QPushButton::clicked, this, &Form1::Command2Click);
  connect(command3_, &QPushButton::clicked, this, &Form1::Command3Click);
  connect(command4_, &QPushButton::clicked, this, &Form1::Command4Click);
  connect(command5_, &QPushButton::clicked, this,
          [this] { RunEngineEvent(&Engine::Command5Click); });
  connect(command6_, &QPushButton::clicked, this,
          [this] { RunEngineEvent(&Engine::Command6Click); });
  desktop::EnterPressesButtons(this);
}

void Form1::Load() {
  RunEngineEvent(&Engine::Form1Load);
  ShowHintWhenNoPair();
}

void Form1::ShowHintWhenNoPair() {
  // Not while a run fills the list; the list shows the hint only while it is empty.
  if (ended_ || engine_->state().Command1Caption == "STOP") return;
  const bool hint = HoldsNoPair(folders_.data + fs::kSeparator + "comp.dat");
  // A button's caption is not broken across two lines of the drawn hint.
  QString drawn = QString::fromUtf8(kNoPairHint);
  for (const char* caption : {"Select Folders...", "Set Options..."}) {
    drawn.replace(QString::fromUtf8(caption),
                  QString::fromUtf8(caption).replace(QLatin1Char(' '), QChar::Nbsp));
  }
  list2_->SetHint(hint ? drawn : QString());
  // A screen reader reads the hint with the list, after what Label3 says of it.
  const QString description = QStringLiteral("Check the actions you DO NOT want to preform");
  list2_->setAccessibleDescription(
      hint ? description + QStringLiteral(". ") + QString::fromUtf8(kNoPairHint) : description);
}

void Form1::ShowCentred() {
  if (!centred_) {
    centred_ = true;
    if (const QScreen* screen = this->screen()) {
      // A screen smaller than the window (a small one, or a large scale factor) gets a window
      // that fits it, frame included, rather than one that starts beyond its left edge.
      const QRect available = screen->availableGeometry();
      const QSize frame(PixelsX(kDesignedFrameWidth), PixelsY(kDesignedFrameHeight));
      const QSize fitted = size().boundedTo(available.size() - frame).expandedTo(minimumSize());
      setGeometry(QStyle::alignedRect(Qt::LeftToRight, Qt::AlignCenter, fitted, available));
    }
  }
  show();
  TellMinimumSize();
}

LineListModel& Form1::ListModel(ListId list) {
  return list == ListId::kList1 ? *list1_model_ : *list2_model_;
}

void Form1::RunEngineEvent(const std::function<void(Engine&)>& handler) {
  if (ended_) return;
  try {
    handler(*engine_);
  } catch (const ProgramEnded&) {
    ended_ = true;
  } catch (const std::exception& error) {
    // A failure that the engine leaves without handling of its own: said, never hidden, and
    // never passed on into Qt's event handling.
    Message("kestrand could not finish this step.", Buttons::kOk, MessageIcon::kCritical,
            error.what());
  } catch (...) {
    Message("kestrand could not finish this step.", Buttons::kOk, MessageIcon::kCritical);
  }
}

// ---- Seams ----

void Form1::SetMessageAnswerer(std::function<Answer(const MessageRequest&)> answerer) {
  answerer_ = std::move(answerer);
}
void Form1::SetReadmeOpener(std::function<bool(const std::string&)> opener) {
  readme_opener_ = std::move(opener);
}
void Form1::SetProgramEnder(std::function<void()> ender) { program_ender_ = std::move(ender); }
void Form1::SetYieldHook(std::function<void()> hook) { yield_hook_ = std::move(hook); }
void Form1::SetPrintToPdf(std::string path) { print_pdf_ = std::move(path); }

// ---- Screen updates ----

void Form1::ScheduleFlush() {
  if (!flush_timer_.isActive()) flush_timer_.start(frame_interval_ms_);
}

void Form1::ChargeEvents(qint64 nanoseconds) {
  PayBack();
  events_debt_ns_ += nanoseconds;
}

void Form1::PayBack() {
  // The walk's own time pays the window's back at the window's share.
  const qint64 now = clock_.nsecsElapsed();
  const auto paid = static_cast<qint64>(static_cast<double>(now - paid_at_ns_) * kWindowShare);
  events_debt_ns_ = std::max<qint64>(0, events_debt_ns_ - paid);
  paid_at_ns_ = now;
}

void Form1::DrawFrame() {
  PayBack();
  const qint64 since_frame = clock_.nsecsElapsed() - frame_at_ns_;
  if (events_debt_ns_ > 0 && since_frame < kLongestFrameWaitNs) {
    const qint64 wait =
        std::min(static_cast<qint64>(static_cast<double>(events_debt_ns_) / kWindowShare),
                 kLongestFrameWaitNs - since_frame);
    flush_timer_.start(std::max(frame_interval_ms_, static_cast<int>(wait / 1'000'000)));
    return;
  }
  FlushPending();
}

void Form1::FlushPending() {
  flush_timer_.stop();
  frame_at_ns_ = clock_.nsecsElapsed();
  // New lines come in at the top: a list that shows its top keeps showing it, so the newest
  // line is in view; one that the user scrolled down keeps showing the lines it showed.
  using ViewAndModel = std::pair<QListView*, LineListModel*>;
  for (auto [view, model] :
       {ViewAndModel{list1_, list1_model_}, ViewAndModel{list2_, list2_model_}}) {
    const QScrollBar* bar = view->verticalScrollBar();
    const bool at_top = bar->value() == bar->minimum();
    const int first_row = at_top ? -1 : view->indexAt(QPoint(1, 1)).row();
    const size_t added = model->Flush();
    if (added == 0) continue;
    if (at_top) {
      view->scrollToTop();
    } else if (first_row >= 0) {
      view->scrollTo(model->index(first_row + static_cast<int>(added)),
                     QAbstractItemView::PositionAtTop);
    }
  }
  if (label2_pending_) {
    label2_pending_ = false;
    label2_->setText(desktop::ForDisplayLine(label2_text_));
  }
  if (progress_pending_) {
    progress_pending_ = false;
    ApplyProgress();
  }
  for (Control control : repaint_pending_) ControlWidget(control)->update();
  repaint_pending_.clear();
}

void Form1::ApplyProgress() {
  // The bar counts in int; a larger count is shown scaled down.
  const int64_t max = std::max<int64_t>(progress_max_, 1);
  const int64_t value = std::clamp<int64_t>(progress_value_, 0, max);
  const int64_t divisor = max > INT_MAX ? max / INT_MAX + 1 : 1;
  progress_bar1_->setMaximum(static_cast<int>(max / divisor));
  progress_bar1_->setValue(static_cast<int>(value / divisor));
}

// ---- MainWindow ----

void Form1::InsertLine(ListId list, std::string text) { ListModel(list).Prepend(std::move(text)); }

size_t Form1::LineCount(ListId list) const {
  return (list == ListId::kList1 ? list1_model_ : list2_model_)->LineCount();
}

void Form1::ClearList(ListId list) {
  FlushPending();
  ListModel(list).Clear();
}

std::vector<CheckedLine> Form1::CheckedLines() const {
  std::vector<CheckedLine> lines;
  for (size_t row : list2_model_->CheckedRows()) {
    lines.push_back(CheckedLine{row, list2_model_->LineText(row)});
  }
  return lines;
}

void Form1::RemoveLines(const std::vector<size_t>& rows) { list2_model_->RemoveRows(rows); }

QWidget* Form1::ControlWidget(Control control) const {
  switch (control) {
    case Control::kCommand1:
      return command1_;
    case Control::kCommand2:
      return command2_;
    case Control::kCommand3:
      return command3_;
    case Control::kCommand4:
      return command4_;
    case Control::kCommand5:
      return command5_;
    case Control::kCommand6:
      return command6_;
    case Control::kList1:
      return list1_;
    case Control::kList2:
      return list2_;
    case Control::kLabel1:
      return label1_;
    case Control::kLabel2:
      return label2_;
    case Control::kLabel3:
      return label3_;
    case Control::kProgressBar1:
      return progress_bar1_;
    case Control::kAnimation1:
      return animation1_;
  }
  return nullptr;
}

// Every change of a control's state or caption first puts on screen what waits for the next
// frame (lines, Label2, the progress bar): what the window shows keeps the walk's order, so a
// line inserted before the run button's caption changes is there when the caption is.

void Form1::SetVisible(Control control, bool visible) {
  FlushPending();
  ControlWidget(control)->setVisible(visible);
  // Label3 names the list that is shown.
  if (visible && (control == Control::kList1 || control == Control::kList2)) {
    label3_->setBuddy(ControlWidget(control));
  }
}

void Form1::SetEnabled(Control control, bool enabled) {
  FlushPending();
  ControlWidget(control)->setEnabled(enabled);
}

void Form1::SetCaption(Control control, const std::string& caption) {
  // Label2 follows the walk file by file: its text waits for the next frame.
  if (control == Control::kLabel2) {
    label2_text_ = caption;
    label2_pending_ = true;
    ScheduleFlush();
    return;
  }
  FlushPending();
  const QString text = desktop::ForDisplay(caption);
  QWidget* widget = ControlWidget(control);
  if (auto* button = qobject_cast<QPushButton*>(widget)) button->setText(text);
  if (auto* label = qobject_cast<QLabel*>(widget)) label->setText(text);
}

void Form1::Repaint(Control control) {
  // Drawn with the next frame, which the walk's next yield lets through: the walk asks for a
  // repaint with every file, and a paint at every yield would cost more than the walk. The lists
  // and Label2 draw themselves when their lines or text change, which they do at that frame:
  // drawn again unchanged, they would look the same, at the cost of a whole list a frame.
  if (control == Control::kList1 || control == Control::kList2 || control == Control::kLabel2) {
    return;
  }
  if (std::find(repaint_pending_.begin(), repaint_pending_.end(), control) ==
      repaint_pending_.end()) {
    repaint_pending_.push_back(control);
  }
  ScheduleFlush();
}

void Form1::RepaintAll() {
  FlushPending();
  update();
}

void Form1::SetProgressMax(int64_t max) {
  // With the value, at the next frame: the bar repaints at once when either changes, and an
  // update that finds more files than it counted raises the maximum with every file.
  progress_max_ = max;
  progress_pending_ = true;
  ScheduleFlush();
}

void Form1::SetProgressValue(int64_t value) {
  progress_value_ = value;
  progress_pending_ = true;
  ScheduleFlush();
}

void Form1::StartAnimation() {
  FlushPending();
  animation1_->show();
  // The clip by its bare name first, as the program has always opened it; the program
  // folder's own copy when the working folder has none that plays.
  if (!animation1_->Open(kClip)) {
    animation1_->Open(folders_.program + fs::kSeparator + kClip);
  }
  animation1_->Play();
}

void Form1::StopAnimation() {
  FlushPending();
  animation1_->Stop();
  animation1_->hide();
}

Answer Form1::Message(const std::string& text, Buttons buttons, MessageIcon icon,
                      const std::string& detail) {
  FlushPending();
  if (answerer_) return answerer_(MessageRequest{text, buttons, icon, detail});
  // Every question of the engine has an answer that stops the run or ends the program: none
  // is given by Escape or by closing the box.
  return FromDesktop(desktop::ShowMessage(this, QString::fromUtf8(kTitle),
                                          desktop::ForDisplay(text), ToDesktop(buttons),
                                          ToDesktop(icon), desktop::ForDisplay(detail)));
}

void Form1::Yield() {
  if (yield_hook_) yield_hook_();
  if (ended_) throw ProgramEnded{};
  if (!YieldDue()) return;
  const qint64 start = clock_.nsecsElapsed();
  QCoreApplication::processEvents(QEventLoop::AllEvents);
  ChargeEvents(clock_.nsecsElapsed() - start);
  last_yield_ns_ = YieldClockNs();
  // A close handled in there ended the program; only a test's ender comes back to here.
  if (ended_) throw ProgramEnded{};
}

void Form1::WaitingYield() {
  // Not one of the walk's steps, so not the tests' yield hook either.
  if (ended_) throw ProgramEnded{};
  if (!YieldDue()) return;
  QCoreApplication::processEvents(QEventLoop::AllEvents);
  last_yield_ns_ = YieldClockNs();
  if (ended_) throw ProgramEnded{};
}

void Form1::ShowWindow() {
  ShowCentred();
  FlushPending();
  repaint();
  QCoreApplication::processEvents(QEventLoop::AllEvents);
  last_yield_ns_ = YieldClockNs();
}

qint64 Form1::YieldClockNs() const {
#ifdef CLOCK_MONOTONIC_COARSE
  // The walk asks to yield at every file: the coarse clock, read in a few nanoseconds with a
  // tick of a few milliseconds at most, tells well enough when the next yield is due.
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
  return static_cast<qint64>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
#else
  return clock_.nsecsElapsed();
#endif
}

bool Form1::YieldDue() const {
  return last_yield_ns_ < 0 || YieldClockNs() - last_yield_ns_ >= kYieldIntervalNs;
}

bool Form1::OpenReadme(const std::string& path) {
  if (readme_opener_ ? readme_opener_(path) : desktop::OpenReadme(path)) return true;
  // The desktop could not show it: a window of the program's own does.
  return ShowReadmeWindow(path, this);
}

void Form1::EndProgram() {
  if (program_ender_) {
    ended_ = true;
    program_ender_();
    return;
  }
  // The engine has closed its files; nothing else may run, so no close and no quit from a
  // nested event loop: the process ends here.
  std::fflush(nullptr);
  std::_Exit(0);
}

// ---- Events of the window ----

void Form1::closeEvent(QCloseEvent* event) {
  if (!ended_) RunEngineEvent(&Engine::Form1Unload);
  // Only reached when a test's ender let the program go on.
  event->accept();
}

void Form1::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  Form1Resize();
  TellMinimumSize();
}

void Form1::moveEvent(QMoveEvent* event) {
  QWidget::moveEvent(event);
  // The window manager's frame comes with a move.
  TellMinimumSize();
}

void Form1::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Once the window is on screen, just after this event.
  QTimer::singleShot(0, this, &Form1::TellMinimumSize);
}

void Form1::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() == QEvent::ActivationChange && isActiveWindow()) {
    // Back from the pair editor, say: the pair list may have changed.
    ShowHintWhenNoPair();
    // The window manager has framed the window by the time it makes it active.
    TellMinimumSize();
  }
  // A window brought back from the task bar keeps its size but is laid out again.
  if (event->type() == QEvent::WindowStateChange && !isMinimized()) Form1Resize();
}

// ---- Layout ----

int Form1::PixelsX(int twips) const {
  return static_cast<int>(std::lround(static_cast<double>(twips) * logicalDpiX() / kTwipsPerInch));
}
int Form1::PixelsY(int twips) const {
  return static_cast<int>(std::lround(static_cast<double>(twips) * logicalDpiY() / kTwipsPerInch));
}
int Form1::TwipsX(int pixels) const {
  return static_cast<int>(std::lround(static_cast<double>(pixels) * kTwipsPerInch / logicalDpiX()));
}
int Form1::TwipsY(int pixels) const {
  return static_cast<int>(std::lround(static_cast<double>(pixels) * kTwipsPerInch / logicalDpiY()));
}

void Form1::Place(QWidget* widget, int left, int top, int width, int height) {
  widget->setGeometry(PixelsX(left), PixelsY(top), PixelsX(width), PixelsY(height));
}

int Form1::OuterWidth() const { return TwipsX(width()) + kDesignedFrameWidth; }
int Form1::OuterHeight() const { return TwipsY(height()) + kDesignedFrameHeight; }

QSize Form1::FrameSize() const {
  // Once on screen, the frame that the window manager draws (none without one); before, the
  // frame the window was designed with.
  const QWindow* handle = windowHandle();
  if (handle != nullptr && handle->isVisible()) return frameGeometry().size() - size();
  return QSize(PixelsX(kDesignedFrameWidth), PixelsY(kDesignedFrameHeight));
}

QSize Form1::MinimumClientSize() const {
  return (QSize(PixelsX(kMinWidth), PixelsY(kMinHeight)) - FrameSize()).expandedTo(QSize(0, 0));
}

void Form1::TellMinimumSize() {
  const QSize least = MinimumClientSize();
  if (least != minimumSize()) setMinimumSize(least);
}

void Form1::Form1Resize() {
  if (resize_depth_ >= kMaxResizeDepth) return;
  ++resize_depth_;
  // The minimum size. Each change raises this reaction again at once, nested; the nested run
  // lays the window out for the new size, and this run goes on from the size as it is then.
  if (!isMinimized() && height() < MinimumClientSize().height()) {
    resize(width(), MinimumClientSize().height());
  }
  if (!isMinimized() && width() < MinimumClientSize().width()) {
    resize(MinimumClientSize().width(), height());
  }
  if (!isMinimized()) {
    const int w = OuterWidth();
    const int h = OuterHeight();
    auto set_width = [this](QWidget* widget, int twips) {
      widget->resize(std::max(PixelsX(twips), 0), widget->height());
    };
    auto set_height = [this](QWidget* widget, int twips) {
      widget->resize(widget->width(), std::max(PixelsY(twips), 0));
    };
    set_height(list1_, h - kListHeightOffset);
    set_width(list1_, w - kListWidthOffset);
    set_height(list2_, h - kListHeightOffset);
    set_width(list2_, w - kListWidthOffset);
    set_width(label1_, w - kLabelWidthOffset);
    set_width(label2_, w - kLabelWidthOffset);
    animation1_->move(PixelsX(w - kAnimationLeftOffset), animation1_->y());
    set_width(progress_bar1_, w - kListWidthOffset);
    progress_bar1_->move(progress_bar1_->x(), PixelsY(h - kProgressTopOffset));
  }
  --resize_depth_;
}

// ---- Print List ----

void Form1::Command2Click() {
  if (ended_) return;
  FlushPending();
  if (list1_model_->LineCount() >= 1) {
    const std::time_t now = std::time(nullptr);
    QStringList lines;
    lines << QStringLiteral("File Operations Preformed on:");
    lines << QString::fromStdString(DateText(now) + " at " + TimeText(now));
    lines << QString();
    if (!engine_->state().options.AutoRun) lines << QStringLiteral("All Updates Confirmed by User");
    for (size_t row = 0; row < list1_model_->LineCount(); ++row) {
      lines << desktop::ForDisplayLine(list1_model_->LineText(row));
    }
    QString reason;
    if (!print_pdf_.empty()) {
      if (desktop::PrintToPdf(lines, desktop::ForDisplay(print_pdf_), QString::fromUtf8(kTitle),
                              &reason)) {
        Message("List sent to printer.", Buttons::kOk, MessageIcon::kNone);
      } else {
        Message("The list was not printed: the printer refused the job.", Buttons::kOk,
                MessageIcon::kCritical, reason.toStdString());
      }
    } else {
      switch (desktop::PrintOnDefaultPrinter(lines, QString::fromUtf8(kTitle), &reason)) {
        case desktop::PrintOutcome::kPrinted:
          Message("List sent to printer.", Buttons::kOk, MessageIcon::kNone);
          break;
        case desktop::PrintOutcome::kNoPrinter:
          Message("The list was not printed: no default printer is set up.", Buttons::kOk,
                  MessageIcon::kCritical);
          break;
        case desktop::PrintOutcome::kRefused:
          Message("The list was not printed: the printer refused the job.", Buttons::kOk,
                  MessageIcon::kCritical, reason.toStdString());
          break;
      }
    }
  }
  if (list1_model_->LineCount() == 0) {
    Message("Nothing to Print.", Buttons::kOk, MessageIcon::kCritical);
  }
}

// ---- Launchers ----

void Form1::Command3Click() { Launch("quandrel"); }
void Form1::Command4Click() { Launch("options"); }

void Form1::Launch(const std::string& name) {
  if (ended_) return;
  const std::string path = folders_.program + fs::kSeparator + name + kProgramSuffix;
  QString reason;
  if (!desktop::StartProgram(path, &reason)) {
    Message("Cannot start " + name + kProgramSuffix + " from the program folder.", Buttons::kOk,
            MessageIcon::kCritical, path + ": " + reason.toStdString());
  }
}

}  // namespace kestrand
