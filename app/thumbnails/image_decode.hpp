#pragma once
// Decoding a still picture (JPEG, PNG, WebP, or a GIF's first frame) from its bytes, the format
// recognised from the bytes themselves. The picture's orientation tag is not applied: pixels
// keep their stored order. Decoding is refused above 512 MiB of decoded picture.
#include <memory>
#include <optional>

#include "app/thumbnails/picture.hpp"

struct AVFrame;

namespace corvetail::app {

class DecodedImage {
 public:
  /// Nothing for bytes of another format, damaged or truncated bytes, or a picture too large.
  static std::optional<DecodedImage> decode(ByteView bytes);

  PictureSize size() const;
  /// Whether the picture holds grey samples only.
  bool grey() const;
  /// The picture at `size` (area averaging), grey or RGB as decoded; alpha is dropped.
  std::optional<Picture> scaled(PictureSize size) const;

 private:
  struct FrameDeleter {
    void operator()(AVFrame* frame) const;
  };
  explicit DecodedImage(std::unique_ptr<AVFrame, FrameDeleter> frame) : frame_(std::move(frame)) {}
  std::unique_ptr<AVFrame, FrameDeleter> frame_;
};

}  // namespace corvetail::app
