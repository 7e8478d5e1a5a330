#pragma once
// Publishing a group's envelope: every publication of a group goes on the group's own topic,
// where its members listen and where the receiving side checks it (group_receive.hpp).
#include <string_view>

#include <tl/expected.hpp>

#include "p2p/protocols/gossipsub/authorship.hpp"
#include "p2p/protocols/gossipsub/types.hpp"
#include "p2p/util/bytes.hpp"

namespace corvetail::p2p::gossipsub {
class Behaviour;
}  // namespace corvetail::p2p::gossipsub

namespace corvetail::core {

/// Publishes an encoded envelope on the group's topic; gossipsub's own refusal when it does not
/// take it (for instance no peer to send it to, or the same publication twice).
tl::expected<p2p::gossipsub::MessageId, p2p::gossipsub::PublishError> publish_to_group(
    p2p::gossipsub::Behaviour& gossip, std::string_view group_id, Bytes envelope);

}  // namespace corvetail::core
