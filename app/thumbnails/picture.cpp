/*
 * Computes thumbnail sizes and copies or turns 8-bit pixels. The size functions are pure
 * arithmetic; the functions that return a `Picture` build a new one and leave their source
 * untouched. `turn_clockwise` takes its output size from `turned`, so both agree on when the sides
 * swap.
 */
#include "app/thumbnails/picture.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

namespace corvetail::app {

PictureRows rows_of(const Picture& picture) {
  return {picture.size, picture.channels, picture.pixels.data(), std::size_t{picture.size.width} * picture.channels};
}

Picture packed(const PictureRows& rows) {
  const std::size_t row = std::size_t{rows.size.width} * rows.channels;
  Picture out{rows.size, rows.channels, Bytes(row * rows.size.height)};
  // Copied row by row because the source stride may exceed the row; the padding stays behind.
  for (std::uint32_t y = 0; y < rows.size.height; ++y) std::copy_n(rows.row(y), row, out.pixels.data() + y * row);
  return out;
}

PictureSize fit_enlarging(PictureSize size, std::uint32_t side) {
  if (size.width == 0 || size.height == 0) return size;
  const double ratio = std::min(static_cast<double>(side) / size.width, static_cast<double>(side) / size.height);
  const auto scaled = [ratio](std::uint32_t length) {
    // The floor of 1 keeps a thin picture from vanishing: 1000 × 2 at side 100 would otherwise
    // round to 100 × 0.
    return std::max<std::uint32_t>(1, static_cast<std::uint32_t>(std::llround(length * ratio)));
  };
  return {scaled(size.width), scaled(size.height)};
}

PictureSize fit_without_enlarging(PictureSize size, std::uint32_t side) {
  if (size.width <= side && size.height <= side) return size;
  const std::uint64_t longer = std::max(size.width, size.height);
  const auto scaled = [&](std::uint32_t length) {
    // Adding half the divisor rounds to nearest: 1000 × 335 at side 100 gives (33,500 + 500) /
    // 1000 = 34. The product is taken in 64 bits so that it cannot overflow.
    return std::max<std::uint32_t>(1, static_cast<std::uint32_t>((std::uint64_t{side} * length + longer / 2) / longer));
  };
  return {scaled(size.width), scaled(size.height)};
}

unsigned quarter_turns(int degrees) {
  switch (degrees) {
    case 90: return 1;
    case 180: return 2;
    case 270: return 3;
    // Angles are not normalised, so -90 and 450 also end here.
    default: return 0;
  }
}

PictureSize turned(PictureSize size, unsigned turns) {
  return turns % 2 == 1 ? PictureSize{size.height, size.width} : size;
}

Picture turn_clockwise(const Picture& picture, unsigned turns) {
  // Five turns act as one; after this and the return below, only 1, 2 and 3 remain, which is why
  // `default` in the switch stands for three turns.
  turns %= 4;
  if (turns == 0) return picture;
  const std::uint32_t w = picture.size.width;
  const std::uint32_t h = picture.size.height;
  const std::uint32_t c = picture.channels;
  Picture out{turned(picture.size, turns), c, Bytes(picture.pixels.size())};
  const std::uint32_t out_w = out.size.width;
  // Each source pixel (x, y) lands where a clockwise turn of the whole picture puts it.
  const auto destination = [&](std::uint32_t x, std::uint32_t y) -> std::pair<std::uint32_t, std::uint32_t> {
    // With one turn of a 3 × 2 picture, the top left pixel (0, 0) goes to (1, 0), the top right of
    // the 2 × 3 result.
    switch (turns) {
      case 1: return {h - 1 - y, x};
      case 2: return {w - 1 - x, h - 1 - y};
      default: return {y, w - 1 - x};
    }
  };
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      const auto [to_x, to_y] = destination(x, y);
      const auto* from = &picture.pixels[(std::size_t{y} * w + x) * c];
      std::copy_n(from, c, &out.pixels[(std::size_t{to_y} * out_w + to_x) * c]);
    }
  }
  return out;
}

}  // namespace corvetail::app
