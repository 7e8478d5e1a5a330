#pragma once
// The JPEG thumbnail of a still picture, fitted into a square. Every picture thumbnail of the
// node (the server's small and large ones, the send path's piece and inline thumbnail, album
// previews) is made here. Blocking CPU work, for the blocking-work pool.
//
//   auto jpeg = make_image_thumbnail(bytes, 200, 75);   // nothing: not a picture we read
#include <cstdint>
#include <optional>

#include "p2p/util/bytes.hpp"

namespace corvetail::app {

/// The picture's longer side becomes `side` (smaller pictures are enlarged), proportions kept;
/// a grey picture gives a grey JPEG, alpha is dropped. Nothing, without a log line, when the
/// bytes are not a picture we can decode or the encoder fails.
std::optional<Bytes> make_image_thumbnail(ByteView bytes, std::uint32_t side, std::uint8_t quality);

}  // namespace corvetail::app
