#pragma once
// The widths a Lethe node's shard of the content-id space may have: the node's own setting and
// every width another node announces pass the one rule here.
#include <cstdint>

#include "p2p/util/result.hpp"

namespace corvetail::core {

/// Accepts 0 (the whole space), 4, 8 and 12 bits. Refuses any other width with "shard_bits must
/// be a multiple of 4 (got {})", or, for a multiple of 4 above 12, "shard_bits must be <= 12
/// (got {})".
Result<void> validate_shard_bits(std::uint8_t bits);

}  // namespace corvetail::core
