#pragma once
// A gossip layer that publishes to topics someone listens on; refusals can be queued per topic.
// Who listens: the peers of `members` when the topic has any, else one peer of its own for a
// topic of `listeners`. What is published again is told apart from the first publications; a
// repeat of published data is refused when asked to. The mesh of a topic is what the test sets.
#include <algorithm>
#include <deque>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "app/swarm_task/messages/gossip_port.hpp"

namespace corvetail::app::swarm_task::testing {

class FakeGossip final : public GossipPort {
 public:
  using Kind = p2p::gossipsub::PublishError::Kind;

  PublishResult publish(const std::string& topic, Bytes data) override {
    if (auto& queued = refusals[topic]; !queued.empty()) {
      const Kind kind = queued.front();
      queued.pop_front();
      return tl::unexpected(p2p::gossipsub::PublishError{kind, std::nullopt, std::nullopt});
    }
    if (duplicates && std::any_of(published.begin(), published.end(), [&](const auto& sent) {
          return sent.second == std::string(data.begin(), data.end());
        })) {
      return tl::unexpected(p2p::gossipsub::PublishError{Kind::Duplicate, std::nullopt, std::nullopt});
    }
    if (topic_peers(topic).empty()) return no_peers();
    published.emplace_back(topic, std::string(data.begin(), data.end()));
    return p2p::gossipsub::MessageId{Bytes{0xAB, static_cast<std::uint8_t>(published.size())}};
  }
  PublishResult publish_again_to(const std::string& topic, Bytes data, const p2p::PeerId& peer) override {
    const auto peers = topic_peers(topic);
    if (std::find(peers.begin(), peers.end(), peer) == peers.end()) return no_peers();
    published_again.emplace_back(topic, std::string(data.begin(), data.end()));
    again_to.push_back(peer);
    return p2p::gossipsub::MessageId{Bytes{0xAC, static_cast<std::uint8_t>(published_again.size())}};
  }
  bool subscribe(const std::string& topic) override { return subscribed.insert(topic).second; }
  void unsubscribe(const std::string& topic) override { subscribed.erase(topic); }
  std::vector<p2p::PeerId> topic_peers(const std::string& topic) override {
    if (auto found = members.find(topic); found != members.end() && !found->second.empty()) return found->second;
    if (listeners.contains(topic)) return {listener};
    return {};
  }
  std::vector<p2p::PeerId> mesh_peers(const std::string& topic) override {
    auto found = mesh.find(topic);
    return found == mesh.end() ? std::vector<p2p::PeerId>{} : found->second;
  }

  /// Whether data published before is refused as a repeat, as gossip's duplicate cache does.
  bool duplicates = false;
  std::set<std::string> listeners;
  std::set<std::string> subscribed;
  std::map<std::string, std::vector<p2p::PeerId>> members;
  /// The mesh peers of each topic, set by the test.
  std::map<std::string, std::vector<p2p::PeerId>> mesh;
  std::map<std::string, std::deque<Kind>> refusals;
  std::vector<std::pair<std::string, std::string>> published;
  std::vector<std::pair<std::string, std::string>> published_again;
  /// Whom each of `published_again` went to.
  std::vector<p2p::PeerId> again_to;
  /// Who listens on a topic of `listeners` without members.
  const p2p::PeerId listener = p2p::PeerId::random();

 private:
  static PublishResult no_peers() {
    return tl::unexpected(p2p::gossipsub::PublishError{Kind::InsufficientPeers, std::nullopt, std::nullopt});
  }
};

}  // namespace corvetail::app::swarm_task::testing
