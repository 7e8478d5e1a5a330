// The network task's listeners and dials against real sockets.
#include "app/network_task/network_task.hpp"

#include <asio/io_context.hpp>
#include <gtest/gtest.h>

#include <chrono>
#include <set>

#include "app/state/network/device_certificate_check.hpp"
#include "app/swarm_task/swarm_task_context.hpp"
#include "core/node/device_certificate.hpp"
#include "core/store/store_clock.hpp"
#include "p2p/core/manual_timer.hpp"
#include "p2p/core/spawn.hpp"
#include "tests/app/loopback_node_loop.hpp"

namespace corvetail::app {
namespace {

using namespace std::chrono_literals;
using corvetail::testing::LoopbackDialsAllowed;
using corvetail::testing::run_until;

/// A main swarm on `io` with the node's own profile and a fixed network key.
struct TestNode {
  explicit TestNode(asio::io_context& io, const std::string& agent = "corvetail-test",
                    p2p::Keypair key = p2p::Keypair::generate_ed25519())
      : keypair(std::move(key)) {
    auto built = core::build_swarm_with_profile(keypair, agent, core::desktop_node_flags(), core::SwarmProfile{},
                                                p2p::PnetKey{}, io);
    if (!built) throw std::runtime_error("main swarm not built: " + built.error().message);
    swarm = std::move(*built);
  }
  p2p::Keypair keypair;
  p2p::PeerId peer = p2p::PeerId::from_public_key(keypair.public_key());
  std::unique_ptr<MainSwarm> swarm;
};

/// A second node with its own network loop on `io`, keeping what its handlers keep in `cells`
/// and reading what it knows from `context`: it dials the task's node from outside.
struct DialingNode {
  DialingNode(asio::io_context& io, const std::shared_ptr<p2p::ManualTimerSource>& timers, LoopSwarmCells cells = {},
              std::shared_ptr<swarm_task::SwarmTaskContext> context = nullptr)
      : DialingNode(io, timers, p2p::channel<SwarmCommand>(kSwarmCommandCapacity),
                    p2p::unbounded_channel<NetLoopEvent>(), std::move(cells), std::move(context)) {}
  DialingNode(DialingNode&&) = delete;  // the running loop holds `this`
  bool connected_to(const p2p::PeerId& peer) const { return node.swarm->is_connected(peer); }

  TestNode node;
  p2p::Sender<SwarmCommand> commands;
  p2p::Sender<NetLoopEvent> events;
  std::unique_ptr<NetworkLoop> loop;

 private:
  template <class Commands, class Events>
  DialingNode(asio::io_context& io, const std::shared_ptr<p2p::ManualTimerSource>& timers, Commands commands_pair,
              Events events_pair, LoopSwarmCells cells, std::shared_ptr<swarm_task::SwarmTaskContext> context)
      : node(io),
        commands(std::move(commands_pair.first)),
        events(std::move(events_pair.first)),
        loop(std::make_unique<NetworkLoop>(timers, std::move(commands_pair.second), std::move(events_pair.second),
                                           main_loop_swarm(*node.swarm, timers, std::move(context), std::move(cells)),
                                           NetworkLoopShared{})) {
    p2p::spawn_fn(io, [this](p2p::Context& cx) { return loop->run(cx); });
  }
};

std::vector<p2p::Multiaddr> seen(const NetworkLoopShared& shared) {
  std::lock_guard lock(shared.listen_addrs_seen->mutex);
  return {shared.listen_addrs_seen->addresses.begin(), shared.listen_addrs_seen->addresses.end()};
}

/// Runs `io` until the task listens on loopback TCP; that address.
std::optional<p2p::Multiaddr> loopback_tcp_address(asio::io_context& io, const NetworkTask& task) {
  std::optional<p2p::Multiaddr> found;
  run_until(io, [&] {
    for (const auto& address : seen(task.shared())) {
      if (address.to_string().starts_with("/ip4/127.0.0.1/tcp/")) found = address;
    }
    return found.has_value();
  });
  return found;
}

/// A node whose network task the test starts, on a runtime driven by hand.
struct NetworkTaskTest : ::testing::Test {
  LoopbackDialsAllowed loopback_dials;
  asio::io_context io;
  std::shared_ptr<p2p::ManualTimerSource> timers = std::make_shared<p2p::ManualTimerSource>();
  TestNode listening{io};
  const p2p::PeerId listening_peer = listening.peer;
};

TEST_F(NetworkTaskTest, TheTaskOpensItsListenersAndASavedPeerDialsIt) {
  auto [listening_tx, listening_rx] = p2p::channel<SwarmCommand>(kSwarmCommandCapacity);
  NetworkTaskStart loopback;
  loopback.listen_addresses = {"/ip4/127.0.0.1/tcp/0", "not an address", "/ip4/127.0.0.1/udp/0/quic-v1"};
  auto task = NetworkTask::start(io, timers, std::move(listening.swarm), std::move(listening_rx), loopback);
  // A listener the transports cannot open (QUIC, until the node speaks it) is passed over.
  const auto tcp_address = loopback_tcp_address(io, task);
  ASSERT_TRUE(tcp_address);

  DialingNode dialing(io, timers);
  const std::vector<std::string> saved = {"garbage", tcp_address->to_string() + "/p2p/" + listening_peer.to_base58()};
  dial_saved_peers(*dialing.node.swarm, saved);

  EXPECT_TRUE(run_until(io, [&] { return dialing.connected_to(listening_peer); }));
  task.stop();
  io.run_for(10ms);
}

TEST_F(NetworkTaskTest, CommandsOpenListenersDialAndDisconnectOverRealSockets) {
  auto [listening_tx, listening_rx] = p2p::channel<SwarmCommand>(kSwarmCommandCapacity);
  NetworkTaskStart nothing_yet;
  nothing_yet.listen_addresses = {};
  auto task = NetworkTask::start(io, timers, std::move(listening.swarm), std::move(listening_rx), nothing_yet);
  ASSERT_TRUE(listening_tx.try_send(SwarmCommand{command::ListenOn{*p2p::Multiaddr::parse("/ip4/127.0.0.1/tcp/0")}}));
  const auto tcp_address = loopback_tcp_address(io, task);
  ASSERT_TRUE(tcp_address) << "the listener the command asked for";

  DialingNode dialing(io, timers);
  const auto connected = [&] { return dialing.connected_to(listening_peer); };

  ASSERT_TRUE(dialing.commands.try_send(SwarmCommand{command::DialWithAddresses{listening_peer, {*tcp_address}}}));
  EXPECT_TRUE(run_until(io, connected)) << "dialled at the given address";
  ASSERT_TRUE(dialing.commands.try_send(SwarmCommand{command::DisconnectPeer{listening_peer}}));
  EXPECT_TRUE(run_until(io, [&] { return !connected(); }));

  // By id alone: the address comes from the routing table.
  ASSERT_TRUE(dialing.commands.try_send(SwarmCommand{command::AddPeerAddress{*tcp_address, listening_peer}}));
  ASSERT_TRUE(dialing.commands.try_send(SwarmCommand{command::DialPeerId{listening_peer}}));
  EXPECT_TRUE(run_until(io, connected)) << "dialled by peer id";
  task.stop();
  io.run_for(10ms);
}

// The group sync state hears of the desktop programs connected, from their identify to their
// last connection's close, and counts each for the conversations it holds by what the node knows
// of their people: a program that holds one conversation takes the line that nobody connected
// holds the history off that one alone, and the last holder of a conversation going starts its
// quiet period again whoever stays. A member's program running under a device key counts at its
// identify, through the account its certificate names. A program of another kind holds none of
// them, member or not.
TEST_F(NetworkTaskTest, TheSyncStateCountsTheDesktopProgramsConnectedThatHoldEachConversation) {
  const auto t0 = timers->now();
  auto tracker = std::make_shared<SharedSyncTracker>();
  tracker->update([&](core::GroupSyncTracker& sync) {
    sync.begin_sync("g", 1, false, t0);
    sync.begin_sync("h", 1, false, t0);
  });
  const auto state_after = [&](const std::string& group, p2p::Duration quiet) {
    return tracker->read(group, timers->now() + quiet).state;
  };
  ASSERT_EQ(state_after("g", 15s), "unreachable");
  ASSERT_EQ(state_after("h", 15s), "unreachable");

  const auto member_account = p2p::Keypair::generate_ed25519();
  auto member_device = p2p::Keypair::generate_ed25519();
  const auto certificate = core::sign_device_certificate(member_account, member_device,
                                                         static_cast<std::uint64_t>(core::store_now_seconds()), 1000);
  ASSERT_TRUE(certificate);
  TestNode member(io, core::device_certificate_text("corvetail-desktop/test", *certificate), std::move(member_device));
  TestNode elsewhere(io, "corvetail-desktop/test");
  const auto member_peer = member.peer, elsewhere_peer = elsewhere.peer;
  const auto member_person = p2p::PeerId::from_public_key(member_account.public_key());
  swarm_task::GroupPeopleSources sources;
  sources.list = [] { return std::vector<std::string>{"g", "h"}; };
  sources.read = [&](const std::string& group) {
    swarm_task::GroupRecord record;
    record.people.members = group == "g" ? std::set{member_person, listening_peer} : std::set{elsewhere_peer};
    return std::optional(record);
  };
  auto context = std::make_shared<swarm_task::SwarmTaskContext>();
  context->own_peer_id = p2p::PeerId::random().to_bytes();
  context->device_registry = std::make_shared<swarm_task::SharedDeviceRegistry>();
  context->group_people = std::make_shared<swarm_task::GroupPeopleBook>(std::move(sources));
  context->group_people->load_all(timers->now());

  NetworkTaskStart loopback;
  loopback.listen_addresses = {"/ip4/127.0.0.1/tcp/0"};
  auto [member_tx, member_rx] = p2p::channel<SwarmCommand>(kSwarmCommandCapacity);
  auto member_task = NetworkTask::start(io, timers, std::move(member.swarm), std::move(member_rx), loopback);
  auto [elsewhere_tx, elsewhere_rx] = p2p::channel<SwarmCommand>(kSwarmCommandCapacity);
  auto elsewhere_task = NetworkTask::start(io, timers, std::move(elsewhere.swarm), std::move(elsewhere_rx), loopback);
  auto [other_tx, other_rx] = p2p::channel<SwarmCommand>(kSwarmCommandCapacity);
  auto other_task = NetworkTask::start(io, timers, std::move(listening.swarm), std::move(other_rx), loopback);
  const auto member_address = loopback_tcp_address(io, member_task);
  const auto elsewhere_address = loopback_tcp_address(io, elsewhere_task);
  const auto other_address = loopback_tcp_address(io, other_task);
  ASSERT_TRUE(member_address && elsewhere_address && other_address);

  LoopSwarmCells cells;
  cells.sync_tracker = tracker;
  DialingNode watching(io, timers, cells, context);
  ASSERT_TRUE(watching.commands.try_send(SwarmCommand{command::DialWithAddresses{listening_peer, {*other_address}}}));
  ASSERT_TRUE(run_until(io, [&] { return watching.connected_to(listening_peer); }));
  io.run_for(300ms);
  EXPECT_EQ(state_after("g", 15s), "unreachable") << "a program that is no desktop one gives no history";

  const auto dial = [&](const p2p::PeerId& peer, const p2p::Multiaddr& address) {
    return watching.commands.try_send(SwarmCommand{command::DialWithAddresses{peer, {address}}});
  };
  ASSERT_TRUE(dial(elsewhere_peer, *elsewhere_address));
  EXPECT_TRUE(run_until(io, [&] { return state_after("h", 1h) == "syncing"; })) << "h's member connected";
  EXPECT_EQ(state_after("g", 15s), "unreachable") << "a desktop program in no conversation of g's";

  ASSERT_TRUE(dial(member_peer, *member_address));
  EXPECT_TRUE(run_until(io, [&] { return state_after("g", 1h) == "syncing"; })) << "g's member connected";

  timers->advance(5s);
  ASSERT_TRUE(watching.commands.try_send(SwarmCommand{command::DisconnectPeer{member_peer}}));
  EXPECT_TRUE(run_until(io, [&] { return state_after("g", 15s) == "unreachable"; })) << "its last connection closed";
  EXPECT_EQ(state_after("g", 14s), "syncing") << "the quiet period runs from the moment it went";
  EXPECT_TRUE(watching.connected_to(elsewhere_peer));
  EXPECT_EQ(state_after("h", 1h), "syncing");
  member_task.stop();
  elsewhere_task.stop();
  other_task.stop();
  io.run_for(10ms);
}

}  // namespace
}  // namespace corvetail::app
