#include "kestrand/window/line_view.h"

#include <QAccessible>
#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QScrollBar>
#include <algorithm>

#include "kestrand/window/line_delegate.h"
#include "kestrand/window/line_list_model.h"
#include "kestrand/window/list_scroll_bar.h"

namespace kestrand {
namespace {

// Characters that Left or Right scrolls a line by.
constexpr int kCharactersPerStep = 4;

}  // namespace

LineView::LineView(LineListModel* model, QWidget* parent) : QListView(parent) {
  setModel(model);
  setUniformItemSizes(true);
  // Never elided: the row is as wide as the longest line, and the list scrolls to its end.
  setTextElideMode(Qt::ElideNone);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  // Drawn as Qt draws them, at less cost: a line laid out once, a bar drawn when it changes.
  setItemDelegate(new LineDelegate(model, this));
  setVerticalScrollBar(new ListScrollBar(Qt::Vertical, this));
  setHorizontalScrollBar(new ListScrollBar(Qt::Horizontal, this));
  // Set here, the view keeps it (it would step by a whole row's width, the longest line's).
  horizontalScrollBar()->setSingleStep(fontMetrics().averageCharWidth() * kCharactersPerStep);
  connect(model, &QAbstractItemModel::dataChanged, this,
          [this](const QModelIndex& top, const QModelIndex& bottom, const QList<int>& roles) {
            if (roles.isEmpty() || roles.contains(Qt::CheckStateRole)) {
              AnnounceChecked(top.row(), bottom.row());
            }
          });
}

void LineView::keyPressEvent(QKeyEvent* event) {
  const Qt::KeyboardModifiers modifiers = event->modifiers() & ~Qt::KeypadModifier;
  if (event->key() == Qt::Key_F10 && modifiers == Qt::ShiftModifier) {
    const QModelIndex current = currentIndex();
    const QPoint at =
        current.isValid() ? viewport()->mapTo(this, visualRect(current).center()) : rect().center();
    QContextMenuEvent menu(QContextMenuEvent::Keyboard, at, mapToGlobal(at));
    QCoreApplication::sendEvent(this, &menu);
    event->accept();
    return;
  }
  if ((event->key() == Qt::Key_Left || event->key() == Qt::Key_Right) &&
      modifiers == Qt::NoModifier) {
    horizontalScrollBar()->triggerAction(event->key() == Qt::Key_Left
                                             ? QAbstractSlider::SliderSingleStepSub
                                             : QAbstractSlider::SliderSingleStepAdd);
    event->accept();
    return;
  }
  QListView::keyPressEvent(event);
}

void LineView::focusInEvent(QFocusEvent* event) {
  if (kept_current_.isValid() && !currentIndex().isValid()) {
    selectionModel()->setCurrentIndex(kept_current_, QItemSelectionModel::NoUpdate);
  }
  kept_current_ = QPersistentModelIndex();
  QListView::focusInEvent(event);
}

void LineView::focusOutEvent(QFocusEvent* event) {
  QListView::focusOutEvent(event);
  // The list's own context menu acts on the current line: it stays current while it is open.
  if (event->reason() == Qt::PopupFocusReason || !currentIndex().isValid()) return;
  // A screen reader takes the current line for the focused one, wherever the focus is.
  kept_current_ = currentIndex();
  selectionModel()->setCurrentIndex(QModelIndex(), QItemSelectionModel::NoUpdate);
}

void LineView::AnnounceChecked(int first, int last) {
  if (!QAccessible::isActive() || first < 0 || last < first) return;
  QAccessibleInterface* list = QAccessible::queryAccessibleInterface(this);
  QAccessibleTableInterface* table = list != nullptr ? list->tableInterface() : nullptr;
  if (table == nullptr) return;
  auto announce = [table](int row) {
    if (QAccessibleInterface* line = table->cellAt(row, 0)) {
      QAccessible::State changed;
      changed.checked = true;
      QAccessibleStateChangeEvent event(line, changed);
      QAccessible::updateAccessibility(&event);
    }
  };
  // Only the lines on screen: a tick of every line of a long list would send one event a line.
  const QModelIndex top = indexAt(QPoint(0, 0));
  const QModelIndex bottom = indexAt(QPoint(0, viewport()->height() - 1));
  const int shown_first = top.isValid() ? top.row() : 0;
  const int shown_last = bottom.isValid() ? bottom.row() : model()->rowCount() - 1;
  for (int row = std::max(first, shown_first); row <= std::min(last, shown_last); ++row) {
    announce(row);
  }
  const int current = currentIndex().row();
  if (current >= first && current <= last && (current < shown_first || current > shown_last)) {
    announce(current);
  }
}

}  // namespace kestrand
