/*
 * Turns a thumbnail into a sealed piece below the size limit. Input already small enough goes
 * straight to sealing; anything larger passes through `reduced_to_fit` first. The CID is computed
 * from the sealed bytes, so sealing comes before it.
 */
#include "app/thumbnails/sealed_thumbnail.hpp"

#include <algorithm>
#include <array>

#include "app/thumbnails/image_decode.hpp"
#include "app/thumbnails/jpeg_encode.hpp"
#include "core/crypto/media_object.hpp"

namespace corvetail::app {
namespace {

struct ReductionStep {
  std::uint32_t side;  // 0: the picture as it is
  std::uint8_t quality;
};
constexpr std::array<ReductionStep, 3> kReductionSteps{{{0, 60}, {160, 60}, {96, 50}}};

/// The first step's JPEG that fits a piece, or nothing.
std::optional<Bytes> reduced_to_fit(ByteView thumbnail) {
  // Decoded once: each step scales this same image, so losses do not add up from step to step.
  auto image = DecodedImage::decode(thumbnail);
  if (!image) return std::nullopt;
  const PictureSize size = image->size();
  const std::uint32_t longer = std::max(size.width, size.height);
  for (const auto& step : kReductionSteps) {
    // A 120 × 80 picture keeps its size at the 160 step and becomes 96 × 64 at the last.
    const bool reduce = step.side != 0 && step.side < longer;
    auto picture = image->scaled(reduce ? fit_enlarging(size, step.side) : size);
    // A step that fails to scale or encode does not end the search; the next is tried.
    if (!picture) continue;
    auto jpeg = encode_jpeg(*picture, step.quality);
    if (jpeg && jpeg->size() < kThumbPieceLimit) return std::move(*jpeg);
  }
  return std::nullopt;
}

}  // namespace

std::optional<ThumbPiece> seal_thumb_piece(ByteView thumbnail) {
  if (thumbnail.empty()) return std::nullopt;
  Bytes plain;
  if (thumbnail.size() < kThumbPieceLimit) {
    plain.assign(thumbnail.begin(), thumbnail.end());
  } else if (auto reduced = reduced_to_fit(thumbnail)) {
    plain = std::move(*reduced);
  } else {
    return std::nullopt;
  }
  auto sealed = core::encrypt_convergent(plain);
  // Must run before `sealed.sealed` is moved into the piece below.
  std::string cid = core::media_cid(sealed.sealed);
  return ThumbPiece{std::move(plain), std::move(sealed.sealed), std::move(sealed.key_hex), sealed.plain_digest,
                    std::move(cid)};
}

}  // namespace corvetail::app
