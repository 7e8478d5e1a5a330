// The Lethe nodes the settings page lists and the attesters of one content id.
#include "app/commands/roles/lethe_status.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/runtime/thread_clock.hpp"

#include "app/commands/roles/lethe_commands.hpp"
#include "tests/app/commands/roles/role_command_fixture.hpp"

namespace corvetail::app {
namespace {

// Checks how known Lethe nodes and attestations become the settings page's JSON, first through the
// plain functions and then through the two commands on a running account. The plain tests pass in
// hand-built peers and a fixed clock, so ages are exact to the second; the command test fills the
// attestation book and the registry before it reads them back. seen_at gives a bare peer with a
// random id, so a test sets just the fields it looks at.
core::LethePeer seen_at(std::uint64_t last_seen) {
  core::LethePeer peer{p2p::PeerId::random(), {}, 0, 0, 0, {}, last_seen, core::LetheReachability::Unknown};
  return peer;
}

TEST(LetheStatus, NodesSeenWithinHalfAnHourAreListedOneDatedAheadToo) {
  constexpr std::uint64_t kNow = 1'000'000;
  // The window includes its edge: 1'000'000 - 1800 = 998'200, the last_seen in the JSON below, is
  // listed, while stale, one second older, is dropped.
  auto open = seen_at(kNow - 1800);
  open.shard_prefixes = {"3f"};
  open.shard_bits = 8;
  open.capacity_gb = 100;
  open.used_gb = 7;
  open.multiaddrs = {"/ip4/10.0.0.2/tcp/4001"};
  open.reachability = core::LetheReachability::Open;
  const auto stale = seen_at(kNow - 1801);
  // Its age would be negative; an unsigned now - last_seen would wrap to a huge number and drop
  // the node.
  const auto ahead = seen_at(kNow + 60);
  // Known only by what they signed of the own pieces: one lately, one too long ago.
  const core::AttestedLethe signer{p2p::PeerId::random(), kNow - 10, {"c1", "c2", "c3"}};
  const core::AttestedLethe old_signer{p2p::PeerId::random(), kNow - 1801, {"c1"}};

  const auto listed = fresh_lethe_peers(KnownLetheNodes{{open, stale, ahead}, {signer, old_signer}}, kNow);
  // Left are open, ahead and signer; the indexes below rely on announced nodes coming before those
  // known by signature alone.
  ASSERT_EQ(listed.size(), 3u);
  EXPECT_EQ(to_json(listed[0]), R"({"peer_id":")" + open.peer_id.to_base58() +
                                    R"(","shard_prefixes":["3f"],"shard_bits":8,"capacity_gb":100,"used_gb":7,)"
                                    R"("last_seen":998200,"reachability":"open","multiaddrs":["/ip4/10.0.0.2/tcp/4001"],)"
                                    R"("attested_pieces":0})");
  EXPECT_EQ(listed[1].peer_id, ahead.peer_id.to_base58());
  EXPECT_EQ(listed[1].reachability, "unknown");
  EXPECT_EQ(listed[1].attested_pieces, 0u) << "an announced node, whatever its shard";
  EXPECT_EQ(listed[2].peer_id, signer.peer_id.to_base58());
  EXPECT_EQ(listed[2].attested_pieces, 3u) << "it holds what it signed for, and nothing more is known";
}

TEST(LetheStatus, AttestersComeNewestFirst) {
  const auto early = p2p::PeerId::random();
  const auto latest = p2p::PeerId::random();
  const auto middle = p2p::PeerId::random();
  // Times 5, 9, 7 are in neither order, so handing the input back as it is or reversed would fail.
  const auto summary = attestation_summary({{early, 5}, {latest, 9}, {middle, 7}});
  EXPECT_EQ(to_json(summary), R"({"count":3,"attesters":[")" + latest.to_base58() + R"(",")" + middle.to_base58() +
                                  R"(",")" + early.to_base58() + R"("],"latest_ts_ns":9})");
  // With no attester the latest time is null, not 0, which would read as a real timestamp.
  EXPECT_EQ(to_json(attestation_summary({})), R"({"count":0,"attesters":[],"latest_ts_ns":null})");
}

class LetheStatusCommandsTest : public testing::RoleCommandTest {};

TEST_F(LetheStatusCommandsTest, TheCommandsReadTheRegistryAndTheAttestationBook) {
  const auto holder = p2p::PeerId::random();
  const auto cid = std::string(64, 'c');
  env.state.lethe.attestation_holders->record(cid, holder, 42);
  EXPECT_EQ(answer_json(get_attestations_for, {{"cid", cid}})["attesters"], nlohmann::json({holder.to_base58()}));
  EXPECT_EQ(answer_json(get_attestations_for, {{"cid", std::string(64, 'C')}})["count"], 0) << "ids compare exactly";

  // The attestation recorded above does not by itself put its holder in this list.
  EXPECT_EQ(answer_json(get_lethe_peers), nlohmann::json::array());
  env.state.discovery.lethe_registry->use([&](swarm_task::LetheRegistry& registry) {
    // The command takes no time argument, so the entry is dated by the real clock, in seconds, to
    // fall within the half hour.
    const auto now = unix_millis_now() / 1000;
    registry.upsert(swarm_task::lethe_entry_from_identify(holder, {"/ip4/10.0.0.3/tcp/4001"}, static_cast<std::int64_t>(now)),
                    now);
  });
  const auto peers = answer_json(get_lethe_peers);
  ASSERT_EQ(peers.size(), 1u);
  EXPECT_EQ(peers[0]["peer_id"], holder.to_base58());
  // The address went in without a peer id and comes out ending in /p2p/ and the holder's id.
  EXPECT_EQ(peers[0]["multiaddrs"], nlohmann::json({"/ip4/10.0.0.3/tcp/4001/p2p/" + holder.to_base58()}));
}

}  // namespace
}  // namespace corvetail::app
