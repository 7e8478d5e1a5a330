#pragma once
// Base58 with the Bitcoin alphabet; each leading zero byte is written as "1".
#include <optional>
#include <string>
#include <string_view>

#include "p2p/util/bytes.hpp"
#include "p2p/util/result.hpp"

namespace corvetail {

inline constexpr std::string_view kBase58Alphabet = "123456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz";

std::string base58_encode(ByteView bytes);

/// Fails with "provided string contained invalid character 'c' at byte N" or
/// "provided string contained non-ascii character starting at byte N". Quadratic in the
/// length of the text: bound untrusted text before decoding it.
Result<Bytes> base58_decode(std::string_view text);

/// The decoder's error for the first character outside the alphabet, if there is one;
/// linear in the length, for checking a text before deciding whether to decode it.
std::optional<Error> base58_invalid_character(std::string_view text);

}  // namespace corvetail
