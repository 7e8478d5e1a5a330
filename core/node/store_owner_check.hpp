#pragma once
// What a node serving the store protocol checks of an owner operation before acting on it:
// the Ed25519 signature over the operation's request form, and a signing time close enough to
// its own clock (ten minutes for a desktop node). The envelope checks only the credential's
// shape; without this a peer could write or read another owner's inbox, contacts or index by
// sending any 96 bytes.
#include <cstdint>

#include "core/node/store_wire.hpp"

namespace corvetail::core::store_wire {

inline constexpr std::uint64_t kOwnerClockSkewMax = 600;  // seconds

enum class OwnerVerdict { Valid, StaleTime, BadSignature };

/// `Valid` for operations without credentials or with a valid signature signed at most
/// `skew_max` seconds away from `now_seconds`; the time is judged first.
OwnerVerdict judge_owner_signature(const StoreOp& op, std::uint64_t now_seconds, std::uint64_t skew_max);

}  // namespace corvetail::core::store_wire
