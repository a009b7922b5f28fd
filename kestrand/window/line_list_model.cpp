#include "kestrand/window/line_list_model.h"

#include <algorithm>

#include "platform/qt/desktop.h"

namespace kestrand {
namespace {

// Above this many separate runs of rows, a removal resets the views instead of telling them
// each run (each run moves the lines behind it once).
constexpr size_t kMaxRemovalRuns = 32;

}  // namespace

LineListModel::LineListModel(bool checkable, QObject* parent)
    : QAbstractListModel(parent), checkable_(checkable) {}

void LineListModel::Prepend(std::string text) {
  const bool first_pending = shown_ == lines_.size();
  lines_.push_back(Line{std::move(text), false});
  if (first_pending) emit LinesPending();
}

size_t LineListModel::Flush() {
  if (shown_ == lines_.size()) return 0;
  const size_t added = lines_.size() - shown_;
  // The new lines are the newest, so they become rows 0 .. added - 1 and the known rows move
  // down; the mapping row -> shown_ - 1 - row changes with shown_ inside the insertion.
  beginInsertRows(QModelIndex(), 0, static_cast<int>(added) - 1);
  shown_ = lines_.size();
  endInsertRows();
  return added;
}

void LineListModel::SetChecked(size_t row, bool checked) {
  if (!checkable_ || row >= lines_.size()) return;
  Line& line = lines_[lines_.size() - 1 - row];
  if (line.checked == checked) return;
  line.checked = checked;
  // Rows of lines not yet announced are shifted by the pending count in the views.
  const size_t pending = lines_.size() - shown_;
  if (row >= pending) {
    const QModelIndex changed = index(static_cast<int>(row - pending));
    emit dataChanged(changed, changed, {Qt::CheckStateRole});
  }
}

std::vector<size_t> LineListModel::CheckedRows() const {
  std::vector<size_t> rows;
  for (size_t row = 0; row < lines_.size(); ++row) {
    if (IsChecked(row)) rows.push_back(row);
  }
  return rows;
}

void LineListModel::SetShownRangeChecked(int first, int last, bool checked) {
  first = std::max(first, 0);
  last = std::min(last, static_cast<int>(shown_) - 1);
  if (!checkable_ || first > last) return;
  for (int row = first; row <= last; ++row)
    lines_[shown_ - 1 - static_cast<size_t>(row)].checked = checked;
  emit dataChanged(index(first), index(last), {Qt::CheckStateRole});
}

bool LineListModel::ShownRangeChecked(int first, int last) const {
  first = std::max(first, 0);
  last = std::min(last, static_cast<int>(shown_) - 1);
  for (int row = first; row <= last; ++row) {
    if (!lines_[shown_ - 1 - static_cast<size_t>(row)].checked) return false;
  }
  return true;
}

void LineListModel::RemoveRows(std::vector<size_t> rows) {
  Flush();
  std::sort(rows.begin(), rows.end());
  rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
  while (!rows.empty() && rows.back() >= lines_.size()) rows.pop_back();
  if (rows.empty()) return;

  // Runs of consecutive rows, first and last row of each.
  std::vector<std::pair<size_t, size_t>> runs;
  for (size_t row : rows) {
    if (!runs.empty() && runs.back().second + 1 == row) {
      runs.back().second = row;
    } else {
      runs.emplace_back(row, row);
    }
  }
  const size_t count = lines_.size();
  if (runs.size() > kMaxRemovalRuns) {
    beginResetModel();
    std::vector<bool> removed(count, false);
    for (size_t row : rows) removed[count - 1 - row] = true;
    size_t kept = 0;
    for (size_t i = 0; i < count; ++i) {
      if (removed[i]) continue;
      if (kept != i) lines_[kept] = std::move(lines_[i]);
      ++kept;
    }
    lines_.resize(kept);
    shown_ = kept;
    endResetModel();
    return;
  }
  // From the bottom run up, so the rows of the runs above keep their numbers.
  for (auto run = runs.rbegin(); run != runs.rend(); ++run) {
    const size_t total = lines_.size();
    beginRemoveRows(QModelIndex(), static_cast<int>(run->first), static_cast<int>(run->second));
    const auto begin = lines_.begin() + static_cast<std::ptrdiff_t>(total - 1 - run->second);
    const auto end = lines_.begin() + static_cast<std::ptrdiff_t>(total - run->first);
    lines_.erase(begin, end);
    shown_ = lines_.size();
    endRemoveRows();
  }
}

void LineListModel::Clear() {
  beginResetModel();
  lines_.clear();
  shown_ = 0;
  endResetModel();
}

int LineListModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(shown_);
}

QModelIndex LineListModel::index(int row, int column, const QModelIndex& parent) const {
  if (row < 0 || column != 0 || static_cast<size_t>(row) >= shown_ || parent.isValid()) return {};
  return createIndex(row, column);
}

std::optional<size_t> LineListModel::ShownLine(int row) const {
  if (row < 0 || static_cast<size_t>(row) >= shown_) return std::nullopt;
  return shown_ - 1 - static_cast<size_t>(row);
}

QVariant LineListModel::data(const QModelIndex& index, int role) const {
  const std::optional<size_t> at = ShownLine(index.row());
  if (!at || index.parent().isValid()) return {};
  const Line& line = lines_[*at];
  if (role == Qt::DisplayRole || role == Qt::ToolTipRole) return desktop::ForDisplayLine(line.text);
  if (role == Qt::CheckStateRole && checkable_) {
    return line.checked ? Qt::Checked : Qt::Unchecked;
  }
  // A screen reader learns that a line can be ticked only from its description: the
  // accessibility bridge tells a ticked line's state, never that a line is checkable.
  if (role == Qt::AccessibleDescriptionRole && checkable_) {
    return line.checked ? QStringLiteral("check box, checked")
                        : QStringLiteral("check box, not checked");
  }
  return {};
}

bool LineListModel::setData(const QModelIndex& index, const QVariant& value, int role) {
  if (!checkable_ || role != Qt::CheckStateRole) return false;
  const std::optional<size_t> at = ShownLine(index.row());
  if (!at) return false;
  lines_[*at].checked = value.toInt() == Qt::Checked;
  emit dataChanged(index, index, {Qt::CheckStateRole});
  return true;
}

Qt::ItemFlags LineListModel::flags(const QModelIndex& index) const {
  if (!ShownLine(index.row())) return Qt::NoItemFlags;
  Qt::ItemFlags flags = Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren;
  if (checkable_) flags |= Qt::ItemIsUserCheckable;
  return flags;
}

}  // namespace kestrand
