#pragma once
// The node's gossipsub message id: the SHA-256 of the message's data, as 64 lower-case
// hexadecimal characters. Topic, author and sequence number take no part, so the same
// bytes published twice, by anyone, are one message.
#include "p2p/protocols/gossipsub/types.hpp"

namespace corvetail::core {

p2p::gossipsub::MessageId gossip_message_id(const p2p::gossipsub::GossipMessage& message);

}  // namespace corvetail::core
