#pragma once
// What a node serving the store protocol answers before any stored item is touched: the
// unknown operation is refused, and an owner operation whose signature does not verify, or
// whose signing time is more than ten minutes from the node's clock, is answered 401 with
// the reason. Everything else goes on to be served.
//
//   if (auto refusal = store_request_refusal(op, now_seconds)) return store.send_response(channel, *refusal);
#include <cstdint>
#include <optional>

#include "core/node/store_wire.hpp"

namespace corvetail::core::store_wire {

inline constexpr std::uint16_t kUnauthorizedStatus = 401;

std::optional<StoreReply> store_request_refusal(const StoreOp& op, std::uint64_t now_seconds);

}  // namespace corvetail::core::store_wire
