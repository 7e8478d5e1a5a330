#pragma once
// An MP4 whose H.264 header declares frames of another size than the ones it carries: a small
// clip's sequence parameter set rewritten in its "avcC" box with new frame dimensions, the
// boxes around it grown to match. A hostile file is made this way in a few kilobytes; ffmpeg
// cannot make one, since it would encode every pixel of the size declared.
//
// The clip must be H.264 Baseline (no chroma format fields before the size) with its "moov"
// after its "mdat" (ffmpeg's default), so that no sample offset moves.
#include <optional>

#include "p2p/util/bytes.hpp"

namespace corvetail::app::testing {

/// The MP4 with frames of `width` × `height` declared (multiples of 16); none when the file is
/// not of the form above.
std::optional<Bytes> with_declared_frame_size(const Bytes& mp4, std::uint32_t width, std::uint32_t height);

}  // namespace corvetail::app::testing
