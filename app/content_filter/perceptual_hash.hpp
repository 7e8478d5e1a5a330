#pragma once
// The perceptual hash of a picture: 64 bits that stay the same when the same picture is
// re-encoded, so a blocklist can name a picture and not only its bytes. Every step is fixed,
// because the hash is compared bit for bit with hashes computed elsewhere:
//   1. decode (the thumbnail makers' decoder) and take the picture as grey or RGB, alpha dropped;
//   2. resample to exactly 32 × 32 with a Lanczos filter of radius 3, in 32-bit floats: first
//      along the columns (sums kept unrounded), then along the rows (clamped and rounded);
//   3. 8-bit grey: kept as it is, or round((R·0.2126 + G·0.7152 + B·0.0722)·255) from channels
//      scaled to 0..1;
//   4. the 8 × 8 lowest coefficients of a cosine transform of the 32 × 32 grey values (64-bit);
//   5. bit 63 − k set when coefficient k is at least the median of coefficients 1 to 63.
// Blocking (decoding is heavy): call it from blocking work.
#include <optional>
#include <string>

#include "p2p/util/bytes.hpp"

namespace corvetail::app {

/// 16 lower-case hex digits, most significant first; nothing when the bytes are no picture.
std::optional<std::string> perceptual_hash(ByteView bytes);

}  // namespace corvetail::app
