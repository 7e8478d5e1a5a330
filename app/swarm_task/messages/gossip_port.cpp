/*
 * Puts the `GossipPort` interface over a gossipsub behaviour by plain delegation: topic strings
 * are wrapped as topic hashes on the way in, and peer collections are copied into vectors on the
 * way out. The adapter keeps nothing but a reference, so each answer reflects what the behaviour
 * holds at that moment. Publish refusals pass through unchanged, and a separate function turns
 * their kind into a word.
 */
#include "app/swarm_task/messages/gossip_port.hpp"

#include "p2p/protocols/gossipsub/behaviour.hpp"

namespace corvetail::app::swarm_task {
namespace {

class BehaviourPort final : public GossipPort {
 public:
  explicit BehaviourPort(p2p::gossipsub::Behaviour& gossip) : gossip_(gossip) {}
  PublishResult publish(const std::string& topic, Bytes data) override {
    return gossip_.publish(p2p::gossipsub::TopicHash{topic}, std::move(data));
  }
  PublishResult publish_again_to(const std::string& topic, Bytes data, const p2p::PeerId& peer) override {
    return gossip_.publish_again_to(p2p::gossipsub::TopicHash{topic}, std::move(data), peer);
  }
  bool subscribe(const std::string& topic) override { return gossip_.subscribe(p2p::gossipsub::TopicHash{topic}); }
  // The behaviour's result is dropped, so a caller cannot learn here whether there was a
  // subscription to end.
  void unsubscribe(const std::string& topic) override { (void)gossip_.unsubscribe(p2p::gossipsub::TopicHash{topic}); }
  std::vector<p2p::PeerId> topic_peers(const std::string& topic) override {
    auto found = gossip_.topic_peers().find(p2p::gossipsub::TopicHash{topic});
    // A topic without an entry gives the same empty list as an entry with no peers.
    if (found == gossip_.topic_peers().end()) return {};
    return {found->second.begin(), found->second.end()};
  }
  std::vector<p2p::PeerId> mesh_peers(const std::string& topic) override {
    auto found = gossip_.mesh().find(p2p::gossipsub::TopicHash{topic});
    if (found == gossip_.mesh().end()) return {};
    return {found->second.begin(), found->second.end()};
  }

 private:
  p2p::gossipsub::Behaviour& gossip_;
};

}  // namespace

std::unique_ptr<GossipPort> gossip_port_of(p2p::gossipsub::Behaviour& gossip) {
  return std::make_unique<BehaviourPort>(gossip);
}

std::string publish_error_name(const p2p::gossipsub::PublishError& error) {
  using Kind = p2p::gossipsub::PublishError::Kind;
  switch (error.kind) {
    case Kind::Duplicate: return "Duplicate";
    case Kind::SigningError: return "SigningError";
    case Kind::InsufficientPeers: return "InsufficientPeers";
    case Kind::MessageTooLarge: return "MessageTooLarge";
    case Kind::TransformFailed: return "TransformFailed";
  }
  // Reached only by a value outside the listed kinds; without a `default`, compilers can warn when
  // a new kind is not handled.
  return "Unknown";
}

}  // namespace corvetail::app::swarm_task
