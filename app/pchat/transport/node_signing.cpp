/*
 * Signs one request with the owner's key and returns the result as headers. The method, path and
 * body sent must be those given here, or the signature no longer matches them.
 */
#include "app/pchat/transport/node_signing.hpp"

#include <string>

#include "core/node/store_request_form.hpp"
#include "p2p/util/base64url.hpp"

namespace corvetail::app::pchat {

std::optional<NodeHeaders> sign_node_request(const p2p::Keypair& key, NodeMethod method, std::string_view path,
                                             ByteView body, std::int64_t time) {
  // Must precede the cast below, which would turn -1 into 18446744073709551615.
  if (time < 0) return std::nullopt;
  const auto signed_text =
      core::store_wire::owner_signed_text(node_method_text(method), path, static_cast<std::uint64_t>(time), body);
  auto signature = key.sign(as_bytes(signed_text));
  // Callers cannot tell this from a refused time.
  if (!signature) return std::nullopt;
  const auto public_key = key.public_key().ed25519_bytes();
  return NodeHeaders{{std::string(core::store_wire::kHeaderPk), base64url_encode(public_key)},
                     {std::string(core::store_wire::kHeaderTs), std::to_string(time)},
                     {std::string(core::store_wire::kHeaderSig), base64url_encode(*signature)}};
}

}  // namespace corvetail::app::pchat
