// LineListModel: the lines of List1 or List2, newest first, each kept as its exact bytes and
// decoded only for display. Adding a line at the top costs O(1): lines are stored oldest
// first and row r is the line size - 1 - r. New lines reach the views in batches (Flush).
#pragma once

#include <QAbstractListModel>
#include <optional>
#include <string>
#include <vector>

namespace kestrand {

class LineListModel : public QAbstractListModel {
  Q_OBJECT

 public:
  // checkable: each line has a check box (List2).
  explicit LineListModel(bool checkable, QObject* parent = nullptr);

  // Adds text at the top. The views see it at the next Flush; every other function here
  // counts it at once. Emits LinesPending for the first line that waits.
  void Prepend(std::string text);
  // Announces the lines added since the last Flush to the views. Returns how many there were.
  size_t Flush();

  // The number of lines, those not yet announced included.
  size_t LineCount() const { return lines_.size(); }
  // The bytes of the line at row (0 is the top). row must be below LineCount().
  const std::string& LineText(size_t row) const { return lines_[lines_.size() - 1 - row].text; }
  bool IsChecked(size_t row) const { return lines_[lines_.size() - 1 - row].checked; }
  // Ticks or clears the line at row; nothing for a plain list or a row out of range.
  void SetChecked(size_t row, bool checked);
  // The ticked rows, top first.
  std::vector<size_t> CheckedRows() const;
  // Ticks or clears the lines that the views show at rows first to last (view rows, which
  // leave out the lines not yet announced), with one change for the views. Nothing for a
  // plain list; rows outside the view are left out.
  void SetShownRangeChecked(int first, int last, bool checked);
  // True when every line that the views show at rows first to last is ticked.
  bool ShownRangeChecked(int first, int last) const;
  // Removes the lines at these rows (counted from the top before any removal); rows out of
  // range are ignored.
  void RemoveRows(std::vector<size_t> rows);
  // Removes every line.
  void Clear();
  // A number for the line that the views show at row (nothing for a row they do not show): it
  // stays the line's while lines are added, and may pass to another line after a removal.
  std::optional<size_t> LineKey(int row) const { return ShownLine(row); }

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  // Without the checks of the base class on every call: a view lays out all its rows each time
  // lines are added, asking for the index of each.
  QModelIndex index(int row, int column = 0,
                    const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  bool setData(const QModelIndex& index, const QVariant& value, int role) override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;

 signals:
  void LinesPending();

 private:
  struct Line {
    std::string text;
    bool checked = false;
  };
  // The index in lines_ of a row that the views know (rows announced by Flush).
  std::optional<size_t> ShownLine(int row) const;

  bool checkable_;
  std::vector<Line> lines_;  // oldest first
  size_t shown_ = 0;         // lines announced to the views: lines_[0, shown_)
};

}  // namespace kestrand
