// AnimationPlayer: Animation1, the player of the search clip. It opens an uncompressed AVI
// clip, plays it repeatedly and stops; the colour of the clip's top-left pixel is drawn as
// transparent, and the frame is centred (made smaller, never larger, to fit).
#pragma once

#include <QImage>
#include <QTimer>
#include <QWidget>
#include <string>
#include <vector>

namespace kestrand {

class AnimationPlayer : public QWidget {
  Q_OBJECT

 public:
  explicit AnimationPlayer(QWidget* parent = nullptr);

  // Opens the clip at path (stopping any clip that plays). Returns false, and then shows
  // nothing, when the file cannot be read or holds no frame that this player can show.
  bool Open(const std::string& path);
  // Plays the open clip from its first frame, over and over; nothing without a clip.
  void Play();
  // Stops playing and drops the clip.
  void Stop();

  bool IsOpen() const { return !frames_.empty(); }
  bool IsPlaying() const { return timer_.isActive(); }
  size_t FrameCount() const { return frames_.size(); }
  size_t CurrentFrame() const { return current_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void Advance();

  std::vector<QImage> frames_;
  size_t current_ = 0;
  QTimer timer_;
};

}  // namespace kestrand
