#pragma once
// What a node serving the store protocol answers before any stored item is touched: the
// unknown operation is refused, and an owner operation whose signature does not verify, or
// whose signing time is too far from the node's clock (ten minutes for a desktop node), is
// answered 401 with the word the client reads: "bad_signature" or "stale_timestamp".
// Everything else goes on to be served.
//
//   if (auto refusal = store_request_refusal(op, now_seconds)) return store.send_response(channel, *refusal);
#include <cstdint>
#include <optional>

#include "core/node/store_owner_check.hpp"
#include "core/node/store_wire.hpp"

namespace corvetail::core::store_wire {

inline constexpr std::uint16_t kUnauthorizedStatus = 401;

/// The 401 answer to an owner operation whose signature or time does not hold, if it is one.
std::optional<Answer> owner_refusal(const StoreOp& op, std::uint64_t now_seconds, std::uint64_t skew_max);

std::optional<StoreReply> store_request_refusal(const StoreOp& op, std::uint64_t now_seconds);

}  // namespace corvetail::core::store_wire
