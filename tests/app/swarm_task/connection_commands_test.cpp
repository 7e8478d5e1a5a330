// The dialing and hash-table commands over a recording swarm.
#include <gtest/gtest.h>

#include "app/swarm_task/connection_commands.hpp"
#include "app/swarm_task/dead_addresses.hpp"
#include "app/swarm_task/peer_events.hpp"
#include "core/node/kad_records.hpp"
#include "p2p/core/counting_waker.hpp"
#include "tests/app/swarm_task/fake_swarm_port.hpp"

namespace corvetail::app::swarm_task {
namespace {

using testing::addr;
using testing::FakeSwarmPort;
using testing::new_peer;

// Polls once and does not wait, so it tells whether the answer is there now. Pending and ended
// without a value both give nullopt. The value is moved out, so an answer can be read once.
template <class T>
std::optional<T> answer_of(p2p::OneshotReceiver<T>& receiver) {
  // Polling needs a context; nothing here looks at how often it was woken.
  p2p::CountingWaker waker;
  auto cx = waker.context();
  auto polled = receiver.poll(cx);
  if (polled.is_pending() || !*polled) return std::nullopt;
  return std::move(**polled);
}

class ConnectionCommandsTest : public ::testing::Test {
 protected:
  // Reads the answer right after the handler returns, with no loop in between, so Dial has to be
  // answered inside the call: the dereference relies on it.
  Result<void> dial(const std::string& address) {
    auto [tx, rx] = p2p::oneshot<Result<void>>();
    SwarmCommand command{command::Dial{std::move(tx), addr(address)}};
    EXPECT_TRUE(handle_connection_command(command, swarm, state, p2p::Clock::now()));
    return *answer_of(rx);
  }

  // Records what it is asked to do. A dial_error set on it stays for the dials that follow until
  // it is replaced.
  FakeSwarmPort swarm;
  PeerState state;
};

TEST_F(ConnectionCommandsTest, DialRefusesCooledRoutesOnly) {
  const auto peer = new_peer();
  const auto cooled = "/ip4/203.0.113.91/tcp/4001/p2p/" + peer.to_base58();
  // The mark is kept outside the fixture: neither `swarm` nor `state` is passed here.
  mark_dead_address(addr(cooled), peer);
  EXPECT_EQ(dial(cooled).error().message, kCooledRouteText);
  EXPECT_TRUE(swarm.dials.empty());
  EXPECT_TRUE(dial("/ip4/203.0.113.91/tcp/4001")) << "an address without a peer is never refused";
  ASSERT_EQ(swarm.dials.size(), 1u);
  EXPECT_FALSE(swarm.dials[0].peer_id);

  // The same peer at another address is dialled: the mark holds for a route, not for the peer.
  EXPECT_TRUE(dial("/ip4/203.0.113.92/tcp/4001/p2p/" + peer.to_base58()));
  EXPECT_EQ(swarm.dials[1].peer_id, peer);
  EXPECT_EQ(swarm.dials[1].condition, p2p::PeerCondition::DisconnectedAndNotDialing);
  // Only the address given is tried, with none added by the behaviours.
  EXPECT_FALSE(swarm.dials[1].extend_addresses_through_behaviour);

  // The condition not being met means that a link exists or is being made, which is what the
  // caller wanted, so it is answered as success. Other errors, like NoAddresses below, reach the
  // caller.
  swarm.dial_error = p2p::DialError(p2p::DialError::DialPeerConditionFalse{p2p::PeerCondition::DisconnectedAndNotDialing});
  EXPECT_TRUE(dial("/ip4/203.0.113.92/tcp/4001/p2p/" + peer.to_base58())) << "already connected: skipped, no error";
  swarm.dial_error = p2p::DialError(p2p::DialError::NoAddresses{});
  EXPECT_FALSE(dial("/ip4/203.0.113.92/tcp/4001"));
}

// Providers arrive in several steps for one query id. They are gathered in state.provider_lookups,
// and the caller gets one answer when the query ends.
TEST_F(ConnectionCommandsTest, GroupMembersAreGatheredUntilTheLookupEnds) {
  auto [tx, rx] = p2p::oneshot<std::set<p2p::PeerId>>();
  SwarmCommand find{command::FindGroupMembers{"grupo-1", std::move(tx)}};
  ASSERT_TRUE(handle_connection_command(find, swarm, state, p2p::Clock::now()));
  // The group's name is not looked up itself: the query goes out for the record key made from it.
  ASSERT_EQ(swarm.provider_queries, std::vector<Bytes>{core::group_member_record_key("grupo-1")});
  const auto a = new_peer();
  const auto b = new_peer();
  // The first query of the swarm has id 1 and the second, further down, id 2; progress under
  // another id would not reach the lookup.
  const p2p::kad::QueryId id{1};
  PeerEventScope scope{swarm, state, p2p::Clock::now()};
  namespace kad = p2p::kad;
  handle_kad_query_progress(scope, {id, kad::outcome::GetProviders{kad::FoundProviders{{}, {a}}}, {}, {}});
  handle_kad_query_progress(scope, {id, kad::outcome::GetProviders{kad::FoundProviders{{}, {b}}}, {}, {}});
  // Two peers are already known, but the lookup has not ended. Polling a pending receiver takes
  // nothing from it, so it can be read again below.
  EXPECT_FALSE(answer_of(rx));
  handle_kad_query_progress(scope, {id, kad::outcome::GetProviders{kad::FinishedWithNoAdditionalProvider{}}, {}, {}});
  EXPECT_EQ(answer_of(rx), (std::set{a, b}));
  // The entry goes with the answer, so ended lookups do not pile up.
  EXPECT_TRUE(state.provider_lookups.empty());

  auto [tx2, rx2] = p2p::oneshot<std::set<p2p::PeerId>>();
  SwarmCommand again{command::FindGroupMembers{"grupo-2", std::move(tx2)}};
  handle_connection_command(again, swarm, state, p2p::Clock::now());
  // This peer is found before the timeout and still left out of the answer: what a failed lookup
  // had gathered is dropped.
  handle_kad_query_progress(scope, {kad::QueryId{2}, kad::outcome::GetProviders{kad::FoundProviders{{}, {a}}}, {}, {}});
  handle_kad_query_progress(scope, {kad::QueryId{2}, kad::outcome::GetProviders{kad::GetProvidersTimeout{}}, {}, {}});
  EXPECT_EQ(answer_of(rx2), std::set<p2p::PeerId>{}) << "a failed lookup answers an empty set";
}

TEST_F(ConnectionCommandsTest, MediaSourcePeersLeaveOutRelayServersAndNerves) {
  const auto app_peer = new_peer();
  const auto nerve = new_peer();
  const auto relay = new_peer();
  // All three are connected; only the two sets filled below tell them apart.
  swarm.connected = {app_peer, nerve, relay};
  state.nerve_peers->insert(nerve);
  state.relay_server_peers->insert(relay);
  auto [tx, rx] = p2p::oneshot<std::vector<p2p::PeerId>>();
  SwarmCommand asked{command::GetMediaSourcePeers{std::move(tx)}};
  ASSERT_TRUE(handle_connection_command(asked, swarm, state, p2p::Clock::now()));
  EXPECT_EQ(answer_of(rx), std::vector{app_peer});
  // False means that the command is not one of this handler's; true says only that it was taken.
  SwarmCommand other{command::KeepAlive{}};
  EXPECT_FALSE(handle_connection_command(other, swarm, state, p2p::Clock::now()));
}

}  // namespace
}  // namespace corvetail::app::swarm_task
