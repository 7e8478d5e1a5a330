#pragma once
// Standard base64 (RFC 4648 section 4: "+" and "/", "=" padding), as the interface exchanges
// file data and inline thumbnails.
#include <string>
#include <string_view>

#include "p2p/util/bytes.hpp"
#include "p2p/util/result.hpp"

namespace corvetail::core {

std::string standard_base64(ByteView bytes);

/// Strict reader: padding required, no characters outside the alphabet (white space included),
/// unused trailing bits zero.
Result<Bytes> standard_base64_decode(std::string_view text);

}  // namespace corvetail::core
