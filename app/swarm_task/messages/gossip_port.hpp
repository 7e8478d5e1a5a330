#pragma once
// The part of the main swarm's gossip that the command handling, the live outbox and the history
// asks of the open group's mesh use. The network task hands the real gossipsub behaviour
// (`gossip_port_of`); tests hand a fake.
#include <memory>
#include <string>
#include <vector>

#include <tl/expected.hpp>

#include "p2p/identity/peer_id.hpp"
#include "p2p/protocols/gossipsub/authorship.hpp"
#include "p2p/protocols/gossipsub/types.hpp"
#include "p2p/util/bytes.hpp"

namespace corvetail::p2p::gossipsub {
class Behaviour;
}  // namespace corvetail::p2p::gossipsub

namespace corvetail::app::swarm_task {

using PublishResult = tl::expected<p2p::gossipsub::MessageId, p2p::gossipsub::PublishError>;

class GossipPort {
 public:
  virtual ~GossipPort() = default;
  virtual PublishResult publish(const std::string& topic, Bytes data) = 0;
  /// Publishes data this node published a moment ago once more, to `peer` alone, when it is
  /// among the topic's peers now.
  virtual PublishResult publish_again_to(const std::string& topic, Bytes data, const p2p::PeerId& peer) = 0;
  /// True when newly subscribed, false when already.
  virtual bool subscribe(const std::string& topic) = 0;
  virtual void unsubscribe(const std::string& topic) = 0;
  /// The peers that announced a subscription to the topic.
  virtual std::vector<p2p::PeerId> topic_peers(const std::string& topic) = 0;
  /// The peers of this node's mesh of the topic: those it takes the topic's messages from in
  /// full, and forwards them to; none when it is not subscribed.
  virtual std::vector<p2p::PeerId> mesh_peers(const std::string& topic) = 0;
};

/// The port over a gossipsub behaviour; `gossip` must outlive it.
std::unique_ptr<GossipPort> gossip_port_of(p2p::gossipsub::Behaviour& gossip);

/// "InsufficientPeers", "Duplicate", ... as gossipsub names its refusals.
std::string publish_error_name(const p2p::gossipsub::PublishError& error);

}  // namespace corvetail::app::swarm_task
