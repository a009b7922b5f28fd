// CheckListView: List2, the list of pending actions with a check box on each line. Many lines
// can be selected (Shift and Ctrl clicks, Shift+arrows, Ctrl+A); Space ticks or clears every
// selected line at once, and the context menu offers "Tick selected" and "Untick selected".
// While it holds no line it can show a hint, drawn in the list.
#pragma once

#include <QString>

#include "kestrand/window/line_view.h"

namespace kestrand {

class LineListModel;

class CheckListView : public LineView {
  Q_OBJECT

 public:
  // model is the list's lines; it must outlive the view.
  explicit CheckListView(LineListModel* model, QWidget* parent = nullptr);

  // Ticks (or clears) every selected line, or the current one when none is selected.
  void TickSelected(bool ticked);
  // One state for all the selected lines: cleared when every one of them is ticked, else
  // ticked.
  void ToggleSelected();
  // The text shown in the list while it has no line; empty: none.
  void SetHint(const QString& hint);
  const QString& hint() const { return hint_; }

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  // The selected rows as runs of consecutive view rows (the current row when none is selected).
  std::vector<std::pair<int, int>> SelectedRuns() const;

  LineListModel* model_;
  QString hint_;
};

}  // namespace kestrand
