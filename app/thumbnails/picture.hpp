#pragma once
// A decoded picture as the thumbnail makers hand it around: 8-bit samples, rows top to bottom
// with no padding, either grey (1 channel) or R, G, B (3 channels).
#include <cstdint>

#include "p2p/util/bytes.hpp"

namespace corvetail::app {

struct PictureSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const PictureSize&) const = default;
};

struct Picture {
  PictureSize size;
  std::uint32_t channels = 3;  // 1 grey, 3 RGB
  Bytes pixels;                // width × height × channels bytes
};

/// 8-bit rows held elsewhere, grey (1 channel) or R, G, B (3 channels), `stride` bytes apart
/// (at least width × channels).
struct PictureRows {
  PictureSize size;
  std::uint32_t channels = 3;
  const std::uint8_t* data = nullptr;
  std::size_t stride = 0;

  const std::uint8_t* row(std::uint32_t y) const { return data + std::size_t{y} * stride; }
};

/// The rows of a picture in memory, valid while it lives and is not resized.
PictureRows rows_of(const Picture& picture);

/// The rows copied into a picture of their own, without padding.
Picture packed(const PictureRows& rows);

/// The size that fits a square of `side` with the longer side equal to it: each side times the
/// smaller of side/width and side/height, rounded (halves away from zero), at least 1. A
/// picture smaller than the square is enlarged. An empty size stays empty.
PictureSize fit_enlarging(PictureSize size, std::uint32_t side);

/// The size that fits a square of `side` in integer arithmetic, (side × w + ⌊m/2⌋) / m with m
/// the longer side, at least 1; a size that already fits is kept (never enlarged).
PictureSize fit_without_enlarging(PictureSize size, std::uint32_t side);

/// The clockwise quarter turns of a display rotation in degrees: 90 → 1, 180 → 2, 270 → 3;
/// any other angle → 0 (left as stored).
unsigned quarter_turns(int degrees);

/// The size once turned by `turns` quarter turns (width and height swap on odd turns).
PictureSize turned(PictureSize size, unsigned turns);

/// The picture turned clockwise by `turns` quarter turns.
Picture turn_clockwise(const Picture& picture, unsigned turns);

}  // namespace corvetail::app
