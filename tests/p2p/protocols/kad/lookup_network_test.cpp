// Lookups over networks of routing tables in one process, each network drawn whole from a seeded
// generator, so every run walks the same ones. The walk stops once the k closest peers it has
// heard of have answered, so it can only find a peer that someone it asked names. Where every
// table holds all the peers its buckets have room for, that is the true k closest; where tables
// are sparse, a peer none of the asked peers knows stays out, and what the walk keeps is that the
// k it found answered and none of them, nor anyone else it asked, names a closer peer left out.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>

#include "p2p/protocols/kad/closest_peers_lookup.hpp"
#include "p2p/protocols/kad/routing_table.hpp"

namespace corvetail::p2p::kad {
namespace {

const Instant kNow = Instant{} + std::chrono::hours(1);
constexpr std::size_t kNodes = 200;
constexpr std::size_t kK = 20;
constexpr int kLookups = 30;

// Answers come back at once, or up to the walk's capacity are awaited together and answered in
// an order the generator draws.
enum class Answers { AtOnce, Shuffled };

struct Walk {
  std::vector<PeerId> found;
  std::vector<PeerId> asked;
  std::map<PeerId, std::vector<PeerId>> answers;
};

struct Network {
  std::vector<TableKey<PeerId>> keys;
  std::map<PeerId, RoutingTable> tables;
  std::mt19937 rng;

  // Each node offers its table every other node with one chance in `one_in`; full buckets keep
  // what they had.
  Network(std::uint32_t seed, unsigned one_in) : rng(seed) {
    for (std::size_t i = 0; i < kNodes; ++i) {
      Bytes id = {0x00, 0x20};  // identity multihash of 32 bytes
      for (int b = 0; b < 32; ++b) id.push_back(static_cast<std::uint8_t>(rng()));
      keys.push_back(kbucket_key_of_peer(*PeerId::from_bytes(id)));
    }
    const Addresses address(*Multiaddr::parse("/ip4/127.0.0.1/tcp/1"));
    for (const auto& key : keys) {
      auto& table = tables.try_emplace(key.source, key, RoutingConfig{}).first->second;
      for (const auto& other : keys) {
        if (rng() % one_in == 0) table.insert(other, address, LinkStatus::Connected, kNow);
      }
    }
  }

  KeyHash draw_target() {
    KeyHash target;
    for (auto& byte : target) byte = static_cast<std::uint8_t>(rng());
    return target;
  }
  const PeerId& draw_asker() { return keys[rng() % keys.size()].source; }

  // As a node answers a request: the k closest it knows, the asker left out.
  std::vector<PeerId> answer(const PeerId& peer, const KeyHash& target, const PeerId& asker) {
    std::vector<PeerId> closer;
    for (auto& key : tables.at(peer).closest_keys(target, kK + 1, kNow)) {
      if (key.source != asker && closer.size() < kK) closer.push_back(key.source);
    }
    return closer;
  }

  Walk lookup(const PeerId& from, const KeyHash& target, Answers answers) {
    ClosestPeersLookup walk({}, target, tables.at(from).closest_keys(target, kK, kNow));
    Walk out;
    std::vector<PeerId> in_flight;
    const auto answer_one = [&](std::size_t at) {
      const PeerId peer = in_flight[at];
      in_flight.erase(in_flight.begin() + static_cast<std::ptrdiff_t>(at));
      auto closer = answer(peer, target, from);
      EXPECT_TRUE(walk.on_success(peer, closer));
      out.answers.emplace(peer, std::move(closer));
    };
    for (;;) {
      const LookupStep step = walk.next(kNow);
      if (step.kind == LookupStep::Kind::Finished) break;
      if (step.kind == LookupStep::Kind::Contact) {
        out.asked.push_back(*step.peer);
        in_flight.push_back(*step.peer);
        if (answers == Answers::AtOnce) answer_one(0);
        continue;
      }
      if (in_flight.empty()) {
        ADD_FAILURE() << "the walk waits with nothing asked";
        break;
      }
      answer_one(rng() % in_flight.size());
    }
    out.found = std::move(walk).into_result();
    return out;
  }

  // Every node but the asker, which is never in its own table, nearest first.
  std::vector<PeerId> brute_force(const PeerId& asker, const KeyHash& target) const {
    auto sorted = keys;
    std::erase_if(sorted, [&](const auto& key) { return key.source == asker; });
    std::sort(sorted.begin(), sorted.end(), [&](const auto& a, const auto& b) {
      return hash_distance(a.hash, target) < hash_distance(b.hash, target);
    });
    std::vector<PeerId> out;
    for (std::size_t i = 0; i < kK; ++i) out.push_back(sorted[i].source);
    return out;
  }

  bool knows(const PeerId& peer, const PeerId& other) {
    return tables.at(peer).entry(kbucket_key_of_peer(other), kNow).kind == EntryKind::Present;
  }
};

std::vector<std::string> texts(const std::vector<PeerId>& peers) {
  std::vector<std::string> out;
  for (const auto& peer : peers) out.push_back(peer.to_base58());
  return out;
}

Distance distance_of(const PeerId& peer, const KeyHash& target) {
  return hash_distance(kbucket_key_of_peer(peer).hash, target);
}

struct Case {
  std::uint32_t seed;
  Answers answers;
};

// The paper's promise, kept where its table rule holds: with every bucket holding all the peers
// of its range or k of them, the walk finds the true k closest, and asks far fewer than everyone.
// Seed 35 is kept for its lookup 13, whose 20th closest peer only one asked peer knows, and that
// peer's own 20 closest include the asker: an answer counting the asker among its k leaves it out.
TEST(KadLookupNetwork, FindsTheTrueClosestPeersWhereEveryTableIsFull) {
  for (const Case& c : {Case{35, Answers::AtOnce}, Case{2, Answers::AtOnce}, Case{3, Answers::Shuffled},
                        Case{4, Answers::Shuffled}}) {
    SCOPED_TRACE(::testing::Message() << "seed " << c.seed);
    Network network(c.seed, 1);
    std::size_t messages = 0;
    for (int i = 0; i < kLookups; ++i) {
      SCOPED_TRACE(::testing::Message() << "lookup " << i);
      const KeyHash target = network.draw_target();
      const PeerId from = network.draw_asker();
      const Walk walk = network.lookup(from, target, c.answers);
      messages += walk.asked.size();
      EXPECT_EQ(texts(walk.found), texts(network.brute_force(from, target)));
    }
    EXPECT_LT(messages, kLookups * kNodes / 4);
  }
}

// Each node knows a random half of the others: the walk's own promise, which holds in any network.
void expect_found_peers_closed(const Case& c) {
  SCOPED_TRACE(::testing::Message() << "seed " << c.seed);
  Network network(c.seed, 2);
  for (int i = 0; i < kLookups; ++i) {
    SCOPED_TRACE(::testing::Message() << "lookup " << i);
    const KeyHash target = network.draw_target();
    const PeerId from = network.draw_asker();
    const Walk walk = network.lookup(from, target, c.answers);
    ASSERT_EQ(walk.found.size(), kK);
    const std::set<PeerId> found(walk.found.begin(), walk.found.end());
    const Distance farthest = distance_of(walk.found.back(), target);
    for (std::size_t n = 0; n < walk.found.size(); ++n) {
      EXPECT_TRUE(walk.answers.contains(walk.found[n])) << walk.found[n].to_base58() << " found without answering";
      if (n > 0) {
        EXPECT_LT(distance_of(walk.found[n - 1], target), distance_of(walk.found[n], target));
      }
    }
    for (const auto& [peer, named] : walk.answers) {
      for (const auto& other : named) {
        EXPECT_TRUE(found.contains(other) || farthest < distance_of(other, target))
            << peer.to_base58() << " named " << other.to_base58() << ", closer, and the walk left it out";
      }
    }
    // A true closest peer left out is one nobody asked knows.
    for (const auto& truly : network.brute_force(from, target)) {
      if (found.contains(truly)) continue;
      for (const auto& asked : walk.asked) {
        EXPECT_FALSE(network.knows(asked, truly))
            << truly.to_base58() << " left out, though " << asked.to_base58() << " knows it";
      }
    }
  }
}

// Seed 4803 is kept for its lookup 6, whose true second closest peer is in the table of none of
// the 20 peers the walk asked: no walk that stops at the k closest it heard of finds it.
TEST(KadLookupNetwork, WhereTablesAreSparseTheFoundPeersAnsweredAndNameNoCloserPeerLeftOut) {
  for (const Case& c : {Case{3, Answers::AtOnce}, Case{4803, Answers::AtOnce}, Case{5, Answers::Shuffled},
                        Case{6, Answers::Shuffled}}) {
    expect_found_peers_closed(c);
  }
}

}  // namespace
}  // namespace corvetail::p2p::kad
