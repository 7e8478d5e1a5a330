#include "core/node/store_owner_check.hpp"

#include "core/node/store_request_form.hpp"
#include "p2p/identity/public_key.hpp"

namespace corvetail::core::store_wire {

Result<void> check_owner_signature(const StoreOp& op, std::uint64_t now_seconds) {
  const OwnerAuth* auth = owner_auth(op);
  if (auth == nullptr) return {};
  const std::uint64_t skew = auth->ts > now_seconds ? auth->ts - now_seconds : now_seconds - auth->ts;
  if (skew > kOwnerClockSkewMax) return fail("una hora de firma a más de 10 minutos del reloj del nodo");
  const auto form = store_op_request_form(op);
  const auto key = p2p::ed25519_public_key_from_bytes(auth->pk);
  if (!form || !key) return fail("una firma del dueño que no vale");
  const std::string text = owner_signed_text(form->method, form->path, auth->ts, form->body);
  if (!key->verify(as_bytes(text), auth->sig)) return fail("una firma del dueño que no vale");
  return {};
}

}  // namespace corvetail::core::store_wire
