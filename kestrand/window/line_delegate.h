// LineDelegate: draws the lines of List1 and List2 as Qt's own delegate draws them, at less
// cost. The style lays a line's text out three times at every paint (to measure it, to see
// whether it must be elided, to draw it) and elides a long one again each time; here a line is
// laid out and elided once, and drawn from that layout for as long as it is shown at the same
// width and in the same font. Where the style's item drawing is not the one this follows (a
// style other than Fusion), or for what it draws differently (the focused line, text that is
// not one plain left-to-right run), the style draws the line itself.
#pragma once

#include <QCache>
#include <QFont>
#include <QString>
#include <QStyledItemDelegate>
#include <QTextLayout>
#include <memory>

namespace kestrand {

class LineListModel;

class LineDelegate : public QStyledItemDelegate {
  Q_OBJECT

 public:
  // model holds the lines that the view shows; it must outlive the delegate.
  explicit LineDelegate(const LineListModel* model, QObject* parent = nullptr);

  void paint(QPainter* painter, const QStyleOptionViewItem& option,
             const QModelIndex& index) const override;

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

  const LineListModel* model_;
  // By line: the lines on screen, and some that were.
  mutable QCache<size_t, Layout> layouts_;
};

}  // namespace kestrand
