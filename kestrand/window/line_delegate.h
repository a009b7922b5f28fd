// LineDelegate: draws the lines of List1 and List2 as Qt's own delegate draws them, at less
// cost. The style lays a line's text out three times at every paint (to measure it, to see
// whether it must be elided, to draw it) and elides a long one again each time; here a line is
// laid out and elided once, and drawn from that layout for as long as it is shown at the same
// width and in the same font. Where the style's item drawing is not the one this follows (a
// style other than Fusion), or for what it draws differently (the focused line, text that is
// not one plain left-to-right run), the style draws the line itself.
//
// Every row is as wide as the widest line of the list: the view then scrolls to the end of the
// longest line. A line's width is taken as the sum of its characters' own advances, a sum that
// the font's kerning only narrows in the scripts of file names, with a margin for those whose
// shaping widens a run: measuring each line as the style lays it out would cost more than the
// walk that lists it.
#pragma once

#include <QCache>
#include <QFont>
#include <QString>
#include <QStyledItemDelegate>
#include <QTextLayout>
#include <memory>
#include <unordered_map>
#include <vector>

namespace kestrand {

class LineListModel;

class LineDelegate : public QStyledItemDelegate {
  Q_OBJECT

 public:
  // model holds the lines that the view shows; it must outlive the delegate.
  explicit LineDelegate(const LineListModel* model, QObject* parent = nullptr);

  void paint(QPainter* painter, const QStyleOptionViewItem& option,
             const QModelIndex& index) const override;
  // As wide as the widest line of the model needs in the font of option.
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

  // The width that the widest line's text is given, in the font last asked for.
  int WidestText() const { return widest_text_; }

 private:
  // A line's text laid out as the style draws it in a place of the given width.
  struct Layout {
    QString text;   // the line as the view shows it
    int width = 0;  // the width of the text's place
    QFont font;
    Qt::TextElideMode elide_mode = Qt::ElideNone;
    QSize size;                          // the size of the whole line laid out
    std::unique_ptr<QTextLayout> shown;  // what is drawn of it: all of it, or elided
  };

  // True when the line at option is drawn here rather than by the style.
  bool DrawnHere(const QStyleOptionViewItem& option) const;
  // The line of option laid out for a place width wide, kept under key for the next paint.
  const Layout& LaidOut(const QStyleOptionViewItem& option, size_t key, int width) const;

  // The width given to text in font: its characters' advances, with a margin to spare.
  int TextWidth(const QString& text) const;
  // Takes in the lines of the model's rows first to last.
  void LinesAdded(int first, int last);
  // Takes in every line anew (after a removal, or in another font).
  void MeasureAll() const;

  const LineListModel* model_;
  // By line: the lines on screen, and some that were.
  mutable QCache<size_t, Layout> layouts_;
  // The font of the widths below, the advances of the characters met in it, and the width given
  // to the widest line's text.
  mutable QFont measured_font_;
  mutable std::vector<qreal> table_;  // by character below kTableCharacters; -1: not yet
  mutable std::unordered_map<char32_t, qreal> advances_;  // the others met
  mutable qreal average_ = 0;                             // an average character's width
  mutable int widest_text_ = 0;
  mutable bool measure_all_ = false;  // the lines must be measured anew before the next layout
};

}  // namespace kestrand
