/*
 * Decodes a JPEG with libjpeg-turbo straight into a libav frame, at the smallest scale that still
 * covers the size asked for. The header is read first, and its size drives the pixel limit, the
 * choice of reduction and the frame's dimensions. Both the limit and the frame go through
 * `jpeg_reduced_size`, so what is checked is what gets decoded. Frame memory is taken only once
 * the limit and the colourspace have been accepted.
 */
#include "app/thumbnails/jpeg_decode.hpp"

#include <turbojpeg.h>

#include <memory>

#include "app/thumbnails/picture_header.hpp"

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/pixfmt.h>
}

namespace corvetail::app {
namespace {

struct HandleDeleter {
  void operator()(void* handle) const { tjDestroy(handle); }
};
using Handle = std::unique_ptr<void, HandleDeleter>;

struct Header {
  PictureSize size;
  int colourspace = 0;
};

// Zero or negative sides count as a failed read, so the casts to unsigned below cannot wrap.
std::optional<Header> read_header(void* handle, ByteView bytes) {
  int width = 0, height = 0, subsampling = 0, colourspace = 0;
  if (tjDecompressHeader3(handle, bytes.data(), static_cast<unsigned long>(bytes.size()), &width, &height,
                          &subsampling, &colourspace) != 0 ||
      width <= 0 || height <= 0) {
    return std::nullopt;
  }
  return Header{{static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height)}, colourspace};
}

/// The smallest reduction (numerator ≤ denominator) that keeps both sides at or above
/// `at_least`; the full size when none does or nothing smaller is asked.
tjscalingfactor reduction_for(PictureSize full, PictureSize at_least) {
  tjscalingfactor best{1, 1};
  // A zero side means no reduction was asked for; without this return the smallest factor would
  // pass every test below.
  if (at_least.width == 0 || at_least.height == 0) return best;
  int count = 0;
  const tjscalingfactor* factors = tjGetScalingFactors(&count);
  for (int i = 0; factors != nullptr && i < count; ++i) {
    const tjscalingfactor f = factors[i];
    // turbojpeg lists enlarging factors too, such as 2/1; they are passed over.
    if (f.num > f.denom) continue;
    const auto width = static_cast<std::uint32_t>(TJSCALED(static_cast<int>(full.width), f));
    const auto height = static_cast<std::uint32_t>(TJSCALED(static_cast<int>(full.height), f));
    // For 1000 × 750 covering 200 × 150, 1/4 gives 250 × 188 and is taken, while 1/8 gives 125 ×
    // 94 and falls short. TJSCALED rounds up, hence 188 from 187.5. The comparison with `best`
    // makes the result independent of the order of the list.
    if (width >= at_least.width && height >= at_least.height &&
        width < static_cast<std::uint32_t>(TJSCALED(static_cast<int>(full.width), best))) {
      best = f;
    }
  }
  return best;
}

std::uint64_t pixels(PictureSize size) { return std::uint64_t{size.width} * size.height; }

}  // namespace

// A picture smaller than the square stays at full size: 100 × 50 for side 200 has to cover 200 ×
// 100, which no reduction does.
PictureSize jpeg_reduced_size(PictureSize full, std::uint32_t side) {
  // A JPEG's sides are 16-bit: TJSCALED's int arithmetic cannot overflow.
  const tjscalingfactor factor = reduction_for(full, side == 0 ? PictureSize{} : fit_enlarging(full, side));
  return {static_cast<std::uint32_t>(TJSCALED(static_cast<int>(full.width), factor)),
          static_cast<std::uint32_t>(TJSCALED(static_cast<int>(full.height), factor))};
}

std::uint64_t jpeg_held_pixels(ByteView bytes, PictureSize full, std::uint32_t side) {
  // A 4000 × 3000 picture for side 200 counts as 500 × 375, or 187,500 pixels, in one scan, and as
  // 12,000,000 otherwise.
  return jpeg_in_one_scan(bytes) ? pixels(jpeg_reduced_size(full, side)) : pixels(full);
}

std::optional<ReducedJpeg> decode_jpeg_reduced(ByteView bytes, std::uint32_t side, std::uint64_t max_pixels) {
  Handle handle(tjInitDecompress());
  if (!handle) return std::nullopt;
  const auto header = read_header(handle.get(), bytes);
  if (!header || jpeg_held_pixels(bytes, header->size, side) > max_pixels) return std::nullopt;
  const bool grey = header->colourspace == TJCS_GRAY;
  if (!grey && header->colourspace != TJCS_YCbCr && header->colourspace != TJCS_RGB) return std::nullopt;

  const PictureSize reduced = jpeg_reduced_size(header->size, side);
  FramePtr frame(av_frame_alloc());
  if (!frame) return std::nullopt;
  frame->format = grey ? AV_PIX_FMT_GRAY8 : AV_PIX_FMT_RGB24;
  frame->width = static_cast<int>(reduced.width);
  frame->height = static_cast<int>(reduced.height);
  // Alignment 0 leaves the row padding to libav, so a row may be longer than its pixels; the
  // decoder is therefore given `linesize[0]` as its pitch.
  if (av_frame_get_buffer(frame.get(), 0) < 0) return std::nullopt;
  // A warning means damaged data the decoder would conceal: such a picture is refused, as
  // libav refuses it. Progressive pictures with absurd scan counts are refused too.
  if (tjDecompress2(handle.get(), bytes.data(), static_cast<unsigned long>(bytes.size()), frame->data[0],
                    frame->width, frame->linesize[0], frame->height, grey ? TJPF_GRAY : TJPF_RGB,
                    TJFLAG_STOPONWARNING | TJFLAG_LIMITSCANS) != 0) {
    return std::nullopt;
  }
  return ReducedJpeg{std::move(frame), header->size};
}

}  // namespace corvetail::app
