/*
 * Rebuilds the text an owner should have signed from the decoded operation itself, so a signature
 * holds only for the method, path, time and body the node is about to act on.
 */
#include "core/node/store_owner_check.hpp"

#include "core/node/store_request_form.hpp"
#include "p2p/identity/public_key.hpp"

namespace corvetail::core::store_wire {

OwnerVerdict judge_owner_signature(const StoreOp& op, std::uint64_t now_seconds, std::uint64_t skew_max) {
  const OwnerAuth* auth = owner_auth(op);
  if (auth == nullptr) return OwnerVerdict::Valid;
  // Takes the smaller time from the larger: a plain unsigned difference would wrap for a signing
  // time ahead of the clock.
  const std::uint64_t skew = auth->ts > now_seconds ? auth->ts - now_seconds : now_seconds - auth->ts;
  if (skew > skew_max) return OwnerVerdict::StaleTime;
  const auto form = store_op_request_form(op);
  const auto key = p2p::ed25519_public_key_from_bytes(auth->pk);
  if (!form || !key) return OwnerVerdict::BadSignature;
  const std::string text = owner_signed_text(form->method, form->path, auth->ts, form->body);
  if (!key->verify(as_bytes(text), auth->sig)) return OwnerVerdict::BadSignature;
  return OwnerVerdict::Valid;
}

}  // namespace corvetail::core::store_wire
