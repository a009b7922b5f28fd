#include "platform/qt/suite_icon.h"

#include <QColor>
#include <QPainter>
#include <QPainterPath>
#include <cmath>

namespace kestrand::desktop {
namespace {

const QColor kYellow(0xF2, 0xB8, 0x3A);
const QColor kBlue(0x4A, 0x90, 0xD9);
const QColor kGreen(0x2E, 0x7D, 0x32);

void DrawFolder(QPainter& p, const QRectF& r, const QColor& body) {
  QPainterPath tab;
  tab.addRoundedRect(QRectF(r.left(), r.top(), r.width() * 0.45, r.height() * 0.3), 2, 2);
  p.fillPath(tab, body.darker(120));
  QPainterPath front;
  front.addRoundedRect(QRectF(r.left(), r.top() + r.height() * 0.15, r.width(), r.height() * 0.85),
                       3, 3);
  p.fillPath(front, body);
  p.setPen(QPen(body.darker(160), r.width() * 0.04));
  p.drawPath(front);
}

// An arrow from one point to another, its head of two strokes at the end.
void DrawArrow(QPainter& p, QPointF from, QPointF to, QPointF head_a, QPointF head_b, qreal width) {
  p.setPen(QPen(kGreen, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  p.drawLine(from, to);
  p.drawPolyline(QPolygonF{head_a, to, head_b});
}

void PaintLarge(QPainter& p, qreal s) {
  DrawFolder(p, QRectF(s * 0.04, s * 0.08, s * 0.5, s * 0.4), kYellow);
  DrawFolder(p, QRectF(s * 0.46, s * 0.52, s * 0.5, s * 0.4), kBlue);
  DrawArrow(p, {s * 0.62, s * 0.16}, {s * 0.86, s * 0.40}, {s * 0.86, s * 0.26},
            {s * 0.72, s * 0.40}, s * 0.07);
  DrawArrow(p, {s * 0.38, s * 0.84}, {s * 0.14, s * 0.60}, {s * 0.14, s * 0.74},
            {s * 0.28, s * 0.60}, s * 0.07);
}

// The small drawing on a grid of 16 by 16 cells, each edge rounded to whole pixels and nothing
// smoothed: square folders with an edge of one cell, and arrows of one cell's width whose
// shafts are stairs, so that nothing is a blur of half pixels.
void PaintSmall(QPainter& p, qreal s) {
  const qreal cell = s / 16;
  auto px = [cell](qreal cells) { return std::round(cells * cell); };
  // A rectangle of cells; mirrored, the one that the point reflection through the centre gives.
  auto fill = [&](qreal x, qreal y, qreal w, qreal h, const QColor& color, bool mirrored = false) {
    if (mirrored) {
      x = 16 - x - w;
      y = 16 - y - h;
    }
    p.fillRect(QRectF(px(x), px(y), px(x + w) - px(x), px(y + h) - px(y)), color);
  };
  auto folder = [&](qreal x, qreal y, const QColor& body) {
    fill(x, y, 4, 2, body.darker(160));
    fill(x, y + 1, 9, 6, body.darker(160));
    fill(x + 1, y + 2, 7, 4, body);
  };
  auto arrow = [&](bool mirrored) {
    fill(14, 1, 1, 5, kGreen, mirrored);  // the head's upright stroke
    fill(10, 5, 5, 1, kGreen, mirrored);  // the head's level stroke
    for (int step = 0; step < 5; ++step) fill(9 + step, step, 1, 1, kGreen, mirrored);
  };
  p.setRenderHint(QPainter::Antialiasing, false);
  folder(0, 1, kYellow);
  folder(7, 9, kBlue);
  arrow(false);
  arrow(true);
}

}  // namespace

void PaintSuiteIcon(QPainter& painter, int size) {
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  if (size <= 32) {
    PaintSmall(painter, size);
  } else {
    PaintLarge(painter, size);
  }
  painter.restore();
}

}  // namespace kestrand::desktop
