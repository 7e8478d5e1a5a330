#include "app/thumbnails/picture_header.hpp"

#include <algorithm>
#include <cstring>
#include <string_view>

namespace corvetail::app {
namespace {

bool has(ByteView bytes, std::size_t at, std::string_view text) {
  return bytes.size() >= at + text.size() && std::memcmp(bytes.data() + at, text.data(), text.size()) == 0;
}

// Readers of fixed-width numbers; each caller has checked that the bytes reach that far.
std::uint32_t be16(ByteView b, std::size_t at) { return std::uint32_t{b[at]} << 8 | b[at + 1]; }
std::uint32_t be32(ByteView b, std::size_t at) { return be16(b, at) << 16 | be16(b, at + 2); }
std::uint32_t le16(ByteView b, std::size_t at) { return std::uint32_t{b[at + 1]} << 8 | b[at]; }
std::uint32_t le24(ByteView b, std::size_t at) { return std::uint32_t{b[at + 2]} << 16 | le16(b, at); }
std::uint32_t le32(ByteView b, std::size_t at) { return std::uint32_t{b[at + 3]} << 24 | le24(b, at); }

std::optional<PictureSize> png_size(ByteView b) {
  if (b.size() < 24 || !has(b, 12, "IHDR")) return std::nullopt;
  return PictureSize{be32(b, 16), be32(b, 20)};
}

std::optional<PictureSize> gif_size(ByteView b) {
  if (b.size() < 10) return std::nullopt;
  return PictureSize{le16(b, 6), le16(b, 8)};
}

// The DIB header follows the 14-byte file header; the old OS/2 form holds 16-bit sizes, every
// later one signed 32-bit sizes (a negative height is a top-down picture).
std::optional<PictureSize> bmp_size(ByteView b) {
  if (b.size() < 26) return std::nullopt;
  if (le32(b, 14) == 12) return PictureSize{le16(b, 18), le16(b, 20)};
  const auto width = static_cast<std::int32_t>(le32(b, 18));
  const auto height = static_cast<std::int32_t>(le32(b, 22));
  auto magnitude = [](std::int32_t v) { return v < 0 ? 0u - static_cast<std::uint32_t>(v) : static_cast<std::uint32_t>(v); };
  return PictureSize{magnitude(width), magnitude(height)};
}

// Markers are walked from the start to the first scan's header: `visit` is handed each marker
// that has a segment, with the segment's bytes after its length (cut short where the bytes
// end), and ends the walk by answering true. Markers without a length (restart, TEM) are
// stepped over, fill bytes skipped.
template <typename Visit>
void walk_jpeg_segments(ByteView b, Visit&& visit) {
  std::size_t at = 2;
  while (at + 1 < b.size()) {
    if (b[at] != 0xFF) return;
    const std::uint8_t marker = b[at + 1];
    if (marker == 0xFF) {
      ++at;
      continue;
    }
    if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD8)) {
      at += 2;
      continue;
    }
    if (marker == 0xD9 || at + 4 > b.size()) return;
    const std::size_t length = be16(b, at + 2);
    if (length < 2) return;
    if (visit(marker, b.subspan(at + 4, std::min(length - 2, b.size() - (at + 4)))) || marker == 0xDA) return;
    at += 2 + length;
  }
}

bool is_frame_marker(std::uint8_t marker) {
  return marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
}

std::optional<PictureSize> jpeg_size(ByteView b) {
  std::optional<PictureSize> size;
  walk_jpeg_segments(b, [&](std::uint8_t marker, ByteView segment) {
    if (!is_frame_marker(marker)) return false;
    if (segment.size() >= 5) size = PictureSize{be16(segment, 3), be16(segment, 1)};
    return true;
  });
  return size;
}

// The first chunk after "RIFF" size "WEBP" tells the kind: a lossy key frame, a lossless
// stream's 14-bit sizes less one, or the extended header's 24-bit canvas sizes less one.
std::optional<PictureSize> webp_size(ByteView b) {
  if (has(b, 12, "VP8 ") && b.size() >= 30 && b[23] == 0x9D && b[24] == 0x01 && b[25] == 0x2A) {
    return PictureSize{le16(b, 26) & 0x3FFF, le16(b, 28) & 0x3FFF};
  }
  if (has(b, 12, "VP8L") && b.size() >= 25 && b[20] == 0x2F) {
    const std::uint32_t bits = le32(b, 21);
    return PictureSize{(bits & 0x3FFF) + 1, ((bits >> 14) & 0x3FFF) + 1};
  }
  if (has(b, 12, "VP8X") && b.size() >= 30) return PictureSize{le24(b, 24) + 1, le24(b, 27) + 1};
  return std::nullopt;
}

}  // namespace

std::optional<PictureSize> declared_picture_size(ByteView bytes) {
  if (has(bytes, 0, "\x89PNG\r\n\x1A\n")) return png_size(bytes);
  if (has(bytes, 0, "\xFF\xD8")) return jpeg_size(bytes);
  if (has(bytes, 0, "GIF87a") || has(bytes, 0, "GIF89a")) return gif_size(bytes);
  if (has(bytes, 0, "RIFF") && has(bytes, 8, "WEBP")) return webp_size(bytes);
  if (has(bytes, 0, "BM")) return bmp_size(bytes);
  return std::nullopt;
}

// A sequential frame (baseline, extended or arithmetic) whose first scan carries every
// component of the frame; the decoder keeps a whole picture's coefficients for any other.
bool jpeg_in_one_scan(ByteView bytes) {
  if (!has(bytes, 0, "\xFF\xD8")) return false;
  bool sequential = false;
  std::optional<std::uint8_t> components;
  bool one_scan = false;
  walk_jpeg_segments(bytes, [&](std::uint8_t marker, ByteView segment) {
    if (is_frame_marker(marker) && !components) {
      sequential = marker == 0xC0 || marker == 0xC1 || marker == 0xC9;
      if (segment.size() < 6) return true;
      components = segment[5];
      return false;
    }
    if (marker != 0xDA) return false;
    one_scan = sequential && components && !segment.empty() && segment[0] == *components;
    return true;
  });
  return one_scan;
}

bool exceeds_pixel_limit(PictureSize size) {
  return std::uint64_t{size.width} * size.height > kPictureMaxPixels;
}

}  // namespace corvetail::app
