// The node's Kademlia member as start-up builds it: two desktop nodes (Kademlia clients)
// publish and find a group card through a third node that serves the table.
#include <gtest/gtest.h>

#include "core/node/kad_behaviour.hpp"
#include "core/node/kad_records.hpp"
#include "core/node/sealed_group_card.hpp"
#include "examples/local_nodes.hpp"

namespace corvetail::core {
namespace {

using examples::SwarmNode;
namespace kad = p2p::kad;

// 32 hex digits, the length a group id must have for its record key to be accepted.
constexpr std::string_view kGroup = "0123456789abcdef0123456789abcdef";

/// The final progress event of query `id` in the node's events, if it came.
const kad::kad_event::OutboundQueryProgressed* final_step(const SwarmNode& node, kad::QueryId id) {
  // A query may report several times, so the id and the `last` mark are both needed. The pointer
  // leads into the node's own event list, so use it before the node is driven again, as new events
  // may move the list's storage.
  for (const auto& event : node.other_events) {
    const auto* member = std::get_if<NodeBehaviourEvent::Kademlia>(&event.value);
    if (member == nullptr) continue;
    const auto* progressed = std::get_if<kad::kad_event::OutboundQueryProgressed>(&member->event);
    if (progressed && progressed->id == id && progressed->step.last) return progressed;
  }
  return nullptr;
}

// Gathers the hits from each progress event of the query, since records and the end of the query
// can arrive in separate events. The results are copies and stay valid while the node runs on.
std::vector<kad::PeerRecord> found_records(const SwarmNode& node, kad::QueryId id) {
  std::vector<kad::PeerRecord> found;
  for (const auto& event : node.other_events) {
    const auto* member = std::get_if<NodeBehaviourEvent::Kademlia>(&event.value);
    if (member == nullptr) continue;
    const auto* progressed = std::get_if<kad::kad_event::OutboundQueryProgressed>(&member->event);
    if (progressed == nullptr || progressed->id != id) continue;
    const auto* get = std::get_if<kad::outcome::GetRecord>(&progressed->result);
    if (get == nullptr) continue;
    // A get can also report progress without a record; such a result is passed over.
    if (const auto* hit = std::get_if<kad::FoundRecord>(&get->result)) found.push_back(hit->record);
  }
  return found;
}

TEST(KadMember, DesktopNodesPublishAndFindAGroupCardThroughAServingNode) {
  examples::LoopbackDialing loopback;
  // Declared before the nodes, so it is destroyed after the swarms that were built on it.
  asio::io_context io;
  const p2p::PnetKey network_key = examples::example_network_key(0x6b);
  SwarmNode a, b, server;
  for (SwarmNode* node : {&a, &b}) ASSERT_TRUE(node->start(io, network_key));
  // The serving node has its address filters off, which with the profile's switch makes it a server.
  ASSERT_TRUE(server.participant.open());
  // This node is put together by hand, unlike the two above, because its flags differ from the
  // desktop ones.
  NodeFlags serving = desktop_node_flags();
  serving.public_addressing = true;
  auto built = build_swarm_with_profile(server.participant.keypair, std::string(examples::kExampleAgent), serving,
                                        SwarmProfile{}, network_key, io);
  ASSERT_TRUE(built);
  server.swarm = std::move(*built);
  server.id = server.swarm->local_peer_id();
  EXPECT_EQ(server.swarm->behaviour().kademlia().mode(), kad::Mode::Server);
  EXPECT_EQ(a.swarm->behaviour().kademlia().mode(), kad::Mode::Client);

  auto address = examples::listen_on_loopback(io, server);
  ASSERT_TRUE(address);
  // Peers enter the routing table by hand, as the insert policy is manual. The two clients are
  // told of the server and not of each other, so the card has to travel through it.
  for (SwarmNode* node : {&a, &b}) {
    EXPECT_EQ(node->swarm->behaviour().kademlia().add_address(*server.id, *address), kad::RoutingUpdate::Success);
  }

  // The byte runs are filler of fixed lengths; the test is about the encoded card coming back
  // unchanged.
  SealedGroupCard card{std::string(kGroup), 1, Bytes(48, 0x5c), a.id->to_bytes(), Bytes(64, 0x11), 1};
  const Bytes value = encode_sealed_group_card(card);
  const Bytes key = group_record_key(kGroup);
  // A quorum of one suffices, as the server is the one node that serves the table here.
  auto put = a.swarm->behaviour().kademlia().put_record({key, value, std::nullopt, std::nullopt}, kad::Quorum::one());
  ASSERT_TRUE(put);
  // The last step comes for a failed query as well as for a successful one, so reaching it proves
  // nothing until the outcome is examined below.
  ASSERT_TRUE(examples::drive_until(io, {&a, &b, &server}, [&] { return final_step(a, *put) != nullptr; }));
  const auto* stored = std::get_if<kad::outcome::PutRecord>(&final_step(a, *put)->result);
  ASSERT_NE(stored, nullptr);
  ASSERT_TRUE(std::holds_alternative<kad::PutRecordOk>(stored->result))
      << std::get<kad::PutRecordError>(stored->result).debug();

  const kad::QueryId get = b.swarm->behaviour().kademlia().get_record(key);
  ASSERT_TRUE(examples::drive_until(io, {&a, &b, &server}, [&] { return final_step(b, get) != nullptr; }));
  const auto found = found_records(b, get);
  // Finishing the query does not mean that it found anything, hence the count. The peer check then
  // shows that the record was handed over by the server.
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].peer, server.id);
  EXPECT_EQ(found[0].record.value, value);
  EXPECT_TRUE(kad_group_card_filter(found[0].record.key, found[0].record.value));
}

TEST(KadMember, TheNodesSettings) {
  const auto config = kad_config(desktop_node_flags(), SwarmProfile{});
  // In hours, the record lives for 24, is published again every 8 and is replicated every hour.
  // Publishing well inside the lifetime lets a record survive a missed round.
  EXPECT_EQ(config.record_ttl, std::chrono::seconds(86'400));
  EXPECT_EQ(config.record_publication_interval, std::chrono::seconds(28'800));
  EXPECT_EQ(config.record_replication_interval, std::chrono::seconds(3'600));
  EXPECT_EQ(config.provider_publication_interval, std::chrono::seconds(28'800));
  EXPECT_EQ(config.insert_policy, kad::InsertPolicy::Manual);
  ASSERT_TRUE(config.address_filter);
  // With desktop flags a relayed address (p2p-circuit) passes the filter and a plain IP address
  // does not.
  EXPECT_TRUE(config.address_filter(*p2p::Multiaddr::parse(
      "/ip4/1.2.3.4/tcp/1/p2p/12D3KooWF33hmgsEqd7KMxvySFgf2dXVEyi7thkMufSqhvVFAZkX/p2p-circuit")));
  EXPECT_FALSE(config.address_filter(*p2p::Multiaddr::parse("/ip4/1.2.3.4/tcp/1")));

  // Two separate switches are turned here: the profile takes away the periodic jobs, and the
  // public addressing flag takes away the address filter.
  SwarmProfile quiet;
  quiet.kad_periodic_jobs = false;
  NodeFlags open = desktop_node_flags();
  open.public_addressing = true;
  const auto without_jobs = kad_config(open, quiet);
  // The intervals are optionals, so this is false just when all three are empty.
  EXPECT_FALSE(without_jobs.record_replication_interval || without_jobs.record_publication_interval ||
               without_jobs.provider_publication_interval);
  EXPECT_FALSE(without_jobs.address_filter);
  EXPECT_EQ(kad_mode(open, SwarmProfile{}), kad::Mode::Server);
  EXPECT_EQ(kad_mode(desktop_node_flags(), SwarmProfile{}), kad::Mode::Client);

  const auto store = kad_store_config();
  EXPECT_EQ(store.max_records, 65'536u);
  // 65 KiB, that is 65 * 1024 bytes.
  EXPECT_EQ(store.max_value_bytes, 66'560u);
  EXPECT_FALSE(store.provider_filter({{}, p2p::PeerId::random(), std::nullopt, {}}));
}

}  // namespace
}  // namespace corvetail::core
