#include "kestrand/window/animation_player.h"

#include <QPainter>
#include <algorithm>

#include "kestrand/window/avi_clip.h"

namespace kestrand {
namespace {

// Frame times outside this range are taken as its nearest end.
constexpr int kFastestFrameMs = 20;
constexpr int kSlowestFrameMs = 1000;

}  // namespace

AnimationPlayer::AnimationPlayer(QWidget* parent) : QWidget(parent) {
  setAttribute(Qt::WA_TranslucentBackground);
  connect(&timer_, &QTimer::timeout, this, &AnimationPlayer::Advance);
}

bool AnimationPlayer::Open(const std::string& path) {
  Stop();
  const std::optional<avi::Clip> clip = avi::ReadClip(path);
  if (!clip) return false;
  const uint32_t transparent = clip->frames.front().front();
  for (const std::vector<uint32_t>& pixels : clip->frames) {
    QImage frame(static_cast<int>(clip->width), static_cast<int>(clip->height),
                 QImage::Format_ARGB32);
    for (uint32_t y = 0; y < clip->height; ++y) {
      auto* line = reinterpret_cast<QRgb*>(frame.scanLine(static_cast<int>(y)));
      for (uint32_t x = 0; x < clip->width; ++x) {
        const uint32_t color = pixels[size_t{y} * clip->width + x];
        line[x] = color == transparent ? 0u : color;
      }
    }
    frames_.push_back(std::move(frame));
  }
  const int frame_ms = static_cast<int>(
      std::clamp<uint32_t>(clip->micro_seconds_per_frame / 1000, kFastestFrameMs, kSlowestFrameMs));
  timer_.setInterval(frame_ms);
  update();
  return true;
}

void AnimationPlayer::Play() {
  if (frames_.empty()) return;
  current_ = 0;
  timer_.start();
  update();
}

void AnimationPlayer::Stop() {
  timer_.stop();
  frames_.clear();
  current_ = 0;
  update();
}

void AnimationPlayer::Advance() {
  if (frames_.empty()) return;
  current_ = (current_ + 1) % frames_.size();
  update();
}

void AnimationPlayer::paintEvent(QPaintEvent*) {
  if (frames_.empty()) return;
  const QImage& frame = frames_[current_];
  QSize size = frame.size();
  if (size.width() > width() || size.height() > height()) {
    size.scale(this->size(), Qt::KeepAspectRatio);
  }
  const QRect target(QPoint((width() - size.width()) / 2, (height() - size.height()) / 2), size);
  QPainter painter(this);
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  painter.drawImage(target, frame);
}

}  // namespace kestrand
