#include "kestrand/window/avi_clip.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>

namespace kestrand::avi {
namespace {

void Put32At(std::string& bytes, size_t at, uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

uint32_t Le32At(const std::string& bytes, size_t at) {
  uint32_t value = 0;
  for (int i = 3; i >= 0; --i) value = value << 8 | static_cast<uint8_t>(bytes[at + i]);
  return value;
}

// Where a chunk id first stands in the bytes.
size_t At(const std::string& bytes, const char* id) {
  const size_t at = bytes.find(id);
  EXPECT_NE(at, std::string::npos) << id;
  return at;
}

// A 5 x 3 clip (rows of 5 bytes padded to 8) of three frames, each frame a different pattern.
IndexedFrames SmallIndexedClip() {
  IndexedFrames clip;
  clip.width = 5;
  clip.height = 3;
  clip.frames_per_second = 8;
  clip.palette = {0x000000, 0xFF0000, 0x00FF00, 0x0000FF};
  for (uint8_t f = 0; f < 3; ++f) {
    std::vector<uint8_t> pixels;
    for (uint32_t i = 0; i < 15; ++i) pixels.push_back(static_cast<uint8_t>((i + f) % 4));
    clip.frames.push_back(pixels);
  }
  return clip;
}

std::vector<std::vector<uint32_t>> SmallColorFrames() {
  std::vector<std::vector<uint32_t>> frames;
  for (uint32_t f = 0; f < 2; ++f) {
    std::vector<uint32_t> pixels;
    for (uint32_t i = 0; i < 6; ++i) pixels.push_back((i * 0x102030u + f * 0x050505u) & 0xFFFFFF);
    frames.push_back(pixels);
  }
  return frames;
}

// ---- Frames as written ----

TEST(AviClip, PaletteFramesComeBackPixelForPixelTopRowFirst) {
  const IndexedFrames source = SmallIndexedClip();
  const std::optional<Clip> clip = ParseClip(EncodeClip8(source));
  ASSERT_TRUE(clip);
  EXPECT_EQ(clip->width, 5u);
  EXPECT_EQ(clip->height, 3u);
  EXPECT_EQ(clip->micro_seconds_per_frame, 125000u);
  ASSERT_EQ(clip->frames.size(), 3u);
  for (size_t f = 0; f < 3; ++f) {
    for (size_t i = 0; i < 15; ++i) {
      EXPECT_EQ(clip->frames[f][i], 0xFF000000u | source.palette[source.frames[f][i]])
          << "frame " << f << " pixel " << i;
    }
  }
}

TEST(AviClip, ColorFramesComeBackPixelForPixelTopRowFirst) {
  const auto frames = SmallColorFrames();
  const std::optional<Clip> clip = ParseClip(EncodeClip24(3, 2, 20, frames));
  ASSERT_TRUE(clip);
  EXPECT_EQ(clip->micro_seconds_per_frame, 50000u);
  ASSERT_EQ(clip->frames.size(), 2u);
  for (size_t f = 0; f < 2; ++f) {
    for (size_t i = 0; i < 6; ++i) EXPECT_EQ(clip->frames[f][i], 0xFF000000u | frames[f][i]);
  }
}

TEST(AviClip, AClipOfCountlessTinyFramesKeepsOnlyTheFirstOnes) {
  const std::vector<std::vector<uint32_t>> frames(kMaxFrames + 500, std::vector<uint32_t>{0x123456});
  const std::optional<Clip> clip = ParseClip(EncodeClip24(1, 1, 20, frames));
  ASSERT_TRUE(clip);
  EXPECT_EQ(clip->frames.size(), kMaxFrames);
}

TEST(AviClip, ANegativeHeightReadsTheRowsTopDown) {
  const auto frames = SmallColorFrames();
  std::string bytes = EncodeClip24(3, 2, 20, frames);
  Put32At(bytes, At(bytes, "strf") + 8 + 8, static_cast<uint32_t>(-2));
  const std::optional<Clip> clip = ParseClip(bytes);
  ASSERT_TRUE(clip);
  EXPECT_EQ(clip->height, 2u);
  // The stored bottom row is now the top row.
  for (size_t x = 0; x < 3; ++x) {
    EXPECT_EQ(clip->frames[0][x], 0xFF000000u | frames[0][3 + x]);
    EXPECT_EQ(clip->frames[0][3 + x], 0xFF000000u | frames[0][x]);
  }
}

TEST(AviClip, TheShippedClipPlaysAndMoves) {
  const std::optional<Clip> clip = ReadClip(KESTRAND_SHIPPED_CLIP);
  ASSERT_TRUE(clip);
  EXPECT_EQ(clip->width, 64u);
  EXPECT_EQ(clip->height, 40u);
  ASSERT_GE(clip->frames.size(), 10u);
  EXPECT_NE(clip->frames[0], clip->frames[clip->frames.size() / 4]);
  // The top-left pixel, which the player draws as transparent, is background in every frame.
  for (const auto& frame : clip->frames) EXPECT_EQ(frame.front(), clip->frames[0].front());
}

TEST(AviClip, AMissingFileReadsAsNothing) { EXPECT_FALSE(ReadClip("/nonexistent/findfile.avi")); }

// ---- Damaged files ----

TEST(AviClip, EveryCutOfAFileYieldsOnlyWholeFrames) {
  const std::string bytes = EncodeClip8(SmallIndexedClip());
  const size_t first_frame_end = At(bytes, "00db") + 8 + 24;
  size_t previous = 0;
  for (size_t length = 0; length <= bytes.size(); ++length) {
    SCOPED_TRACE(length);
    const std::optional<Clip> clip = ParseClip(std::string_view(bytes).substr(0, length));
    const size_t frames = clip ? clip->frames.size() : 0;
    EXPECT_GE(frames, previous);
    EXPECT_EQ(frames > 0, length >= first_frame_end);
    previous = frames;
    if (clip) {
      for (const auto& frame : clip->frames) EXPECT_EQ(frame.size(), 15u);
    }
  }
  EXPECT_EQ(previous, 3u);
}

TEST(AviClip, SizesThatDoNotFitTheFileAreRefused) {
  struct Case {
    const char* name;
    std::function<void(std::string&)> damage;
    size_t frames;  // frames still read; 0: nothing
  };
  const Case kCases[] = {
      {"not an AVI", [](std::string& b) { b.replace(8, 4, "WAVE"); }, 0},
      {"16 bits a pixel", [](std::string& b) { b[At(b, "strf") + 8 + 14] = 16; }, 0},
      {"compressed frames", [](std::string& b) { b[At(b, "strf") + 8 + 16] = 1; }, 0},
      {"width zero", [](std::string& b) { Put32At(b, At(b, "strf") + 8 + 4, 0); }, 0},
      {"width beyond the limit",
       [](std::string& b) { Put32At(b, At(b, "strf") + 8 + 4, 0x7FFFFFFF); }, 0},
      {"height beyond the limit",
       [](std::string& b) { Put32At(b, At(b, "strf") + 8 + 8, 0x80000000u); }, 0},
      {"wider than the frame chunks", [](std::string& b) { Put32At(b, At(b, "strf") + 8 + 4, 64); },
       0},
      {"a palette of 300 colours", [](std::string& b) { Put32At(b, At(b, "strf") + 8 + 32, 300); },
       0},
      {"a header size past its chunk", [](std::string& b) { Put32At(b, At(b, "strf") + 8, 4000); },
       0},
      // The format chunk is the last of its list: cut at the list's end, it still reads.
      {"a format chunk past its list",
       [](std::string& b) { Put32At(b, At(b, "strf") + 4, 0x7FFFFFF0); }, 3},
      // The header list swallows the frame list, which is then not found.
      {"a header list past the file",
       [](std::string& b) { Put32At(b, At(b, "hdrl") - 4, 0xFFFFFFF0u); }, 0},
      // The first frame takes the rest of the frame list: its own bytes make one frame.
      {"the first frame past the file",
       [](std::string& b) { Put32At(b, At(b, "00db") + 4, 0xFFFFFFF0u); }, 1},
      // A wrong size puts the walk into the middle of the frame: nothing after it reads.
      {"the first frame's size too small",
       [](std::string& b) { Put32At(b, At(b, "00db") + 4, 10); }, 0},
      {"the first frame short of a frame",
       [](std::string& b) {
         const size_t frame = At(b, "00db");
         Put32At(b, frame + 4, 10);
         b.erase(frame + 8 + 10, 14);
         const size_t movi_size = At(b, "movi") - 4;
         Put32At(b, movi_size, Le32At(b, movi_size) - 14);
         Put32At(b, 4, Le32At(b, 4) - 14);
       },
       2},
      {"a file size past the end", [](std::string& b) { Put32At(b, 4, 0xFFFFFFF0u); }, 3},
      {"a palette index past the palette",
       [](std::string& b) { b[At(b, "00db") + 8] = static_cast<char>(200); }, 3},
  };
  const std::string good = EncodeClip8(SmallIndexedClip());
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    std::string bytes = good;
    c.damage(bytes);
    const std::optional<Clip> clip = ParseClip(bytes);
    EXPECT_EQ(clip ? clip->frames.size() : 0, c.frames);
  }
}

TEST(AviClip, RandomDamageNeverReadsOutsideTheFile) {
  const std::string good = EncodeClip8(SmallIndexedClip());
  std::mt19937 random(20240601);
  std::uniform_int_distribution<size_t> position(0, good.size() - 1);
  std::uniform_int_distribution<int> byte(0, 255);
  for (int round = 0; round < 3000; ++round) {
    std::string bytes = good;
    const int changes = 1 + round % 4;
    for (int i = 0; i < changes; ++i) bytes[position(random)] = static_cast<char>(byte(random));
    const std::optional<Clip> clip = ParseClip(bytes);
    if (!clip) continue;
    ASSERT_LE(uint64_t{clip->width} * clip->height * clip->frames.size(), kMaxTotalPixels);
    for (const auto& frame : clip->frames) {
      ASSERT_EQ(frame.size(), size_t{clip->width} * clip->height);
    }
  }
}

}  // namespace
}  // namespace kestrand::avi
