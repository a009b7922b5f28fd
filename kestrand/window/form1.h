// Form1: the main window of kestrand, "Kestrand - Compare Folders". It holds the controls,
// lays them out, forwards the run button, Reset, "Always SKIP Checked Files", start-up and
// close to the engine, and draws what the engine asks through the MainWindow port. Print List
// and the two launchers are its own.
#pragma once

#include <QElapsedTimer>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "kestrand/engine/engine.h"
#include "kestrand/engine/main_window.h"

class QLabel;
class QListView;
class QProgressBar;
class QPushButton;

namespace kestrand {

class AnimationPlayer;
class CheckListView;
class LineListModel;

class Form1 : public QWidget, public MainWindow {
  Q_OBJECT

 public:
  // folders.program holds the two other programs, the clip and the read-me; folders.data the
  // data files.
  explicit Form1(fs::Folders folders, QWidget* parent = nullptr);
  // A window whose program folder also holds the data files.
  explicit Form1(const std::string& program_folder, QWidget* parent = nullptr);
  ~Form1() override;

  // The Load event: the engine's start-up, which may run the update at once and end the
  // program. Call once, before the window is shown.
  void Load();
  // Shows the window, centred on its screen the first time.
  void ShowCentred();

  const Engine& engine() const { return *engine_; }
  LineListModel& ListModel(ListId list);

  // The resize reaction: keeps the outer size at or above its minimum and fits the lists,
  // labels, progress bar and animation to it. Runs on every size change and on restore.
  void Form1Resize();
  // The clicks of Print List, Select Folders... and Set Options...
  void Command2Click();
  void Command3Click();
  void Command4Click();

  // Seams for tests. A message request as the window would show it.
  struct MessageRequest {
    std::string text;
    Buttons buttons = Buttons::kOk;
    MessageIcon icon = MessageIcon::kNone;
    std::string detail;
  };
  // Answers message boxes instead of showing them.
  void SetMessageAnswerer(std::function<Answer(const MessageRequest&)> answerer);
  // Opens the read-me instead of the desktop (false: the desktop could not, and the window
  // shows it itself).
  void SetReadmeOpener(std::function<bool(const std::string& path)> opener);
  // Runs instead of ending the process; the window then ignores every later event.
  void SetProgramEnder(std::function<void()> ender);
  // Runs at every Yield, before the window handles its events.
  void SetYieldHook(std::function<void()> hook);
  // Prints into this PDF file instead of on the default printer (empty: the printer).
  void SetPrintToPdf(std::string path);
  // True once EndProgram has run (only a test's ender lets the window go on).
  bool ended() const { return ended_; }
  // Puts every waiting list line, label text and progress value on screen now.
  void FlushPending();

  // MainWindow
  void InsertLine(ListId list, std::string text) override;
  size_t LineCount(ListId list) const override;
  void ClearList(ListId list) override;
  std::vector<CheckedLine> CheckedLines() const override;
  void RemoveLines(const std::vector<size_t>& rows) override;
  void SetVisible(Control control, bool visible) override;
  void SetEnabled(Control control, bool enabled) override;
  void SetCaption(Control control, const std::string& caption) override;
  void Repaint(Control control) override;
  void RepaintAll() override;
  void SetProgressMax(int64_t max) override;
  void SetProgressValue(int64_t value) override;
  void StartAnimation() override;
  void StopAnimation() override;
  Answer Message(const std::string& text, Buttons buttons, MessageIcon icon,
                 const std::string& detail = {}) override;
  void Yield() override;
  void WaitingYield() override;
  void ShowWindow() override;
  bool OpenReadme(const std::string& path) override;
  void EndProgram() override;

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void moveEvent(QMoveEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void changeEvent(QEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  void BuildControls();
  // Runs one of the engine's event handlers; the engine's failures stop here, never in Qt.
  void RunEngineEvent(const std::function<void(Engine&)>& handler);
  QWidget* ControlWidget(Control control) const;
  void ScheduleFlush();
  // The frame: what waits for it goes on screen, unless the window has spent more than its
  // share of a walk's time handling events, when it waits (see kWindowShare).
  void DrawFrame();
  // Counts time that a walk's yield spent handling the window's events.
  void ChargeEvents(qint64 nanoseconds);
  // Takes off what the walk's time since the last call pays back.
  void PayBack();
  // The clock of the yields, and whether the next one is due.
  qint64 YieldClockNs() const;
  bool YieldDue() const;
  void ApplyProgress();
  void Launch(const std::string& name);
  // Shows the hint in the empty List2 while the pair list holds no pair, and takes it away
  // when it holds one.
  void ShowHintWhenNoPair();

  // Twips (1/1440 inch) and pixels of the screen, across and down.
  int PixelsX(int twips) const;
  int PixelsY(int twips) const;
  int TwipsX(int pixels) const;
  int TwipsY(int pixels) const;
  void Place(QWidget* widget, int left, int top, int width, int height);
  // The outer size that the layout reads, in twips: the client area and the designed frame.
  int OuterWidth() const;
  int OuterHeight() const;
  // The frame around the client area, in pixels.
  QSize FrameSize() const;
  // The client area at the minimum outer size.
  QSize MinimumClientSize() const;
  // Gives the window manager the minimum size for the frame it draws now.
  void TellMinimumSize();

  fs::Folders folders_;

  QPushButton* command1_ = nullptr;
  QPushButton* command2_ = nullptr;
  QPushButton* command3_ = nullptr;
  QPushButton* command4_ = nullptr;
  QPushButton* command5_ = nullptr;
  QPushButton* command6_ = nullptr;
  QListView* list1_ = nullptr;
  CheckListView* list2_ = nullptr;
  LineListModel* list1_model_ = nullptr;
  LineListModel* list2_model_ = nullptr;
  QLabel* label1_ = nullptr;
  QLabel* label2_ = nullptr;
  QLabel* label3_ = nullptr;
  QProgressBar* progress_bar1_ = nullptr;
  AnimationPlayer* animation1_ = nullptr;

  std::unique_ptr<Engine> engine_;

  // Screen updates that wait for the next frame.
  QTimer flush_timer_;
  int frame_interval_ms_ = 16;  // the display's frame time
  QElapsedTimer clock_;
  qint64 frame_at_ns_ = 0;     // on clock_, the last frame
  qint64 events_debt_ns_ = 0;  // event handling not yet paid back by the walk's time
  qint64 paid_at_ns_ = 0;      // on clock_, when events_debt_ns_ was last paid back
  std::string label2_text_;
  bool label2_pending_ = false;
  int64_t progress_max_ = 100;
  int64_t progress_value_ = 0;
  bool progress_pending_ = false;
  // Controls that the walk asked to repaint, drawn together with the next frame.
  std::vector<Control> repaint_pending_;

  // The run button's caption when it was last pressed: its click acts on that caption.
  std::string pressed_caption_;

  qint64 last_yield_ns_ = -1;  // YieldClockNs() at the last yield (-1: none yet)
  bool centred_ = false;
  int resize_depth_ = 0;  // runs of the resize reaction in progress
  bool ended_ = false;

  std::function<Answer(const MessageRequest&)> answerer_;
  std::function<bool(const std::string&)> readme_opener_;
  std::function<void()> program_ender_;
  std::function<void()> yield_hook_;
  std::string print_pdf_;
};

}  // namespace kestrand
