/*
 * Decodes, scales and encodes in turn, each step running only when the one before it gave a
 * result.
 */
#include "app/thumbnails/image_thumbnail.hpp"

#include "app/thumbnails/image_decode.hpp"
#include "app/thumbnails/jpeg_encode.hpp"

namespace corvetail::app {

std::optional<Bytes> make_image_thumbnail(ByteView bytes, std::uint32_t side, std::uint8_t quality) {
  auto image = DecodedImage::decode(bytes, side);
  if (!image) return std::nullopt;
  // A 400 × 200 picture at side 200 becomes 200 × 100.
  auto picture = image->scaled(fit_enlarging(image->size(), side));
  if (!picture) return std::nullopt;
  auto jpeg = encode_jpeg(*picture, quality);
  if (!jpeg) return std::nullopt;
  return std::move(*jpeg);
}

}  // namespace corvetail::app
