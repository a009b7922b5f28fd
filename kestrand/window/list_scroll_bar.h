// ListScrollBar: a scroll bar of List1 and List2 that is drawn again only when what it shows
// changes. A list that grows by many lines a frame changes the bar's range at every frame,
// while the bar, its slider at its smallest and at the top, looks the same each time; and the
// list lays its scroll bars out again with every new line, which has both bars drawn again.
// The bar draws as the style draws it; an unchanged bar that the style draws opaque is put
// back from the picture drawn last, pixel for pixel.
#pragma once

#include <QImage>
#include <QPalette>
#include <QRect>
#include <QScrollBar>
#include <QStyle>
#include <optional>

namespace kestrand {

class ListScrollBar : public QScrollBar {
  Q_OBJECT

 public:
  explicit ListScrollBar(Qt::Orientation orientation, QWidget* parent = nullptr);

 protected:
  void sliderChange(SliderChange change) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  // What the style draws of the range and the value: the slider's place and whether the value
  // is at an end.
  struct Look {
    QRect slider;
    bool at_minimum = false;
    bool at_maximum = false;
    bool operator==(const Look&) const = default;
  };
  // Everything else that the picture depends on while no pointer is on the bar.
  struct Scene {
    Look look;
    QSize size;
    qreal pixel_ratio = 1;
    QStyle::State state;
    qint64 palette = 0;
    const QStyle* style = nullptr;
    bool operator==(const Scene&) const = default;
  };
  Look CurrentLook() const;
  // Fits only while the pointer is off the bar and nothing presses it: the style then draws it
  // from the bar's own state alone.
  bool Keepable() const;

  std::optional<Look> painted_;  // the look when the bar was last drawn
  std::optional<Scene> kept_;    // the scene of picture_
  QImage picture_;               // the bar as the style drew it last, when it drew it opaque
};

}  // namespace kestrand
