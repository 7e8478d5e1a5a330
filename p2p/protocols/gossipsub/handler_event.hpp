#pragma once
// What a connection handler reports to the behaviour: the protocol its
// connection negotiated, one received RPC (already decoded and validated), or
// that it stopped carrying gossip on its connection for good.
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
/// The handler gave up on its connection after too many stream attempts: nothing
/// handed to it from now on reaches the peer, and nothing more is read. Reported
/// once; the connection itself stays open for the other protocols.
struct GaveUp {
  bool operator==(const GaveUp&) const = default;
};
}  // namespace handler_event

using HandlerEvent = std::variant<handler_event::PeerKind, handler_event::Message, handler_event::GaveUp>;

}  // namespace corvetail::p2p::gossipsub
