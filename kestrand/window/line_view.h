// LineView: the view of List1 and List2. Every line is drawn whole, on one row, at every size
// and scale: the horizontal scroll bar reaches the end of the longest line, and Left and Right
// scroll it, so that the whole text of a line can be read with the keyboard alone (a screen
// reader reads it whole as the line's name). Shift+F10 opens the context menu, as the menu key
// does. For a screen reader, the current line reports the focus only while the list holds it,
// and ticking or clearing a line is told as a change of its checked state.
#pragma once

#include <QListView>
#include <QPersistentModelIndex>

namespace kestrand {

class LineListModel;

class LineView : public QListView {
  Q_OBJECT

 public:
  // model is the list's lines; it must outlive the view.
  explicit LineView(LineListModel* model, QWidget* parent = nullptr);

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;

 private:
  // Tells a screen reader of the lines from first to last (view rows) whose tick changed:
  // those on screen and the current one, the lines it can be reading.
  void AnnounceChecked(int first, int last);

  // The current line while the focus is elsewhere; it is current again when the focus comes back.
  QPersistentModelIndex kept_current_;
};

}  // namespace kestrand
