#pragma once
// A picture's size as its own header declares it, read before any decoder sees the bytes, and
// the limit on pixels that every decoding is held to. A few hundred kilobytes of PNG can declare
// a picture of a hundred megapixels that takes half a minute and a gigabyte to decode; such a
// picture is refused from these few bytes. The bytes are anyone's: every read is bounded.
#include <cstdint>
#include <optional>

#include "app/thumbnails/picture.hpp"

namespace corvetail::app {

/// The most pixels a picture may have to be decoded (a 50-megapixel photo passes).
inline constexpr std::uint64_t kPictureMaxPixels = 50'000'000;

/// The width and height a JPEG (its first frame header), PNG, GIF (its logical screen), WebP
/// (lossy, lossless or extended) or BMP declares; nothing for other or truncated bytes. The
/// declared size may be a lie in either direction; a decoder still checks what it meets.
std::optional<PictureSize> declared_picture_size(ByteView bytes);

/// Whether the bytes are a JPEG coded in one sequential scan that carries all its components
/// (as cameras and phones write them): such a JPEG is decoded a row of blocks at a time. A
/// progressive JPEG, or one whose components come in scans of their own, keeps the
/// coefficients of its whole picture (2 bytes a sample) until its last scan. False for other
/// or truncated bytes.
bool jpeg_in_one_scan(ByteView bytes);

/// Whether the declared size is over `kPictureMaxPixels`.
bool exceeds_pixel_limit(PictureSize size);

}  // namespace corvetail::app
