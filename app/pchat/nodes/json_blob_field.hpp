#pragma once
// The bytes a delivery node hands out in its JSON answers: the member "blob", URL-safe base64
// without padding.
#include <optional>

#include "p2p/util/bytes.hpp"

namespace corvetail::app::pchat {

/// None when the body is no JSON object, has no text "blob", or the text is no strict
/// unpadded URL-safe base64.
std::optional<Bytes> json_blob_field(ByteView body);

}  // namespace corvetail::app::pchat
