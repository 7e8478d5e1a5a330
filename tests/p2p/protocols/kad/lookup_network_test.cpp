// Lookups over a network of routing tables in one process, answers given at once: the walk
// must find the same k peers as a brute-force sort of every node by distance.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>

#include "p2p/protocols/kad/closest_peers_lookup.hpp"
#include "p2p/protocols/kad/routing_table.hpp"

namespace corvetail::p2p::kad {
namespace {

const Instant kNow = Instant{} + std::chrono::hours(1);

struct Network {
  std::vector<TableKey<PeerId>> keys;
  std::map<PeerId, RoutingTable> tables;

  explicit Network(std::size_t size, std::mt19937& rng) {
    for (std::size_t i = 0; i < size; ++i) keys.push_back(kbucket_key_of_peer(PeerId::random()));
    const Addresses address(*Multiaddr::parse("/ip4/127.0.0.1/tcp/1"));
    for (const auto& key : keys) {
      auto& table = tables.try_emplace(key.source, key, RoutingConfig{}).first->second;
      // Each node knows a random half of the others; full buckets keep what they had.
      for (const auto& other : keys) {
        if (rng() % 2 == 0) table.insert(other, address, LinkStatus::Connected, kNow);
      }
    }
  }

  std::vector<PeerId> lookup(const PeerId& from, const KeyHash& target, std::size_t& messages) {
    ClosestPeersLookup walk({}, target, tables.at(from).closest_keys(target, 20, kNow));
    for (;;) {
      const LookupStep step = walk.next(kNow);
      if (step.kind == LookupStep::Kind::Finished) break;
      if (step.kind != LookupStep::Kind::Contact) {
        ADD_FAILURE() << "answers are immediate, so only Contact or Finished";
        break;
      }
      ++messages;
      std::vector<PeerId> closer;
      // The asking node leaves itself out of the answers, as a node never queries itself.
      for (auto& key : tables.at(*step.peer).closest_keys(target, 20, kNow)) {
        if (key.source != from) closer.push_back(key.source);
      }
      walk.on_success(*step.peer, closer);
    }
    return std::move(walk).into_result();
  }

  // Every node but the asker, which is never in its own table.
  std::vector<PeerId> brute_force(const PeerId& asker, const KeyHash& target) const {
    auto sorted = keys;
    std::erase_if(sorted, [&](const auto& key) { return key.source == asker; });
    std::sort(sorted.begin(), sorted.end(), [&](const auto& a, const auto& b) {
      return hash_distance(a.hash, target) < hash_distance(b.hash, target);
    });
    std::vector<PeerId> out;
    for (std::size_t i = 0; i < 20; ++i) out.push_back(sorted[i].source);
    return out;
  }
};

TEST(KadLookupNetwork, FindsTheTrueClosestPeers) {
  std::mt19937 rng(3);
  Network network(200, rng);
  std::size_t messages = 0;
  for (int i = 0; i < 30; ++i) {
    KeyHash target;
    for (auto& byte : target) byte = static_cast<std::uint8_t>(rng());
    const PeerId& from = network.keys[rng() % network.keys.size()].source;
    auto found = network.lookup(from, target, messages);
    EXPECT_EQ(found, network.brute_force(from, target));
  }
  EXPECT_LT(messages, 30u * 200u);  // far fewer than asking everyone
}

}  // namespace
}  // namespace corvetail::p2p::kad
