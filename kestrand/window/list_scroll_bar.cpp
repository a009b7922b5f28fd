#include "kestrand/window/list_scroll_bar.h"

#include <QPainter>
#include <QStyleOptionSlider>

namespace kestrand {
namespace {

bool Opaque(const QImage& image) {
  for (int y = 0; y < image.height(); ++y) {
    const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
    for (int x = 0; x < image.width(); ++x) {
      if (qAlpha(line[x]) != 255) return false;
    }
  }
  return true;
}

}  // namespace

ListScrollBar::ListScrollBar(Qt::Orientation orientation, QWidget* parent)
    : QScrollBar(orientation, parent) {}

ListScrollBar::Look ListScrollBar::CurrentLook() const {
  QStyleOptionSlider option;
  initStyleOption(&option);
  Look look;
  look.slider =
      style()->subControlRect(QStyle::CC_ScrollBar, &option, QStyle::SC_ScrollBarSlider, this);
  look.at_minimum = option.sliderPosition <= option.minimum;
  look.at_maximum = option.sliderPosition >= option.maximum;
  return look;
}

bool ListScrollBar::Keepable() const {
  return !underMouse() && !isSliderDown() && mouseGrabber() != this &&
         !style()->styleHint(QStyle::SH_ScrollBar_Transient, nullptr, this);
}

void ListScrollBar::sliderChange(SliderChange change) {
  // A bar that the style shows only while it moves is left to the style.
  if (painted_ && !style()->styleHint(QStyle::SH_ScrollBar_Transient, nullptr, this) &&
      *painted_ == CurrentLook()) {
    return;
  }
  QScrollBar::sliderChange(change);
}

void ListScrollBar::paintEvent(QPaintEvent* event) {
  const Look look = CurrentLook();
  painted_ = look;
  if (!Keepable()) {
    kept_.reset();
    QScrollBar::paintEvent(event);
    return;
  }
  QStyleOptionSlider option;
  initStyleOption(&option);
  option.subControls = QStyle::SC_All;
  const Scene scene{look, size(), devicePixelRatio(), option.state, palette().cacheKey(), style()};
  if (!kept_ || *kept_ != scene) {
    // Drawn as the scroll bar draws itself with no control under the pointer.
    QImage picture(size() * devicePixelRatio(), QImage::Format_ARGB32_Premultiplied);
    picture.setDevicePixelRatio(devicePixelRatio());
    picture.fill(Qt::transparent);
    {
      QPainter painter(&picture);
      style()->drawComplexControl(QStyle::CC_ScrollBar, &option, &painter, this);
    }
    kept_ = scene;
    picture_ = Opaque(picture) ? std::move(picture) : QImage();
  }
  if (picture_.isNull()) {
    QScrollBar::paintEvent(event);
    return;
  }
  QPainter painter(this);
  painter.drawImage(QPoint(0, 0), picture_);
}

}  // namespace kestrand
