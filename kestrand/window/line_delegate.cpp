#include "kestrand/window/line_delegate.h"

#include <QApplication>
#include <QFontMetrics>
#include <QPainter>
#include <QProxyStyle>
#include <QStyle>
#include <algorithm>
#include <cmath>
#include <optional>

#include "kestrand/window/line_list_model.h"

namespace kestrand {
namespace {

// The lines of two lists on a tall screen, and some scrolled past lately.
constexpr int kKeptLines = 256;
// What a line's width is given beyond the sum of its characters' advances: a share of it, and
// one average character.
constexpr qreal kSpareShare = 0.05;
// Characters whose advances are kept in a table rather than looked up.
constexpr char32_t kTableCharacters = 256;
// A row width that no line reaches, to find what the style keeps beside a row's text.
constexpr int kProbeWidth = 1 << 20;

bool WrittenRightToLeft(char32_t c) {
  switch (QChar::direction(c)) {
    case QChar::DirR:
    case QChar::DirAL:
    case QChar::DirAN:
    case QChar::DirRLE:
    case QChar::DirRLO:
    case QChar::DirRLI:
    case QChar::DirLRE:
    case QChar::DirLRO:
    case QChar::DirLRI:
    case QChar::DirFSI:
    case QChar::DirPDF:
    case QChar::DirPDI:
      return true;
    default:
      return false;
  }
}

// True when the style lays text out as one line as wide as the advances of its glyphs, the
// width that QFontMetrics::elidedText measures: no control characters, tabs or separators of
// lines, nothing written right to left or embedded, no white space at the end (the style
// leaves that out of a line's width).
bool PlainRun(const QString& text) {
  if (text.isEmpty() || text.back().isSpace()) return false;
  for (qsizetype i = 0; i < text.size(); ++i) {
    char32_t c = text[i].unicode();
    if (QChar::isHighSurrogate(c) && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
      c = QChar::surrogateToUcs4(text[i], text[i + 1]);
      ++i;
    }
    if (c < 0x20 || (c >= 0x7F && c < 0xA0) || c == 0xAD || c == QChar::LineSeparator ||
        c == QChar::ParagraphSeparator || WrittenRightToLeft(c)) {
      return false;
    }
  }
  return true;
}

// True when the style under any proxies is Fusion, whose item drawing this delegate follows.
bool FusionUnder(const QStyle* style) {
  while (const auto* proxy = qobject_cast<const QProxyStyle*>(style)) style = proxy->baseStyle();
  return style != nullptr &&
         style->name().compare(QLatin1String("fusion"), Qt::CaseInsensitive) == 0;
}

// Lays text out on lines width wide, one below the other, as the style does, and keeps the
// shaped glyphs for drawing (a layout otherwise shapes the text again when it draws it).
void LayOut(QTextLayout& layout, int width) {
  layout.setCacheEnabled(true);
  qreal height = 0;
  layout.beginLayout();
  for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
    line.setLineWidth(width);
    line.setPosition(QPointF(0, height));
    height += line.height();
  }
  layout.endLayout();
}

}  // namespace

LineDelegate::LineDelegate(const LineListModel* model, QObject* parent)
    : QStyledItemDelegate(parent), model_(model), layouts_(kKeptLines) {
  connect(model, &QAbstractItemModel::rowsInserted, this,
          [this](const QModelIndex&, int first, int last) { LinesAdded(first, last); });
  // Measured again when the view next lays its rows out: a removal comes in several runs.
  connect(model, &QAbstractItemModel::rowsRemoved, this, [this] { measure_all_ = true; });
  connect(model, &QAbstractItemModel::modelReset, this, [this] {
    measure_all_ = true;
    widest_text_ = 0;
  });
}

int LineDelegate::TextWidth(const QString& text) const {
  if (table_.empty()) {
    table_.assign(kTableCharacters, -1);
    average_ = QFontMetricsF(measured_font_).averageCharWidth();
  }
  qreal sum = 0;
  for (qsizetype i = 0; i < text.size(); ++i) {
    char32_t c = text[i].unicode();
    qsizetype length = 1;
    if (QChar::isHighSurrogate(c) && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
      c = QChar::surrogateToUcs4(text[i], text[i + 1]);
      length = 2;
    }
    qreal* advance = nullptr;
    if (c < kTableCharacters) {
      advance = &table_[c];
    } else {
      advance = &advances_.try_emplace(c, -1).first->second;
    }
    if (*advance < 0)
      *advance = QFontMetricsF(measured_font_).horizontalAdvance(text.mid(i, length));
    sum += *advance;
    i += length - 1;
  }
  return static_cast<int>(std::ceil(sum * (1 + kSpareShare) + average_));
}

void LineDelegate::LinesAdded(int first, int last) {
  if (measure_all_) return;
  int widest = widest_text_;
  for (int row = first; row <= last; ++row) {
    widest =
        std::max(widest, TextWidth(model_->data(model_->index(row), Qt::DisplayRole).toString()));
  }
  if (widest != widest_text_) {
    widest_text_ = widest;
    emit sizeHintChanged(QModelIndex());
  }
}

void LineDelegate::MeasureAll() const {
  measure_all_ = false;
  widest_text_ = 0;
  for (int row = 0; row < model_->rowCount(); ++row) {
    widest_text_ = std::max(
        widest_text_, TextWidth(model_->data(model_->index(row), Qt::DisplayRole).toString()));
  }
}

QSize LineDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
  QStyleOptionViewItem item = option;
  initStyleOption(&item, index);
  if (item.font != measured_font_) {
    measured_font_ = item.font;
    table_.clear();
    advances_.clear();
    measure_all_ = true;
  }
  if (measure_all_) MeasureAll();
  const QWidget* widget = option.widget;
  const QStyle* style = widget != nullptr ? widget->style() : QApplication::style();
  // The row's height as the style makes it; its width for the widest line's text, with what
  // the style keeps beside the text and the margins that paint leaves.
  QSize size = style->sizeFromContents(QStyle::CT_ItemViewItem, &item, QSize(), widget);
  QStyleOptionViewItem probe = item;
  probe.rect = QRect(0, 0, kProbeWidth, size.height());
  const int beside =
      kProbeWidth - style->subElementRect(QStyle::SE_ItemViewItemText, &probe, widget).width();
  const int margin = style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, widget) + 1;
  size.setWidth(beside + 2 * margin + widest_text_);
  return size;
}

bool LineDelegate::DrawnHere(const QStyleOptionViewItem& option) const {
  const QWidget* widget = option.widget;
  const QStyle* style = widget != nullptr ? widget->style() : QApplication::style();
  const Qt::Alignment across =
      QStyle::visualAlignment(option.direction, option.displayAlignment) &
      (Qt::AlignLeft | Qt::AlignRight | Qt::AlignHCenter | Qt::AlignJustify);
  // One left-to-right line beside at most a check box, in a place that does not depend on the
  // text (the style shows a selection across the whole line), with no focus frame around it
  // (the style draws that over the text).
  return (option.features & QStyleOptionViewItem::HasDisplay) &&
         !(option.features &
           (QStyleOptionViewItem::WrapText | QStyleOptionViewItem::HasDecoration)) &&
         !(option.state & (QStyle::State_HasFocus | QStyle::State_Editing)) &&
         option.showDecorationSelected && option.direction == Qt::LeftToRight &&
         across == Qt::AlignLeft && FusionUnder(style) && PlainRun(option.text);
}

void LineDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                         const QModelIndex& index) const {
  QStyleOptionViewItem item = option;
  initStyleOption(&item, index);
  const QWidget* widget = option.widget;
  QStyle* style = widget != nullptr ? widget->style() : QApplication::style();
  const std::optional<size_t> key = model_->LineKey(index.row());
  if (!key || !DrawnHere(item)) {
    style->drawControl(QStyle::CE_ItemViewItem, &item, painter, widget);
    return;
  }
  // The line without its text: the background, the selection and the check box.
  QStyleOptionViewItem bare = item;
  bare.text.clear();
  bare.features &= ~QStyleOptionViewItem::HasDisplay;
  style->drawControl(QStyle::CE_ItemViewItem, &bare, painter, widget);

  // The text, where and as the style draws it.
  const int margin = style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, widget) + 1;
  const QRect place = style->subElementRect(QStyle::SE_ItemViewItemText, &bare, widget)
                          .adjusted(margin, 0, -margin, 0);
  const Layout& layout = LaidOut(item, *key, place.width());
  const int top =
      QStyle::alignedRect(Qt::LayoutDirectionAuto, item.displayAlignment, layout.size, place).top();
  QPalette::ColorGroup group =
      (item.state & QStyle::State_Enabled) ? QPalette::Normal : QPalette::Disabled;
  if (group == QPalette::Normal && !(item.state & QStyle::State_Active)) group = QPalette::Inactive;
  painter->save();
  painter->setClipRegion(painter->hasClipping() ? (painter->clipRegion() & item.rect)
                                                : QRegion(item.rect));
  painter->setPen(item.palette.color(
      group, (item.state & QStyle::State_Selected) ? QPalette::HighlightedText : QPalette::Text));
  layout.shown->draw(painter, QPointF(place.x(), top));
  painter->restore();
}

const LineDelegate::Layout& LineDelegate::LaidOut(const QStyleOptionViewItem& option, size_t key,
                                                  int width) const {
  if (const Layout* kept = layouts_.object(key)) {
    if (kept->width == width && kept->elide_mode == option.textElideMode &&
        kept->font == option.font && kept->text == option.text) {
      return *kept;
    }
  }
  QTextOption text_option;
  text_option.setWrapMode(QTextOption::ManualWrap);
  text_option.setTextDirection(option.direction);
  text_option.setAlignment(QStyle::visualAlignment(option.direction, option.displayAlignment));
  auto whole = std::make_unique<QTextLayout>(option.text, option.font);
  whole->setTextOption(text_option);
  LayOut(*whole, width);

  auto fresh = std::make_unique<Layout>();
  fresh->text = option.text;
  fresh->width = width;
  fresh->font = option.font;
  fresh->elide_mode = option.textElideMode;
  fresh->size = whole->boundingRect().size().toSize();
  if (whole->lineAt(0).naturalTextWidth() > width) {
    // Elided as the style elides a line wider than its place.
    auto elided = std::make_unique<QTextLayout>(
        QFontMetrics(option.font).elidedText(option.text, option.textElideMode, width),
        option.font);
    elided->setTextOption(text_option);
    LayOut(*elided, width);
    fresh->shown = std::move(elided);
  } else {
    fresh->shown = std::move(whole);
  }
  const Layout* made = fresh.get();
  layouts_.insert(key, fresh.release());
  return *made;
}

}  // namespace kestrand
