#pragma once
// Hexadecimal text of byte strings. Output in either letter case; input is strict:
// an even number of hex digits (either case), nothing else — no prefix, no blanks.
#include <string>
#include <string_view>

#include "p2p/util/bytes.hpp"
#include "p2p/util/result.hpp"

namespace corvetail {

enum class HexCase { Lower, Upper };

std::string hex_encode(ByteView bytes, HexCase letter_case = HexCase::Lower);

inline std::string hex_encode_upper(ByteView bytes) { return hex_encode(bytes, HexCase::Upper); }

/// Fails with "odd hex length" or "invalid hex character".
Result<Bytes> hex_decode(std::string_view text);

}  // namespace corvetail
