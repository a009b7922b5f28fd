// Draws the program's own search clip, a magnifier sweeping over a folder of papers, and writes
// it as an uncompressed 8-bit AVI file. Run at build time: make_findfile_clip OUTPUT
#include <cmath>
#include <cstdio>
#include <fstream>
#include <numbers>

#include "kestrand/window/avi_clip.h"

namespace {

constexpr uint32_t kWidth = 64;
constexpr uint32_t kHeight = 40;
constexpr uint32_t kFrames = 20;
constexpr uint32_t kFramesPerSecond = 10;

enum Color : uint8_t {
  kBackground,  // the player treats the top-left pixel's colour as transparent
  kFolderBack,
  kFolderFront,
  kFolderEdge,
  kPaper,
  kPaperLine,
  kRingDark,
  kRingLight,
  kHandle,
  kGlint,
};

const std::vector<uint32_t> kPalette = {
    0xC0C0C0, 0xD9A520, 0xF6C94A, 0x8A6212, 0xFFFFFF,
    0x5D7396, 0x3A4048, 0x8C95A3, 0x5A3A1A, 0xEAF6FF,
};

bool Inside(double x, double y, double left, double top, double right, double bottom) {
  return x >= left && x < right && y >= top && y < bottom;
}

bool OnEdge(double x, double y, double left, double top, double right, double bottom) {
  return Inside(x, y, left, top, right, bottom) &&
         !Inside(x, y, left + 1, top + 1, right - 1, bottom - 1);
}

// The still picture: an open folder with a sheet of written paper standing in it.
uint8_t Scene(double x, double y) {
  if (OnEdge(x, y, 12, 19, 52, 35)) return kFolderEdge;
  if (Inside(x, y, 12, 19, 52, 35)) return kFolderFront;
  if (Inside(x, y, 18, 7, 46, 19)) {
    if (OnEdge(x, y, 18, 7, 46, 19)) return kFolderEdge;
    const double line = y - 10;
    if (line >= 0 && std::fmod(line, 2.5) < 0.9 && x >= 21 && x < 43) return kPaperLine;
    return kPaper;
  }
  if (OnEdge(x, y, 14, 9, 26, 13) || OnEdge(x, y, 14, 12, 50, 34)) return kFolderEdge;
  if (Inside(x, y, 14, 9, 26, 13) || Inside(x, y, 14, 12, 50, 34)) return kFolderBack;
  return kBackground;
}

double DistanceToSegment(double px, double py, double ax, double ay, double bx, double by) {
  const double dx = bx - ax;
  const double dy = by - ay;
  double t = ((px - ax) * dx + (py - ay) * dy) / (dx * dx + dy * dy);
  t = t < 0 ? 0 : (t > 1 ? 1 : t);
  return std::hypot(px - (ax + t * dx), py - (ay + t * dy));
}

std::vector<uint8_t> DrawFrame(uint32_t index) {
  const double phase = 2 * std::numbers::pi * index / kFrames;
  const double cx = 32 + 17 * std::sin(phase);
  const double cy = 17 + 4 * std::sin(2 * phase);
  constexpr double kInner = 7;
  constexpr double kRing = 9;
  constexpr double kZoom = 1.8;
  constexpr double kDiagonal = 0.70710678;

  std::vector<uint8_t> pixels(kWidth * kHeight);
  for (uint32_t row = 0; row < kHeight; ++row) {
    for (uint32_t column = 0; column < kWidth; ++column) {
      const double x = column + 0.5;
      const double y = row + 0.5;
      const double d = std::hypot(x - cx, y - cy);
      uint8_t color;
      if (d < kInner) {
        color = Scene(cx + (x - cx) / kZoom, cy + (y - cy) / kZoom);
        if (std::hypot(x - (cx - 3), y - (cy - 3)) < 1.3) color = kGlint;
      } else if (d < kRing) {
        color = (x - cx) + (y - cy) < 0 ? kRingLight : kRingDark;
      } else if (DistanceToSegment(x, y, cx + kRing * kDiagonal, cy + kRing * kDiagonal,
                                   cx + 16 * kDiagonal, cy + 16 * kDiagonal) < 1.7) {
        color = kHandle;
      } else {
        color = Scene(x, y);
      }
      pixels[row * kWidth + column] = color;
    }
  }
  return pixels;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_findfile_clip OUTPUT\n");
    return 2;
  }
  kestrand::avi::IndexedFrames clip;
  clip.width = kWidth;
  clip.height = kHeight;
  clip.frames_per_second = kFramesPerSecond;
  clip.palette = kPalette;
  for (uint32_t i = 0; i < kFrames; ++i) clip.frames.push_back(DrawFrame(i));
  const std::string bytes = kestrand::avi::EncodeClip8(clip);
  std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  out.close();
  if (!out) {
    std::fprintf(stderr, "make_findfile_clip: cannot write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
