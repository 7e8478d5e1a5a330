#pragma once
// What a node serving the store protocol checks of an owner operation before acting on it:
// the Ed25519 signature over the operation's request form, and a signing time within ten
// minutes of its own clock. The envelope checks only the credential's shape; without this a
// peer could write or read another owner's inbox, contacts or index by sending any 96 bytes.
#include <cstdint>

#include "core/node/store_wire.hpp"

namespace corvetail::core::store_wire {

inline constexpr std::uint64_t kOwnerClockSkewMax = 600;  // seconds

/// Nothing for operations without credentials or with a valid, timely signature; otherwise
/// why the operation is refused.
Result<void> check_owner_signature(const StoreOp& op, std::uint64_t now_seconds);

}  // namespace corvetail::core::store_wire
