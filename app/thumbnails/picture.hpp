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
