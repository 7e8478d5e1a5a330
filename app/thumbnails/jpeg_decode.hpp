#pragma once
// A JPEG decoded by libjpeg-turbo, reduced in its inverse DCT where the caller only needs a
// smaller picture: a 24-megapixel photo's thumbnail then costs a fraction of a full decoding,
// and a JPEG in one scan, decoded a row of blocks at a time, holds no more than its reduced
// picture (a 108-megapixel photo reduced by 8 in each side: 1.7 megapixels, 5 MB).
// The frame is 8-bit grey or RGB; CMYK and other pictures turbojpeg cannot give in those
// forms, damaged bytes included, give nothing and are left to libav.
#include <optional>

#include "app/thumbnails/libav_frames.hpp"

namespace corvetail::app {

struct ReducedJpeg {
  FramePtr frame;
  PictureSize full;          // the picture's own size, before any reduction
};

/// The size a JPEG of `full` pixels is decoded at for `side`: the smallest of turbojpeg's
/// reductions (down to 1/8) that still covers the picture fitted into a square of `side`
/// (0: the full size).
PictureSize jpeg_reduced_size(PictureSize full, std::uint32_t side);

/// The pixels a decoding of the JPEG at `jpeg_reduced_size` holds: in one scan (see
/// `jpeg_in_one_scan`), those of its reduced picture; otherwise those of its whole picture,
/// whose coefficients it keeps.
std::uint64_t jpeg_held_pixels(ByteView bytes, PictureSize full, std::uint32_t side);

/// The JPEG at `jpeg_reduced_size`. Refused when its decoding would hold more than
/// `max_pixels` pixels.
std::optional<ReducedJpeg> decode_jpeg_reduced(ByteView bytes, std::uint32_t side, std::uint64_t max_pixels);

}  // namespace corvetail::app
