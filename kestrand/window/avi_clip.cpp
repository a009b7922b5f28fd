#include "kestrand/window/avi_clip.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <limits>

namespace kestrand::avi {
namespace {

constexpr uint32_t FourCc(const char (&id)[5]) {
  return static_cast<uint32_t>(static_cast<uint8_t>(id[0])) |
         static_cast<uint32_t>(static_cast<uint8_t>(id[1])) << 8 |
         static_cast<uint32_t>(static_cast<uint8_t>(id[2])) << 16 |
         static_cast<uint32_t>(static_cast<uint8_t>(id[3])) << 24;
}

constexpr uint32_t kRiff = FourCc("RIFF");
constexpr uint32_t kAvi = FourCc("AVI ");
constexpr uint32_t kList = FourCc("LIST");
constexpr uint32_t kHdrl = FourCc("hdrl");
constexpr uint32_t kAvih = FourCc("avih");
constexpr uint32_t kStrl = FourCc("strl");
constexpr uint32_t kStrh = FourCc("strh");
constexpr uint32_t kStrf = FourCc("strf");
constexpr uint32_t kVids = FourCc("vids");
constexpr uint32_t kMovi = FourCc("movi");
constexpr uint32_t kRec = FourCc("rec ");
constexpr size_t kBitmapInfoSize = 40;

// The caller has checked that at + 4 (or + 2) bytes lie inside bytes.
uint32_t Le32(std::string_view bytes, size_t at) {
  return static_cast<uint32_t>(static_cast<uint8_t>(bytes[at])) |
         static_cast<uint32_t>(static_cast<uint8_t>(bytes[at + 1])) << 8 |
         static_cast<uint32_t>(static_cast<uint8_t>(bytes[at + 2])) << 16 |
         static_cast<uint32_t>(static_cast<uint8_t>(bytes[at + 3])) << 24;
}
uint16_t Le16(std::string_view bytes, size_t at) {
  return static_cast<uint16_t>(static_cast<uint8_t>(bytes[at]) | static_cast<uint8_t>(bytes[at + 1])
                                                                     << 8);
}

struct Chunk {
  uint32_t id = 0;
  std::string_view body;
  // For a LIST: its type and the chunks after the type.
  bool IsList(uint32_t type) const {
    return id == kList && body.size() >= 4 && Le32(body, 0) == type;
  }
  std::string_view ListBody() const { return body.substr(4); }
};

// Walks the chunks of one container. A chunk whose size runs past the container (a file cut
// short, or a damaged size) is cut at the container's end and is the last one.
class Chunks {
 public:
  explicit Chunks(std::string_view region) : rest_(region) {}
  bool Next(Chunk& chunk) {
    if (rest_.size() < 8) return false;
    const uint32_t size = Le32(rest_, 4);
    chunk.id = Le32(rest_, 0);
    chunk.body = rest_.substr(8, size);
    const size_t step = 8 + static_cast<size_t>(size) + (size & 1u);
    rest_ = step >= rest_.size() ? std::string_view() : rest_.substr(step);
    return true;
  }

 private:
  std::string_view rest_;
};

struct VideoFormat {
  uint32_t stream = 0;  // the stream's number, which names its frame chunks
  uint32_t width = 0;
  uint32_t height = 0;
  bool top_down = false;
  unsigned bits = 0;              // 8 or 24
  std::vector<uint32_t> palette;  // 0xFFRRGGBB (8 bits)
  uint64_t stride = 0;            // bytes per row, padded to 4
  uint32_t micro_seconds_per_frame = 0;
};

// A BITMAPINFOHEADER with its palette; nothing for a format this reader does not play.
std::optional<VideoFormat> ParseFormat(std::string_view strf) {
  if (strf.size() < kBitmapInfoSize) return std::nullopt;
  const uint32_t header_size = Le32(strf, 0);
  if (header_size < kBitmapInfoSize || header_size > strf.size()) return std::nullopt;
  const auto width = static_cast<int32_t>(Le32(strf, 4));
  const auto height = static_cast<int32_t>(Le32(strf, 8));
  const unsigned bits = Le16(strf, 14);
  const uint32_t compression = Le32(strf, 16);
  if (compression != 0 || (bits != 8 && bits != 24)) return std::nullopt;
  if (width <= 0 || static_cast<uint32_t>(width) > kMaxSide) return std::nullopt;
  if (height == 0 || height < -static_cast<int32_t>(kMaxSide) ||
      height > static_cast<int32_t>(kMaxSide)) {
    return std::nullopt;
  }
  VideoFormat format;
  format.width = static_cast<uint32_t>(width);
  format.top_down = height < 0;
  format.height = static_cast<uint32_t>(height < 0 ? -height : height);
  format.bits = bits;
  format.stride = (uint64_t{format.width} * bits / 8 + 3) / 4 * 4;
  if (bits == 8) {
    const uint32_t used = Le32(strf, 32);
    if (used > 256) return std::nullopt;
    const uint32_t declared = used == 0 ? 256 : used;
    const size_t available = (strf.size() - header_size) / 4;
    const size_t count = std::min<size_t>(declared, available);
    if (count == 0) return std::nullopt;
    for (size_t i = 0; i < count; ++i) {
      const size_t at = header_size + 4 * i;
      const auto b = static_cast<uint8_t>(strf[at]);
      const auto g = static_cast<uint8_t>(strf[at + 1]);
      const auto r = static_cast<uint8_t>(strf[at + 2]);
      format.palette.push_back(0xFF000000u | uint32_t{r} << 16 | uint32_t{g} << 8 | b);
    }
  }
  return format;
}

// The first video stream of the header list that this reader can play.
std::optional<VideoFormat> ParseHeaders(std::string_view hdrl) {
  uint32_t main_rate = 0;
  uint32_t stream = 0;
  Chunks chunks(hdrl);
  Chunk chunk;
  while (chunks.Next(chunk)) {
    if (chunk.id == kAvih && chunk.body.size() >= 4) {
      main_rate = Le32(chunk.body, 0);
    } else if (chunk.IsList(kStrl)) {
      std::string_view strh;
      std::string_view strf;
      Chunks parts(chunk.ListBody());
      Chunk part;
      while (parts.Next(part)) {
        if (part.id == kStrh && strh.empty()) strh = part.body;
        if (part.id == kStrf && strf.empty()) strf = part.body;
      }
      const uint32_t number = stream++;
      if (strh.size() < 28 || Le32(strh, 0) != kVids) continue;
      std::optional<VideoFormat> format = ParseFormat(strf);
      if (!format) continue;
      format->stream = number;
      const uint32_t scale = Le32(strh, 20);
      const uint32_t rate = Le32(strh, 24);
      if (scale > 0 && rate > 0) {
        const uint64_t micro = uint64_t{scale} * 1000000u / rate;
        format->micro_seconds_per_frame =
            static_cast<uint32_t>(std::min<uint64_t>(micro, std::numeric_limits<uint32_t>::max()));
      } else {
        format->micro_seconds_per_frame = main_rate;
      }
      return format;
    }
  }
  return std::nullopt;
}

bool IsFrameChunk(uint32_t id, uint32_t stream) {
  if (stream > 99) return false;
  const char tens = static_cast<char>('0' + stream / 10);
  const char ones = static_cast<char>('0' + stream % 10);
  const char kind_1 = static_cast<char>((id >> 16) & 0xFF);
  const char kind_2 = static_cast<char>((id >> 24) & 0xFF);
  return static_cast<char>(id & 0xFF) == tens && static_cast<char>((id >> 8) & 0xFF) == ones &&
         kind_1 == 'd' && (kind_2 == 'b' || kind_2 == 'c');
}

std::vector<uint32_t> DecodeFrame(const VideoFormat& format, std::string_view data) {
  std::vector<uint32_t> pixels(size_t{format.width} * format.height);
  for (uint32_t y = 0; y < format.height; ++y) {
    const uint32_t source_row = format.top_down ? y : format.height - 1 - y;
    const std::string_view row = data.substr(static_cast<size_t>(source_row * format.stride));
    uint32_t* out = pixels.data() + size_t{y} * format.width;
    for (uint32_t x = 0; x < format.width; ++x) {
      if (format.bits == 8) {
        const auto index = static_cast<uint8_t>(row[x]);
        out[x] = index < format.palette.size() ? format.palette[index] : 0xFF000000u;
      } else {
        const auto b = static_cast<uint8_t>(row[3 * x]);
        const auto g = static_cast<uint8_t>(row[3 * x + 1]);
        const auto r = static_cast<uint8_t>(row[3 * x + 2]);
        out[x] = 0xFF000000u | uint32_t{r} << 16 | uint32_t{g} << 8 | b;
      }
    }
  }
  return pixels;
}

void CollectFrames(const VideoFormat& format, std::string_view region, int depth, Clip& clip) {
  const uint64_t frame_bytes = format.stride * format.height;
  const uint64_t frame_pixels = uint64_t{format.width} * format.height;
  Chunks chunks(region);
  Chunk chunk;
  while (chunks.Next(chunk)) {
    if (chunk.IsList(kRec) && depth < 2) {
      CollectFrames(format, chunk.ListBody(), depth + 1, clip);
    } else if (IsFrameChunk(chunk.id, format.stream) && chunk.body.size() >= frame_bytes) {
      if (clip.frames.size() >= kMaxFrames) return;
      if ((clip.frames.size() + 1) * frame_pixels > kMaxTotalPixels) return;
      clip.frames.push_back(DecodeFrame(format, chunk.body));
    }
  }
}

}  // namespace

std::optional<Clip> ParseClip(std::string_view bytes) {
  if (bytes.size() < 12 || Le32(bytes, 0) != kRiff || Le32(bytes, 8) != kAvi) return std::nullopt;
  // A file cut short keeps the whole chunks it still holds.
  const size_t available = std::min<size_t>(Le32(bytes, 4), bytes.size() - 8);
  if (available < 4) return std::nullopt;
  const std::string_view riff = bytes.substr(12, available - 4);
  std::string_view hdrl;
  std::string_view movi;
  Chunks chunks(riff);
  Chunk chunk;
  while (chunks.Next(chunk)) {
    if (chunk.IsList(kHdrl) && hdrl.empty()) hdrl = chunk.ListBody();
    if (chunk.IsList(kMovi) && movi.empty()) movi = chunk.ListBody();
  }
  const std::optional<VideoFormat> format = ParseHeaders(hdrl);
  if (!format) return std::nullopt;
  Clip clip;
  clip.width = format->width;
  clip.height = format->height;
  clip.micro_seconds_per_frame = format->micro_seconds_per_frame;
  CollectFrames(*format, movi, 0, clip);
  if (clip.frames.empty()) return std::nullopt;
  return clip;
}

std::optional<Clip> ReadClip(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  // Clips are small; a file far larger than any clip is not read at all.
  in.seekg(0, std::ios::end);
  const std::streamoff size = in.tellg();
  if (size < 0 || static_cast<uint64_t>(size) > 4 * kMaxTotalPixels) return std::nullopt;
  in.seekg(0, std::ios::beg);
  std::string bytes(static_cast<size_t>(size), '\0');
  if (!in.read(bytes.data(), size)) return std::nullopt;
  return ParseClip(bytes);
}

namespace {

void Put32(std::string& out, uint32_t value) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}
void Put16(std::string& out, uint16_t value) {
  out.push_back(static_cast<char>(value & 0xFF));
  out.push_back(static_cast<char>(value >> 8));
}
void PutId(std::string& out, const char (&id)[5]) { out.append(id, 4); }

std::string MakeChunk(const char (&id)[5], const std::string& body) {
  std::string out;
  PutId(out, id);
  Put32(out, static_cast<uint32_t>(body.size()));
  out += body;
  if (body.size() % 2 != 0) out.push_back('\0');
  return out;
}
std::string MakeList(const char (&type)[5], const std::string& body) {
  std::string typed;
  PutId(typed, type);
  return MakeChunk("LIST", typed + body);
}

// frames hold each frame's stored bytes (bottom-up rows, padded).
std::string Encode(uint32_t width, uint32_t height, uint32_t fps, uint16_t bits,
                   const std::vector<uint32_t>& palette, const std::vector<std::string>& frames) {
  const auto frame_bytes = static_cast<uint32_t>(frames.empty() ? 0 : frames.front().size());
  const uint32_t rate = fps == 0 ? 1 : fps;
  const auto count = static_cast<uint32_t>(frames.size());

  std::string avih;
  Put32(avih, 1000000u / rate);
  Put32(avih, frame_bytes * rate);
  Put32(avih, 0);
  Put32(avih, 0x10);  // has an index
  Put32(avih, count);
  Put32(avih, 0);
  Put32(avih, 1);
  Put32(avih, frame_bytes);
  Put32(avih, width);
  Put32(avih, height);
  for (int i = 0; i < 4; ++i) Put32(avih, 0);

  std::string strh;
  PutId(strh, "vids");
  PutId(strh, "DIB ");
  Put32(strh, 0);
  Put16(strh, 0);
  Put16(strh, 0);
  Put32(strh, 0);
  Put32(strh, 1);
  Put32(strh, rate);
  Put32(strh, 0);
  Put32(strh, count);
  Put32(strh, frame_bytes);
  Put32(strh, 0xFFFFFFFFu);
  Put32(strh, 0);
  Put16(strh, 0);
  Put16(strh, 0);
  Put16(strh, static_cast<uint16_t>(width));
  Put16(strh, static_cast<uint16_t>(height));

  std::string strf;
  Put32(strf, kBitmapInfoSize);
  Put32(strf, width);
  Put32(strf, height);
  Put16(strf, 1);
  Put16(strf, bits);
  Put32(strf, 0);
  Put32(strf, frame_bytes);
  Put32(strf, 0);
  Put32(strf, 0);
  Put32(strf, static_cast<uint32_t>(palette.size()));
  Put32(strf, 0);
  for (uint32_t color : palette) {
    strf.push_back(static_cast<char>(color & 0xFF));
    strf.push_back(static_cast<char>((color >> 8) & 0xFF));
    strf.push_back(static_cast<char>((color >> 16) & 0xFF));
    strf.push_back('\0');
  }

  const std::string hdrl =
      MakeList("hdrl", MakeChunk("avih", avih) +
                           MakeList("strl", MakeChunk("strh", strh) + MakeChunk("strf", strf)));
  std::string movi;
  std::string idx1;
  for (const std::string& frame : frames) {
    PutId(idx1, "00db");
    Put32(idx1, 0x10);  // a key frame
    Put32(idx1, static_cast<uint32_t>(4 + movi.size()));
    Put32(idx1, static_cast<uint32_t>(frame.size()));
    movi += MakeChunk("00db", frame);
  }
  std::string riff;
  PutId(riff, "AVI ");
  riff += hdrl + MakeList("movi", movi) + MakeChunk("idx1", idx1);
  return MakeChunk("RIFF", riff);
}

}  // namespace

std::string EncodeClip8(const IndexedFrames& clip) {
  const size_t stride = (size_t{clip.width} + 3) / 4 * 4;
  std::vector<std::string> stored;
  for (const std::vector<uint8_t>& frame : clip.frames) {
    std::string bytes(stride * clip.height, '\0');
    for (uint32_t y = 0; y < clip.height; ++y) {
      const size_t row = (clip.height - 1 - y) * stride;
      for (uint32_t x = 0; x < clip.width; ++x) {
        bytes[row + x] = static_cast<char>(frame[size_t{y} * clip.width + x]);
      }
    }
    stored.push_back(std::move(bytes));
  }
  return Encode(clip.width, clip.height, clip.frames_per_second, 8, clip.palette, stored);
}

std::string EncodeClip24(uint32_t width, uint32_t height, uint32_t frames_per_second,
                         const std::vector<std::vector<uint32_t>>& frames) {
  const size_t stride = (size_t{width} * 3 + 3) / 4 * 4;
  std::vector<std::string> stored;
  for (const std::vector<uint32_t>& frame : frames) {
    std::string bytes(stride * height, '\0');
    for (uint32_t y = 0; y < height; ++y) {
      const size_t row = (height - 1 - y) * stride;
      for (uint32_t x = 0; x < width; ++x) {
        const uint32_t color = frame[size_t{y} * width + x];
        bytes[row + 3 * x] = static_cast<char>(color & 0xFF);
        bytes[row + 3 * x + 1] = static_cast<char>((color >> 8) & 0xFF);
        bytes[row + 3 * x + 2] = static_cast<char>((color >> 16) & 0xFF);
      }
    }
    stored.push_back(std::move(bytes));
  }
  return Encode(width, height, frames_per_second, 24, {}, stored);
}

}  // namespace kestrand::avi
