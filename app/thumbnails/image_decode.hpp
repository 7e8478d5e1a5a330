#pragma once
// Decoding a still picture (JPEG, PNG, WebP, BMP, or a GIF's first frame) from its bytes, the format
// recognised from the bytes themselves. The picture's orientation tag is not applied: pixels
// keep their stored order. A decoded picture holds a place in the process-wide picture gate
// until it is dropped: at most two are held at once.
//
// What a decoding holds is bounded, and checked before its pixels are decoded:
// - at most `kPictureMaxPixels` pixels (3 bytes each as 8-bit RGB: 150 MB), read from the
//   picture's header. A JPEG in one scan (a camera's or a phone's) is decoded reduced in its
//   inverse DCT to the size the caller asks for, a row of blocks at a time, so the limit holds
//   for its reduced picture: a 108-megapixel photo asked for at 400 pixels holds 1.7 megapixels.
//   Every other picture, a progressive JPEG included (it keeps the coefficients of its whole
//   picture until its last scan), is held whole and the limit holds for its own size;
// - at most 512 MiB of decoded frame, and no frame libav will not hold
//   (its rows, at 8 bytes a pixel with margins, within 2 GiB: a thin picture may pass that).
#include <optional>
#include <tl/expected.hpp>

#include "app/thumbnails/decode_gate.hpp"
#include "app/thumbnails/libav_frames.hpp"

namespace corvetail::app {

/// Why a picture was not decoded.
struct DecodeRefusal {
  enum class Kind {
    kNotAPicture,    ///< bytes of another format, damaged or truncated
    kTooManyPixels,  ///< more pixels (`size`) than its decoding may hold, told by its header or its frame
    kTooMuchMemory,  ///< under the pixel limit, a frame (`size`) over the bounds on a frame's bytes
  };
  Kind kind = Kind::kNotAPicture;
  PictureSize size;  ///< the picture's, when it is the reason
};

class DecodedImage {
 public:
  /// `side` is the longest side the caller will scale the picture to (0: any size): a JPEG is
  /// then decoded only as large as that needs.
  static tl::expected<DecodedImage, DecodeRefusal> decode(ByteView bytes, std::uint32_t side = 0);
  /// Whether bytes that begin with `head` (16 bytes suffice) are of a format `decode` reads.
  static bool recognises(ByteView head);

  /// The picture's own size, whatever size it was decoded at.
  PictureSize size() const;
  /// Whether the picture holds grey samples only.
  bool grey() const;
  /// The picture at `size` (area averaging), grey or RGB as decoded; alpha is dropped.
  std::optional<Picture> scaled(PictureSize size) const;
  /// The decoded rows themselves, valid while this picture lives, when they are the picture
  /// at its own size in 8-bit grey or RGB (a JPEG decoded whole, an 8-bit PNG without alpha):
  /// the same samples `scaled(size())` copies out. Nothing otherwise.
  std::optional<PictureRows> rows() const;

 private:
  DecodedImage(FramePtr frame, PictureSize full, DecodeGate::Pass pass)
      : pass_(std::move(pass)), frame_(std::move(frame)), full_(full) {}
  DecodeGate::Pass pass_;  // first, so that it leaves the gate once the frame is freed
  FramePtr frame_;
  PictureSize full_;
};

}  // namespace corvetail::app
