/*
 * Turns the verdict on an owner's credential into a reply, or into nothing when the operation may
 * go on.
 */
#include "core/node/store_server_gate.hpp"

namespace corvetail::core::store_wire {

std::optional<Answer> owner_refusal(const StoreOp& op, std::uint64_t now_seconds, std::uint64_t skew_max) {
  Answer unauthorized;
  unauthorized.status = kUnauthorizedStatus;
  switch (judge_owner_signature(op, now_seconds, skew_max)) {
    case OwnerVerdict::Valid: return std::nullopt;
    case OwnerVerdict::StaleTime: unauthorized.error = "stale_timestamp"; break;
    case OwnerVerdict::BadSignature: unauthorized.error = "bad_signature"; break;
  }
  return unauthorized;
}

std::optional<StoreReply> store_request_refusal(const StoreOp& op, std::uint64_t now_seconds) {
  // Must come before the owner check, which finds no credential in an unknown operation and would
  // let it through as valid.
  if (std::holds_alternative<UnknownOp>(op)) return StoreReply(Refused::because(RefuseReason::UnknownOperation));
  if (auto refusal = owner_refusal(op, now_seconds, kOwnerClockSkewMax)) return StoreReply(std::move(*refusal));
  return std::nullopt;
}

}  // namespace corvetail::core::store_wire
