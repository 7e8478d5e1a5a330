#pragma once
// The three headers that make a request the owner's: "X-Pc-Pk" (the signing public key),
// "X-Pc-Ts" (the signing time) and "X-Pc-Sig" (the Ed25519 signature of the request form's
// signed text: "pchat/v1", the method, the path as sent, the time and the body's SHA-256, one
// line each). A node refuses a time far from its clock and one not above the key's last.
#include <cstdint>
#include <optional>
#include <string_view>

#include "app/pchat/transport/node_request.hpp"
#include "p2p/identity/keypair.hpp"

namespace corvetail::app::pchat {

/// The headers in the order "X-Pc-Pk", "X-Pc-Ts", "X-Pc-Sig"; nothing for a time before 1970,
/// which no node's form can carry (a clock set before 1970 signs nothing).
std::optional<NodeHeaders> sign_node_request(const p2p::Keypair& key, NodeMethod method, std::string_view path,
                                             ByteView body, std::int64_t time);

}  // namespace corvetail::app::pchat
