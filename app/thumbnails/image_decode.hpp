#pragma once
// Decoding a still picture (JPEG, PNG, WebP, BMP, or a GIF's first frame) from its bytes, the format
// recognised from the bytes themselves. The picture's orientation tag is not applied: pixels
// keep their stored order. Decoding is refused above `kPictureMaxPixels` pixels or 512 MiB of
// decoded picture, from the picture's header, before its pixels are decoded. A decoded picture holds a place in the
// process-wide picture gate until it is dropped: at most two are held at once.
#include <optional>

#include "app/thumbnails/decode_gate.hpp"
#include "app/thumbnails/libav_frames.hpp"

namespace corvetail::app {

class DecodedImage {
 public:
  /// Nothing for bytes of another format, damaged or truncated bytes, or a picture too large.
  /// `side` is the longest side the caller will scale the picture to (0: any size): a JPEG is
  /// then decoded only as large as that needs.
  static std::optional<DecodedImage> decode(ByteView bytes, std::uint32_t side = 0);
  /// Whether bytes that begin with `head` (16 bytes suffice) are of a format `decode` reads.
  static bool recognises(ByteView head);

  /// The picture's own size, whatever size it was decoded at.
  PictureSize size() const;
  /// Whether the picture holds grey samples only.
  bool grey() const;
  /// The picture at `size` (area averaging), grey or RGB as decoded; alpha is dropped.
  std::optional<Picture> scaled(PictureSize size) const;

 private:
  DecodedImage(FramePtr frame, PictureSize full, DecodeGate::Pass pass)
      : pass_(std::move(pass)), frame_(std::move(frame)), full_(full) {}
  DecodeGate::Pass pass_;  // first, so that it leaves the gate once the frame is freed
  FramePtr frame_;
  PictureSize full_;
};

}  // namespace corvetail::app
