// Fuzzes the AVI clip reader: any bytes give no clip or a clip of whole frames within the size
// limits, all pixels opaque; clips made by the encoders read back pixel for pixel, and a cut
// copy of one reads as the frames it still holds whole.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "kestrand/window/avi_clip.h"

namespace {

namespace avi = kestrand::avi;

using Frames = std::vector<std::vector<uint32_t>>;

void CheckClip(const avi::Clip& clip) {
  FUZZ_CHECK(clip.width >= 1 && clip.width <= avi::kMaxSide, std::to_string(clip.width));
  FUZZ_CHECK(clip.height >= 1 && clip.height <= avi::kMaxSide, std::to_string(clip.height));
  FUZZ_CHECK(!clip.frames.empty(), "a clip without frames");
  const uint64_t frame_pixels = uint64_t{clip.width} * clip.height;
  FUZZ_CHECK(clip.frames.size() * frame_pixels <= avi::kMaxTotalPixels,
             std::to_string(clip.frames.size()) + " frames");
  for (const std::vector<uint32_t>& frame : clip.frames) {
    FUZZ_CHECK(frame.size() == frame_pixels, "a frame of " + std::to_string(frame.size()));
    for (const uint32_t pixel : frame) FUZZ_CHECK(pixel >> 24 == 0xFF, "a pixel not opaque");
  }
}

// Frames as the reader gives them back: opaque, and an index past the palette black.
Frames Expected8(const avi::IndexedFrames& clip) {
  Frames frames;
  for (const std::vector<uint8_t>& indexed : clip.frames) {
    std::vector<uint32_t>& frame = frames.emplace_back();
    for (const uint8_t index : indexed) {
      frame.push_back(0xFF000000u | (index < clip.palette.size() ? clip.palette[index] : 0));
    }
  }
  return frames;
}

// The bytes of an encoded clip read back as frames, and each cut copy of them as a leading
// part of those frames.
void CheckEncoded(const std::string& bytes, uint32_t width, uint32_t height, uint32_t fps,
                  const Frames& expected, size_t cut) {
  const std::optional<avi::Clip> clip = avi::ParseClip(bytes);
  FUZZ_CHECK(clip.has_value(), "an encoded clip does not read back");
  FUZZ_CHECK(clip->width == width && clip->height == height, "the size changed");
  FUZZ_CHECK(clip->frames == expected, "the frames changed");
  FUZZ_CHECK(clip->micro_seconds_per_frame == 1000000u / (fps == 0 ? 1 : fps), "the rate changed");

  const std::optional<avi::Clip> part = avi::ParseClip(std::string_view(bytes).substr(0, cut));
  if (!part) return;
  CheckClip(*part);
  FUZZ_CHECK(part->frames.size() <= expected.size(), "a cut clip grew");
  for (size_t i = 0; i < part->frames.size(); ++i) {
    FUZZ_CHECK(part->frames[i] == expected[i], "frame " + std::to_string(i) + " of a cut clip");
  }
}

void CheckRoundTrip(FuzzedDataProvider& input) {
  const auto width = input.ConsumeIntegralInRange<uint32_t>(1, 9);
  const auto height = input.ConsumeIntegralInRange<uint32_t>(1, 9);
  const auto fps = input.ConsumeIntegralInRange<uint32_t>(0, 60);
  const auto count = input.ConsumeIntegralInRange<size_t>(1, 4);
  const size_t pixels = size_t{width} * height;
  if (input.ConsumeBool()) {
    avi::IndexedFrames clip{width, height, fps, {}, {}};
    const auto colors = input.ConsumeIntegralInRange<size_t>(1, 256);
    for (size_t i = 0; i < colors; ++i)
      clip.palette.push_back(input.ConsumeIntegral<uint32_t>() & 0xFFFFFF);
    for (size_t f = 0; f < count; ++f) {
      std::vector<uint8_t>& frame = clip.frames.emplace_back();
      for (size_t i = 0; i < pixels; ++i) frame.push_back(input.ConsumeIntegral<uint8_t>());
    }
    const std::string bytes = avi::EncodeClip8(clip);
    const size_t cut = input.ConsumeIntegralInRange<size_t>(0, bytes.size());
    CheckEncoded(bytes, width, height, fps, Expected8(clip), cut);
  } else {
    Frames frames(count);
    Frames expected(count);
    for (size_t f = 0; f < count; ++f) {
      for (size_t i = 0; i < pixels; ++i) {
        const uint32_t color = input.ConsumeIntegral<uint32_t>() & 0xFFFFFF;
        frames[f].push_back(color);
        expected[f].push_back(0xFF000000u | color);
      }
    }
    const std::string bytes = avi::EncodeClip24(width, height, fps, frames);
    const size_t cut = input.ConsumeIntegralInRange<size_t>(0, bytes.size());
    CheckEncoded(bytes, width, height, fps, expected, cut);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  if (const std::optional<avi::Clip> clip = avi::ParseClip(bytes)) CheckClip(*clip);

  FuzzedDataProvider input(data, size);
  CheckRoundTrip(input);
  return 0;
}
