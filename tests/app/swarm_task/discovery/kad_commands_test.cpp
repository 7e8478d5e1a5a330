// The hash-table commands over a recording swarm, and the ends of the lookups and
// announcements they start.
#include "app/swarm_task/discovery/kad_commands.hpp"

#include <gtest/gtest.h>

#include "app/swarm_task/connections/peer_events.hpp"
#include "core/node/kad_records.hpp"
#include "p2p/core/counting_waker.hpp"
#include "tests/app/swarm_task/fake_swarm_port.hpp"
#include "tests/p2p/core/log_capture.hpp"

namespace corvetail::app::swarm_task {
namespace {

namespace kad = p2p::kad;
using testing::addr;
using testing::answer_of;
using testing::FakeSwarmPort;
using testing::new_peer;

std::vector<ProviderSearchReport> drain(p2p::Receiver<ProviderSearchReport>& receiver) {
  p2p::CountingWaker waker;
  auto cx = waker.context();
  std::vector<ProviderSearchReport> reports;
  for (;;) {
    auto polled = receiver.poll_recv(cx);
    if (polled.is_pending() || !*polled) return reports;
    reports.push_back(std::move(**polled));
  }
}

kad::kad_event::OutboundQueryProgressed providers_found(std::size_t id, std::set<p2p::PeerId> peers) {
  return {kad::QueryId{id}, kad::outcome::GetProviders{kad::FoundProviders{{}, std::move(peers)}}, {}, {}};
}
kad::kad_event::OutboundQueryProgressed providers_ended(std::size_t id, bool timed_out) {
  kad::outcome::GetProviders ended = timed_out ? kad::outcome::GetProviders{kad::GetProvidersTimeout{}}
                                               : kad::outcome::GetProviders{kad::FinishedWithNoAdditionalProvider{}};
  kad::kad_event::OutboundQueryProgressed event{kad::QueryId{id}, std::move(ended), {}, {}};
  event.stats.requests = 3;
  event.stats.success = 2;
  event.stats.failure = 1;
  return event;
}

class KadCommandsTest : public ::testing::Test {
 protected:
  bool handle(SwarmCommand command) { return handle_kad_command(command, swarm, state, now); }
  void progress(const kad::kad_event::OutboundQueryProgressed& event) {
    handle_kad_query_progress({swarm, state, now}, event);
  }

  FakeSwarmPort swarm;
  PeerState state;
  p2p::Instant now = p2p::Clock::now();
};

TEST_F(KadCommandsTest, StoringAnnouncingAndRefreshingReachTheHashTable) {
  const auto peer = new_peer();
  const std::string long_cid = "bafkreigh2akiscaildcqabsyg3dfr6chu3fgpregiymsck7e7aqa4s52zy";
  EXPECT_TRUE(handle({command::PutRecord{{1, 2}, {3}}}));
  EXPECT_TRUE(handle({command::AddPeerAddress{addr("/ip4/203.0.113.5/tcp/4001"), peer}}));
  EXPECT_TRUE(handle({command::KadBootstrap{}}));
  EXPECT_TRUE(handle({command::StartProviding{long_cid}}));
  EXPECT_TRUE(handle({command::StartProviding{long_cid}}));
  EXPECT_TRUE(handle({command::StartProvidingGroup{"grupo-con-un-id-largo"}}));

  EXPECT_EQ(swarm.records, (std::vector<std::pair<Bytes, Bytes>>{{{1, 2}, {3}}}));
  EXPECT_EQ(swarm.routes[peer], std::set<std::string>{"/ip4/203.0.113.5/tcp/4001"});
  EXPECT_EQ(swarm.bootstraps, 1);
  EXPECT_EQ(swarm.provided, (std::vector<Bytes>{core::media_record_key(long_cid), core::media_record_key(long_cid),
                                                core::group_member_record_key("grupo-con-un-id-largo")}))
      << "the whole id goes into the key, however long";
  SwarmCommand other{command::KeepAlive{}};
  EXPECT_FALSE(handle_kad_command(other, swarm, state, now));
}

TEST_F(KadCommandsTest, ProviderLookupsGatherUntilTheEndAndAFailureAnswersNothing) {
  struct Case {
    const char* name;
    std::function<void(p2p::OneshotSender<std::set<p2p::PeerId>>)> ask;
    Bytes key;
  };
  const Case cases[] = {
      {"group members",
       [&](p2p::OneshotSender<std::set<p2p::PeerId>> tx) {
         command::FindGroupMembers find{"grupo-1", std::move(tx)};
         find_group_members(find, {}, swarm, state);
       },
       core::group_member_record_key("grupo-1")},
      {"media providers",
       [&](p2p::OneshotSender<std::set<p2p::PeerId>> tx) {
         ASSERT_TRUE(handle(SwarmCommand{command::FindMediaProviders{"cid-1", std::move(tx)}}));
       },
       core::media_record_key("cid-1")},
  };
  for (const auto& each : cases) {
    SCOPED_TRACE(each.name);
    const auto a = new_peer();
    const auto b = new_peer();
    state.connected_peers->insert(a);
    state.connected_peers->insert(b);
    auto [tx, rx] = p2p::oneshot<std::set<p2p::PeerId>>();
    each.ask(std::move(tx));
    ASSERT_EQ(swarm.provider_queries.back(), each.key);
    const auto id = swarm.provider_queries.size();
    progress(providers_found(id, {a}));
    progress(providers_found(id, {b}));
    EXPECT_FALSE(answer_of(rx));
    progress(providers_ended(id, false));
    EXPECT_EQ(answer_of(rx), (std::set{a, b}));
    EXPECT_TRUE(state.provider_lookups.empty());

    auto [tx2, rx2] = p2p::oneshot<std::set<p2p::PeerId>>();
    each.ask(std::move(tx2));
    progress(providers_found(swarm.provider_queries.size(), {a}));
    progress(providers_ended(swarm.provider_queries.size(), true));
    EXPECT_EQ(answer_of(rx2), std::set<p2p::PeerId>{}) << "a failed lookup answers an empty set";
  }
}

TEST_F(KadCommandsTest, AGroupsMembersOnItsTopicAreAnsweredWithItsProvidersEvenWhenTheQueryFails) {
  const auto provider = new_peer(), member = new_peer(), relay = new_peer(), nerve = new_peer();
  state.relay_server_peers->insert(relay);
  state.nerve_peers->insert(nerve);
  state.connected_peers->insert(provider);
  for (const bool failed : {false, true}) {
    SCOPED_TRACE(failed ? "failed" : "ended");
    auto [tx, rx] = p2p::oneshot<std::set<p2p::PeerId>>();
    command::FindGroupMembers find{"grupo-1", std::move(tx)};
    find_group_members(find, {member, relay, nerve}, swarm, state);
    const auto id = swarm.provider_queries.size();
    progress(providers_found(id, {provider}));
    progress(providers_ended(id, failed));
    const std::set<p2p::PeerId> expected = failed ? std::set{member} : std::set{provider, member};
    EXPECT_EQ(answer_of(rx), expected) << "relay and Nerve nodes on the topic are no members";
  }
}

// Anyone answering a member lookup can name ids of its own making by the thousand: a provider
// counts as a member only once it reached this node itself. Media lookups keep every provider.
TEST_F(KadCommandsTest, AGroupsProvidersAreAnsweredOnlyWhenConnected) {
  const auto connected = new_peer(), named = new_peer();
  state.connected_peers->insert(connected);
  auto [tx, rx] = p2p::oneshot<std::set<p2p::PeerId>>();
  command::FindGroupMembers find{"grupo-1", std::move(tx)};
  find_group_members(find, {}, swarm, state);
  std::set<p2p::PeerId> made_up;
  for (int i = 0; i < 500; ++i) made_up.insert(new_peer());
  progress(providers_found(swarm.provider_queries.size(), made_up));
  progress(providers_found(swarm.provider_queries.size(), {connected, named}));
  progress(providers_ended(swarm.provider_queries.size(), false));
  EXPECT_EQ(answer_of(rx), std::set{connected});

  auto [media_tx, media_rx] = p2p::oneshot<std::set<p2p::PeerId>>();
  ASSERT_TRUE(handle(SwarmCommand{command::FindMediaProviders{"cid-1", std::move(media_tx)}}));
  progress(providers_found(swarm.provider_queries.size(), {connected, named}));
  progress(providers_ended(swarm.provider_queries.size(), false));
  EXPECT_EQ(answer_of(media_rx), (std::set{connected, named}));
}

TEST_F(KadCommandsTest, ADownloadHearsEachNewProviderOnceThenTheEnd) {
  auto [listener, reports] = p2p::unbounded_channel<ProviderSearchReport>();
  ASSERT_TRUE(handle({command::FindDownloadProviders{"cid-7", 42, listener}}));
  ASSERT_EQ(swarm.provider_queries, std::vector<Bytes>{core::media_record_key("cid-7")});
  const auto a = new_peer();
  const auto b = new_peer();
  now += std::chrono::seconds(2);
  progress(providers_found(1, {a, swarm.local}));
  now += std::chrono::seconds(1);
  progress(providers_found(1, {a, b}));
  progress(providers_ended(1, true));

  const auto heard = drain(reports);
  ASSERT_EQ(heard.size(), 3u) << "the node itself and a repeated provider are not passed on";
  EXPECT_EQ(std::get<ProviderFound>(heard[0]).peer, a);
  EXPECT_EQ(std::get<ProviderFound>(heard[0]).search, 42u);
  EXPECT_EQ(std::get<ProviderFound>(heard[0]).elapsed, std::chrono::seconds(2));
  EXPECT_EQ(std::get<ProviderFound>(heard[1]).peer, b);
  const auto& ended = std::get<ProviderSearchEnded>(heard[2]);
  EXPECT_TRUE(ended.failed);
  EXPECT_EQ(ended.requests, 3u);
  EXPECT_EQ(ended.successes, 2u);
  EXPECT_EQ(ended.failures, 1u);
  EXPECT_EQ(ended.elapsed, std::chrono::seconds(3));
  EXPECT_TRUE(state.download_provider_lookups.empty());
  EXPECT_TRUE(swarm.finished_queries.empty());
}

TEST_F(KadCommandsTest, AnAnnouncementIsLoggedAsProvidingOnlyWhenItReachedAPeer) {
  struct Case {
    const char* name;
    bool timed_out;
    std::uint32_t reached;
    const char* logged;
  };
  const Case cases[] = {
      {"handed to two peers", false, 2, "[DHT] Now providing: media:cid-9"},
      {"handed to nobody", false, 0, "[DHT] StartProviding error: no peer reached"},
      {"timed out", true, 1, "[DHT] StartProviding error: Timeout"},
  };
  for (const auto& each : cases) {
    SCOPED_TRACE(each.name);
    p2p::testing::LogCapture log;
    const auto key = core::media_record_key("cid-9");
    kad::outcome::StartProviding ended = each.timed_out ? kad::outcome::StartProviding{kad::AddProviderTimeout{key}}
                                                        : kad::outcome::StartProviding{kad::AddProviderOk{key}};
    kad::kad_event::OutboundQueryProgressed event{kad::QueryId{1}, std::move(ended), {}, {}};
    event.stats.requests = each.reached;
    event.stats.success = each.reached;
    progress(event);
    EXPECT_EQ(log.lines_with("[DHT] ").size(), 1u);
    EXPECT_EQ(log.lines_with(each.logged).size(), 1u);
  }
}

TEST_F(KadCommandsTest, ADownloadThatStoppedListeningStopsItsLookup) {
  {
    auto [listener, reports] = p2p::unbounded_channel<ProviderSearchReport>();
    ASSERT_TRUE(handle({command::FindDownloadProviders{"cid-8", 1, listener}}));
  }
  progress(providers_found(1, {new_peer()}));
  EXPECT_EQ(swarm.finished_queries, std::vector{kad::QueryId{1}});
  EXPECT_TRUE(state.download_provider_lookups.empty());
}

}  // namespace
}  // namespace corvetail::app::swarm_task
