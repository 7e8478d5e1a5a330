/*
 * Turns the group id into its topic and hands the envelope to gossipsub, whose message id or error
 * is returned unchanged.
 */
#include "core/messaging/group_publish.hpp"

#include <utility>

#include "core/identity/topics.hpp"
#include "p2p/protocols/gossipsub/behaviour.hpp"

namespace corvetail::core {

tl::expected<p2p::gossipsub::MessageId, p2p::gossipsub::PublishError> publish_to_group(
    p2p::gossipsub::Behaviour& gossip, std::string_view group_id, Bytes envelope) {
  return gossip.publish(p2p::gossipsub::TopicHash{group_topic(group_id)}, std::move(envelope));
}

}  // namespace corvetail::core
