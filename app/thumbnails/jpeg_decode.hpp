#pragma once
// A JPEG decoded by libjpeg-turbo, reduced in its inverse DCT where the caller only needs a
// smaller picture: a 24-megapixel photo's thumbnail then costs a fraction of a full decoding.
// The frame is 8-bit grey or RGB; CMYK and other pictures turbojpeg cannot give in those
// forms, damaged bytes included, give nothing and are left to libav.
#include <optional>

#include "app/thumbnails/libav_frames.hpp"

namespace corvetail::app {

struct ReducedJpeg {
  FramePtr frame;
  PictureSize full;          // the picture's own size, before any reduction
};

/// The JPEG at the smallest of turbojpeg's reductions (down to 1/8) that still covers the
/// picture fitted into a square of `side` (0: the full size). Pictures of more than
/// `max_pixels` at full size are refused.
std::optional<ReducedJpeg> decode_jpeg_reduced(ByteView bytes, std::uint32_t side, std::int64_t max_pixels);

}  // namespace corvetail::app
