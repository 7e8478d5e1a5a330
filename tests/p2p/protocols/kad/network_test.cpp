// Kademlia nodes in one process bootstrapped from one of them: the routing tables fill, a
// closest-peers lookup finds exactly the k peers a brute-force sort by XOR distance gives,
// records put with a quorum are got from other nodes, and providers added are found.
#include <gtest/gtest.h>

#include <random>

#include "kad_network.hpp"

namespace corvetail::p2p::kad {
namespace {

using testing::KadNetwork;
using testing::KadNode;
using testing::Wire;

Bytes key_of(std::string_view text) { return Bytes(text.begin(), text.end()); }

std::size_t table_size(KadNode& node, Instant now) {
  std::size_t total = 0;
  for (const auto& bucket : node.kad().routing_table().buckets(now)) total += bucket.size;
  return total;
}

/// Looks up `key` from `asker` and checks the answer against every node sorted by distance.
void expect_exact_closest_peers(KadNetwork& network, KadNode& asker, const Bytes& key) {
  const QueryId id = asker.kad().get_closest_peers(key);
  ASSERT_TRUE(network.pump([&] { return asker.last_step(id) != nullptr; })) << "lookup never ended";
  const auto outcomes = asker.outcomes<outcome::GetClosestPeers>(id);
  ASSERT_EQ(outcomes.size(), 1u);
  const auto* ok = std::get_if<GetClosestPeersOk>(&outcomes.front()->result);
  ASSERT_NE(ok, nullptr) << "the lookup timed out";
  std::vector<PeerId> found;
  for (const auto& info : ok->peers) found.push_back(info.peer_id);
  EXPECT_EQ(found, network.brute_force_closest(table_key_of_record(key).hash, asker.id, 20));
}

class KadNetworkTest : public ::testing::Test {
 protected:
  void build(KadNetwork& network, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) network.add();
    network.bootstrap_from_first();
  }
};

TEST_F(KadNetworkTest, FiftyNodesInMemoryFillTablesAndFindExactlyTheClosestPeers) {
  KadNetwork network(Wire::Memory);
  build(network, 50);
  const Instant now = network.clock->now();
  for (auto& node : network.nodes) EXPECT_GE(table_size(*node, now), 20u) << "a routing table stayed small";

  std::mt19937 rng(28);
  for (int i = 0; i < 10; ++i) {
    auto& asker = *network.nodes[rng() % network.nodes.size()];
    expect_exact_closest_peers(network, asker, key_of("random-key-" + std::to_string(rng())));
  }
}

TEST_F(KadNetworkTest, RecordsPutWithAQuorumAreGotFromAnyNode) {
  KadNetwork network(Wire::Memory);
  build(network, 50);
  auto& publisher = *network.nodes[7];
  Record record{key_of("some-record"), key_of("its value"), std::nullopt, std::nullopt};
  auto put = publisher.kad().put_record(record, Quorum::n(5));
  ASSERT_TRUE(put);
  ASSERT_TRUE(network.pump([&] { return publisher.last_step(*put) != nullptr; }));
  const auto puts = publisher.outcomes<outcome::PutRecord>(*put);
  ASSERT_EQ(puts.size(), 1u);
  ASSERT_TRUE(std::holds_alternative<PutRecordOk>(puts.front()->result))
      << std::get<PutRecordError>(puts.front()->result).debug();

  for (std::size_t reader : {0u, 13u, 49u}) {
    auto& node = *network.nodes[reader];
    const QueryId get = node.kad().get_record(record.key);
    ASSERT_TRUE(network.pump([&] { return node.last_step(get) != nullptr; }));
    bool found = false;
    for (const auto* outcome : node.outcomes<outcome::GetRecord>(get)) {
      if (const auto* hit = std::get_if<FoundRecord>(&outcome->result)) {
        found = true;
        EXPECT_EQ(hit->record.record.value, record.value);
        EXPECT_EQ(hit->record.record.publisher, publisher.id);
      }
    }
    EXPECT_TRUE(found) << "node " << reader << " did not find the record";
  }
}

TEST_F(KadNetworkTest, ProvidersAddedAreFound) {
  KadNetwork network(Wire::Memory);
  build(network, 50);
  auto& provider = *network.nodes[3];
  const Bytes key = key_of("media:shared-thing");
  auto started = provider.kad().start_providing(key);
  ASSERT_TRUE(started);
  ASSERT_TRUE(network.pump([&] { return provider.last_step(*started) != nullptr; }));
  ASSERT_EQ(provider.outcomes<outcome::StartProviding>(*started).size(), 1u);

  auto& seeker = *network.nodes[41];
  const QueryId get = seeker.kad().get_providers(key);
  ASSERT_TRUE(network.pump([&] { return seeker.last_step(get) != nullptr; }));
  bool found = false;
  for (const auto* outcome : seeker.outcomes<outcome::GetProviders>(get)) {
    if (const auto* hit = std::get_if<FoundProviders>(&outcome->result)) found |= hit->providers.contains(provider.id);
  }
  EXPECT_TRUE(found);
}

TEST_F(KadNetworkTest, TenNodesOverLoopbackTcpFindExactlyTheClosestPeers) {
  KadNetwork network(Wire::Tcp);
  build(network, 10);
  const Instant now = network.clock->now();
  for (auto& node : network.nodes) EXPECT_EQ(table_size(*node, now), 9u);
  for (int i = 0; i < 3; ++i) {
    expect_exact_closest_peers(network, *network.nodes[static_cast<std::size_t>(i) * 3], key_of("tcp-" + std::to_string(i)));
  }
}

}  // namespace
}  // namespace corvetail::p2p::kad
