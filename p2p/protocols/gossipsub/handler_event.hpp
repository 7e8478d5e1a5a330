#pragma once
// What a connection handler reports to the behaviour: the protocol its
// connection negotiated, or one received RPC, already decoded and validated.
#include <variant>

#include "p2p/protocols/gossipsub/gossip_codec.hpp"
#include "p2p/protocols/gossipsub/rpc_item.hpp"

namespace corvetail::p2p::gossipsub {

namespace handler_event {
struct PeerKind {
  GossipPeerKind kind;
  bool operator==(const PeerKind&) const = default;
};
struct Message {
  ReceivedRpc rpc;
  bool operator==(const Message&) const = default;
};
}  // namespace handler_event

using HandlerEvent = std::variant<handler_event::PeerKind, handler_event::Message>;

}  // namespace corvetail::p2p::gossipsub
