#pragma once
// A gossip layer that publishes to topics someone listens on; refusals can be queued per topic.
// What is published again is told apart from the first publications.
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
    if (!listeners.contains(topic)) {
      return tl::unexpected(p2p::gossipsub::PublishError{Kind::InsufficientPeers, std::nullopt, std::nullopt});
    }
    published.emplace_back(topic, std::string(data.begin(), data.end()));
    return p2p::gossipsub::MessageId{Bytes{0xAB, static_cast<std::uint8_t>(published.size())}};
  }
  PublishResult publish_again(const std::string& topic, Bytes data) override {
    if (!listeners.contains(topic)) {
      return tl::unexpected(p2p::gossipsub::PublishError{Kind::InsufficientPeers, std::nullopt, std::nullopt});
    }
    published_again.emplace_back(topic, std::string(data.begin(), data.end()));
    return p2p::gossipsub::MessageId{Bytes{0xAC, static_cast<std::uint8_t>(published_again.size())}};
  }
  bool subscribe(const std::string& topic) override { return subscribed.insert(topic).second; }
  void unsubscribe(const std::string& topic) override { subscribed.erase(topic); }
  std::vector<p2p::PeerId> topic_peers(const std::string& topic) override { return members[topic]; }

  std::set<std::string> listeners;
  std::set<std::string> subscribed;
  std::map<std::string, std::vector<p2p::PeerId>> members;
  std::map<std::string, std::deque<Kind>> refusals;
  std::vector<std::pair<std::string, std::string>> published;
  std::vector<std::pair<std::string, std::string>> published_again;
};

}  // namespace corvetail::app::swarm_task::testing
