// AviClip: the frames of an uncompressed AVI clip (RIFF "AVI ", one video stream of 8-bit
// palette or 24-bit BGR frames), read by a parser that checks every size against the bytes it
// has, and written by the encoder that makes the program's own clip.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrand::avi {

// The largest frame side and the most pixels over all frames that a clip may hold; a file that
// asks for more is refused (frames beyond the pixel budget are left out).
inline constexpr uint32_t kMaxSide = 2048;
inline constexpr uint64_t kMaxTotalPixels = 16u * 1024u * 1024u;
// A clip of tiny frames could otherwise hold millions of them.
inline constexpr size_t kMaxFrames = 10000;

struct Clip {
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t micro_seconds_per_frame = 0;  // from the stream's rate; 0 when the file gives none
  // Each frame: width * height pixels 0xFFRRGGBB, top row first.
  std::vector<std::vector<uint32_t>> frames;
};

// Parses the bytes of an AVI file. Returns nothing when they hold no uncompressed 8-bit or
// 24-bit video stream with at least one whole frame. No size in the file is taken on trust: a
// chunk whose size runs past its container is cut at the container's end and ends the reading
// of that container, and a frame chunk too short for a frame is passed over, so a damaged or
// cut file yields the whole frames that it still holds.
std::optional<Clip> ParseClip(std::string_view bytes);

// Reads and parses the file at path. Returns nothing when it cannot be read or parsed.
std::optional<Clip> ReadClip(const std::string& path);

// Frames for the encoder: one palette index per pixel, top row first.
struct IndexedFrames {
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t frames_per_second = 10;
  std::vector<uint32_t> palette;  // 0x00RRGGBB, at most 256 entries
  std::vector<std::vector<uint8_t>> frames;
};

// The bytes of an AVI file holding frames as an uncompressed 8-bit stream with its palette
// (bottom-up rows padded to 4 bytes, an index chunk at the end).
std::string EncodeClip8(const IndexedFrames& clip);

// The bytes of an AVI file holding frames (0x00RRGGBB, top row first) as uncompressed 24-bit
// BGR, bottom-up rows padded to 4 bytes.
std::string EncodeClip24(uint32_t width, uint32_t height, uint32_t frames_per_second,
                         const std::vector<std::vector<uint32_t>>& frames);

}  // namespace kestrand::avi
