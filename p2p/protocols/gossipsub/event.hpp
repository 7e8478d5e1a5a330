/*
 * Defines the plain value types that make up the Event variant, each naming the peer concerned and
 * comparable with ==; a receiver picks the alternative by visiting the variant.
 */
#pragma once
// What the behaviour hands to the application.
#include <variant>

#include "p2p/identity/peer_id.hpp"
#include "p2p/protocols/gossipsub/types.hpp"

namespace corvetail::p2p::gossipsub {

namespace event {
struct Message {
  PeerId propagation_source;
  // Carried beside the message so that a receiver need not run the configured id function again.
  MessageId message_id;
  GossipMessage message;
  bool operator==(const Message&) const = default;
};
struct Subscribed {
  PeerId peer_id;
  TopicHash topic;
  bool operator==(const Subscribed&) const = default;
};
struct Unsubscribed {
  PeerId peer_id;
  TopicHash topic;
  bool operator==(const Unsubscribed&) const = default;
};
struct GossipsubNotSupported {
  PeerId peer_id;
  bool operator==(const GossipsubNotSupported&) const = default;
};
}  // namespace event

using Event = std::variant<event::Message, event::Subscribed, event::Unsubscribed, event::GossipsubNotSupported>;

}  // namespace corvetail::p2p::gossipsub
