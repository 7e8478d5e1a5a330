#pragma once
// What one store call is made of before it reaches a client swarm: the throw-away identity
// an operation travels under (`StoreRole`), the target node, and why a call produced no reply.
// Operations of different roles reach store nodes from unrelated peer ids, so owner
// operations on an inbox cannot be linked to anonymous posts or to the account's index.
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/node/store_wire.hpp"
#include "p2p/identity/peer_id.hpp"
#include "p2p/multiformats/multiaddr.hpp"
#include "p2p/protocols/request_response/failures.hpp"

namespace corvetail::core {

enum class StoreRole : std::uint8_t { Inbox = 0, Anonymous = 1, Account = 2, Archive = 3 };

std::string_view store_role_name(StoreRole role);
/// The fixed role of each operation; what needs no credentials is Anonymous.
StoreRole store_role_of(const store_wire::StoreOp& op);

/// The target of a call; `addresses` may be empty when a connection is already open.
struct StoreNode {
  p2p::PeerId peer_id;
  std::vector<p2p::Multiaddr> addresses;
};

struct StoreCallError {
  struct NoRoute {
    std::string why;
  };
  struct Timeout {};
  struct ProtocolUnsupported {};
  struct ProtocolFailure {
    std::string why;
  };
  std::variant<NoRoute, Timeout, ProtocolUnsupported, ProtocolFailure> value;

  /// The text callers show and log.
  std::string text() const;
};

StoreCallError outbound_failure_to_error(const p2p::request_response::OutboundFailure& failure);

}  // namespace corvetail::core
