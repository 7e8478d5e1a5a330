#pragma once
// A Lethe node's shard of the content-id space: a width of 0, 4, 8 or 12 bits and prefixes of
// width/4 hex digits. A content id is in a prefix's shard when its first width/4 characters
// equal the prefix, ASCII case ignored; width 0 is the whole space. The node's own prefix is
// the SHA-256 of its peer id's byte form (never of its text), so every node computes the same
// prefix for a peer.
#include <cstdint>
#include <string>
#include <string_view>

#include "p2p/util/bytes.hpp"
#include "p2p/util/result.hpp"

namespace corvetail::core {

/// Accepts 0 (the whole space), 4, 8 and 12 bits. Refuses any other width with "shard_bits must
/// be a multiple of 4 (got {})", or, for a multiple of 4 above 12, "shard_bits must be <= 12
/// (got {})".
Result<void> validate_shard_bits(std::uint8_t bits);

/// The first bits/4 lower-case hex digits of the SHA-256 of `bytes`; empty at width 0.
std::string shard_prefix_of(ByteView bytes, std::uint8_t bits);

/// True at width 0; otherwise when both texts have at least bits/4 bytes and agree on them,
/// ASCII case ignored.
bool shard_prefix_matches(std::string_view a, std::string_view b, std::uint8_t bits);

}  // namespace corvetail::core
