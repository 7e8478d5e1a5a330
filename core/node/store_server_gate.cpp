#include "core/node/store_server_gate.hpp"

#include "core/node/store_owner_check.hpp"

namespace corvetail::core::store_wire {

std::optional<StoreReply> store_request_refusal(const StoreOp& op, std::uint64_t now_seconds) {
  if (std::holds_alternative<UnknownOp>(op)) return StoreReply(Refused::because(RefuseReason::UnknownOperation));
  auto signature = check_owner_signature(op, now_seconds);
  if (signature) return std::nullopt;
  Answer unauthorized;
  unauthorized.status = kUnauthorizedStatus;
  unauthorized.error = signature.error().message;
  return StoreReply(std::move(unauthorized));
}

}  // namespace corvetail::core::store_wire
