#pragma once
// URL-safe base64 (RFC 4648 section 5: "-" and "_" in place of "+" and "/").
#include <string>
#include <string_view>

#include "p2p/util/bytes.hpp"
#include "p2p/util/result.hpp"

namespace corvetail {

enum class Base64Padding { None, Padded };

std::string base64url_encode(ByteView bytes, Base64Padding padding = Base64Padding::None);

/// Strict reader of the unpadded form: refuses "=", characters outside the alphabet,
/// a length that leaves a single character over, and non-zero unused trailing bits.
Result<Bytes> base64url_decode(std::string_view text);

}  // namespace corvetail
