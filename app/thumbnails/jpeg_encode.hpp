#pragma once
// Baseline JPEG of a picture at a quality, with nothing of the source picture's metadata.
#include <cstdint>
#include <string>
#include <tl/expected.hpp>

#include "app/thumbnails/picture.hpp"

namespace corvetail::app {

/// A grey picture gives a one-component JPEG, an RGB one a colour JPEG (4:2:0). The error is
/// the encoder's own text.
tl::expected<Bytes, std::string> encode_jpeg(const Picture& picture, std::uint8_t quality);

}  // namespace corvetail::app
