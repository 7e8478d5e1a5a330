/*
 * Defines a closed set of items as plain values that compare member by member. The variants are
 * nested: the control kinds sit in ControlItem, which is itself one alternative of RpcItem, so a
 * visitor needs a second visit to reach a Graft or a Prune. to_rpc then builds the matching wire
 * record.
 */
#pragma once
// What the behaviour hands to a peer's connection handler: one item per frame.
#include <cstdint>
#include <optional>
#include <string_view>
#include <variant>
#include <vector>

#include "p2p/identity/peer_id.hpp"
#include "p2p/protocols/gossipsub/types.hpp"

namespace corvetail::p2p::gossipsub {

/// One peer offered for peer exchange.
struct PeerInfo {
  std::optional<PeerId> peer_id;
  bool operator==(const PeerInfo&) const = default;
};

struct IHave {
  TopicHash topic_hash;
  std::vector<MessageId> message_ids;
  bool operator==(const IHave&) const = default;
};
struct IWant {
  // There is no topic here: the ids alone say which messages are wanted.
  std::vector<MessageId> message_ids;
  bool operator==(const IWant&) const = default;
};
struct Graft {
  TopicHash topic_hash;
  bool operator==(const Graft&) const = default;
};
struct Prune {
  TopicHash topic_hash;
  std::vector<PeerInfo> peers;
  // Absent and zero differ: absent leaves the field out of the record, while zero is written.
  std::optional<std::uint64_t> backoff;  // seconds
  bool operator==(const Prune&) const = default;
};

using ControlItem = std::variant<IHave, IWant, Graft, Prune>;

struct Publish {
  RawMessage message;
  bool operator==(const Publish&) const = default;
};
// Holds the same payload as Publish; only the variant's active alternative keeps the two apart.
struct Forward {
  RawMessage message;
  bool operator==(const Forward&) const = default;
};
struct Subscribe {
  TopicHash topic;
  bool operator==(const Subscribe&) const = default;
};
struct Unsubscribe {
  TopicHash topic;
  bool operator==(const Unsubscribe&) const = default;
};

using RpcItem = std::variant<Publish, Forward, Subscribe, Unsubscribe, ControlItem>;

enum class GossipPeerKind : std::uint8_t { GossipsubV11, GossipsubV10, Floodsub, NotSupported };

constexpr std::string_view to_string(GossipPeerKind kind) {
  switch (kind) {
    case GossipPeerKind::GossipsubV11: return "Gossipsub v1.1";
    case GossipPeerKind::GossipsubV10: return "Gossipsub v1.0";
    case GossipPeerKind::Floodsub: return "Floodsub";
    case GossipPeerKind::NotSupported: return "Not Supported";
  }
  // Reached only by a value outside the enumerators, such as one cast from an integer.
  return "Not Supported";
}

/// The wire record of a frame carrying exactly this one item.
proto::RPC to_rpc(const RpcItem& item);

}  // namespace corvetail::p2p::gossipsub
