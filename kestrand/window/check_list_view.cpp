#include "kestrand/window/check_list_view.h"

#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QPainter>

#include "kestrand/window/line_list_model.h"

namespace kestrand {

CheckListView::CheckListView(LineListModel* model, QWidget* parent)
    : LineView(model, parent), model_(model) {
  setSelectionMode(QAbstractItemView::ExtendedSelection);
  // The hint goes as soon as a line is listed, and comes back when the list is emptied.
  for (auto changed : {&QAbstractItemModel::rowsInserted, &QAbstractItemModel::rowsRemoved}) {
    connect(model, changed, viewport(), [this] { viewport()->update(); });
  }
  connect(model, &QAbstractItemModel::modelReset, viewport(), [this] { viewport()->update(); });
}

void CheckListView::SetHint(const QString& hint) {
  if (hint == hint_) return;
  hint_ = hint;
  viewport()->update();
}

std::vector<std::pair<int, int>> CheckListView::SelectedRuns() const {
  std::vector<std::pair<int, int>> runs;
  if (selectionModel() != nullptr) {
    // The selection is kept as ranges: a selection of every line is one range, however long.
    for (const QItemSelectionRange& range : selectionModel()->selection()) {
      if (range.isValid()) runs.emplace_back(range.top(), range.bottom());
    }
  }
  if (runs.empty() && currentIndex().isValid()) {
    runs.emplace_back(currentIndex().row(), currentIndex().row());
  }
  return runs;
}

void CheckListView::TickSelected(bool ticked) {
  for (const auto& [first, last] : SelectedRuns())
    model_->SetShownRangeChecked(first, last, ticked);
}

void CheckListView::ToggleSelected() {
  const std::vector<std::pair<int, int>> runs = SelectedRuns();
  bool all_ticked = !runs.empty();
  for (const auto& [first, last] : runs) {
    if (!model_->ShownRangeChecked(first, last)) {
      all_ticked = false;
      break;
    }
  }
  TickSelected(!all_ticked);
}

void CheckListView::keyPressEvent(QKeyEvent* event) {
  // Space alone ticks the selection; Ctrl+Space keeps selecting and deselecting the current line.
  const Qt::KeyboardModifiers modifiers = event->modifiers() & ~Qt::KeypadModifier;
  if ((event->key() == Qt::Key_Space || event->key() == Qt::Key_Select) &&
      modifiers == Qt::NoModifier) {
    if (!event->isAutoRepeat()) ToggleSelected();
    event->accept();
    return;
  }
  // Ctrl+Space selects or deselects the current line and ticks nothing (the item view would tick
  // it as well).
  if (event->key() == Qt::Key_Space && modifiers == Qt::ControlModifier) {
    if (currentIndex().isValid()) {
      selectionModel()->select(currentIndex(), QItemSelectionModel::Toggle);
    }
    event->accept();
    return;
  }
  LineView::keyPressEvent(event);
}

void CheckListView::contextMenuEvent(QContextMenuEvent* event) {
  const bool any = !SelectedRuns().empty();
  // A menu of the window: the window shows it among its children to a screen reader.
  QMenu menu(window());
  menu.setObjectName(QStringLiteral("List2Menu"));
  QAction* tick =
      menu.addAction(QStringLiteral("Tick selected"), this, [this] { TickSelected(true); });
  QAction* untick =
      menu.addAction(QStringLiteral("Untick selected"), this, [this] { TickSelected(false); });
  tick->setEnabled(any);
  untick->setEnabled(any);
  // From the keyboard (the menu key, Shift+F10) the menu opens at the current line.
  QPoint at = event->globalPos();
  if (event->reason() == QContextMenuEvent::Keyboard && currentIndex().isValid()) {
    at = viewport()->mapToGlobal(visualRect(currentIndex()).bottomLeft());
  }
  menu.exec(at);
  event->accept();
}

void CheckListView::paintEvent(QPaintEvent* event) {
  LineView::paintEvent(event);
  if (hint_.isEmpty() || model()->rowCount() > 0) return;
  QPainter painter(viewport());
  painter.setPen(palette().color(QPalette::PlaceholderText));
  const int margin = fontMetrics().height();
  painter.drawText(viewport()->rect().adjusted(margin, margin, -margin, -margin),
                   Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, hint_);
}

}  // namespace kestrand
