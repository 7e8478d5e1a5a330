// The source hub over real nodes on loopback: five nodes know each other in the distributed
// hash table, three announce a media object, and a sixth party's hub (on the fifth node) finds
// them through its own searches under the gates.
#include <asio/io_context.hpp>
#include <gtest/gtest.h>

#include <set>

#include "app/downloads/sources/source_search.hpp"
#include "app/network_task/network_task.hpp"
#include "app/swarm_task/swarm_task_context.hpp"
#include "p2p/core/counting_waker.hpp"
#include "p2p/core/manual_timer.hpp"
#include "p2p/core/spawn.hpp"
#include "tests/app/loopback_node_loop.hpp"
#include "tests/app/swarm_task/swarm_task_fixture.hpp"

namespace corvetail::app::downloads {
namespace {

using namespace std::chrono_literals;
using corvetail::testing::LoopbackDialsAllowed;
using corvetail::testing::run_until;

/// A node serving the distributed hash table, with its network task and command queue.
struct DhtNode {
  DhtNode(asio::io_context& io, std::shared_ptr<p2p::TimerSource> timers)
      : store(swarm_task::testing::open_test_store(folder, peer.to_bytes())) {
    auto flags = core::desktop_node_flags();
    flags.public_addressing = true;
    auto built = core::build_swarm_with_profile(keypair, std::string("corvetail-test"), flags, core::SwarmProfile{},
                                                p2p::PnetKey{}, io);
    // Thrown, because a fatal assertion cannot be used in a constructor; the exception leaves
    // make_unique and fails the test.
    if (!built) throw std::runtime_error("main swarm not built: " + built.error().message);
    // The queue has one receiver, which goes to the network task, and two holders of its sender:
    // the test, through commands, and the swarm task's context.
    auto [tx, rx] = p2p::channel<SwarmCommand>(kSwarmCommandCapacity);
    commands.emplace(tx);
    auto context = std::make_shared<swarm_task::SwarmTaskContext>();
    context->store = store;
    context->own_peer_id = peer.to_bytes();
    context->data_folder = folder.path();
    context->commands = tx;
    NetworkTaskStart what;
    // Port 0 lets the system pick a free port, so five nodes fit on one machine; the port chosen
    // is known only once the node listens.
    what.listen_addresses = {"/ip4/127.0.0.1/tcp/0"};
    what.swarm_task = context;
    task.emplace(NetworkTask::start(io, std::move(timers), std::move(*built), std::move(rx), std::move(what)));
  }
  // A refused command fails the test, but the assertion returns from this method alone and the
  // caller goes on.
  void send(SwarmCommand command) { ASSERT_TRUE(commands->try_send(std::move(command))); }
  // Empty until the node listens. The list belongs to the running network task, so it is read
  // under its mutex.
  std::optional<p2p::Multiaddr> tcp_address() const {
    std::lock_guard lock(task->shared().listen_addrs_seen->mutex);
    for (const auto& address : task->shared().listen_addrs_seen->addresses) {
      if (address.to_string().starts_with("/ip4/127.0.0.1/tcp/")) return address;
    }
    return std::nullopt;
  }

  corvetail::testing::TempFolder folder;
  // Declaration order matters: peer is derived from keypair, and the constructor opens store from
  // folder and peer, so those come before it.
  p2p::Keypair keypair = p2p::Keypair::generate_ed25519();
  p2p::PeerId peer = p2p::PeerId::from_public_key(keypair.public_key());
  core::SqliteStorePtr store;
  std::optional<SwarmCommandSender> commands;
  // Declared last and so destroyed first, while the store and the folder it works on still exist.
  std::optional<NetworkTask> task;
};

TEST(SourceHubLoopback, FindsTheThreeNodesThatAnnounceAnObject) {
  LoopbackDialsAllowed loopback_dials;
  asio::io_context io;
  // Never advanced, so time stands still for the nodes; the hub, its cache and its park run on the
  // timers of the io context instead.
  auto node_timers = std::make_shared<p2p::ManualTimerSource>();
  std::vector<std::unique_ptr<DhtNode>> nodes;
  for (int n = 0; n < 5; ++n) nodes.push_back(std::make_unique<DhtNode>(io, node_timers));
  // Every node must be listening before the next step, which dereferences the addresses.
  ASSERT_TRUE(run_until(io, [&] {
    return std::all_of(nodes.begin(), nodes.end(), [](const auto& node) { return node->tcp_address().has_value(); });
  }));
  for (auto& node : nodes) {
    for (auto& other : nodes) {
      // Each node learns the other four, twenty commands in all.
      if (node != other) node->send(SwarmCommand{command::AddPeerAddress{*other->tcp_address(), other->peer}});
    }
  }
  const std::string cid(64, 'c');
  // Nodes 1 to 3 announce, node 0 searches, and node 4 does neither.
  for (int n = 1; n <= 3; ++n) nodes[n]->send(SwarmCommand{command::StartProviding{cid}});

  auto& searcher = *nodes[0];
  auto holders = std::make_shared<MediaHolderCache>(p2p::asio_timer_source(io));
  auto park = std::make_shared<NotFoundPark>(p2p::asio_timer_source(io), std::make_shared<core::DialNotifier>(),
                                             std::make_shared<AvailabilityOutlet>());
  auto hub = SourceHub::create(SourceHubParts{
      p2p::asio_timer_source(io),
      [commands = *searcher.commands](const std::string& id) mutable { return request_dht_providers(commands, id); },
      holders, park, [&io](p2p::BoxFuture<void> task) { p2p::spawn(io, std::move(task)); }});
  hub->set_local_peer(searcher.peer);

  // The announcements spread while the first searches run: search again until all three are in.
  std::set<p2p::PeerId> found;
  SourceSubscription cursor = hub->subscribe(cid);
  ASSERT_TRUE(run_until(
      io, [&] { return found.size() == 3; },
      [&] {
        (void)hub->start_search(cid, false, 0s);
        // The cursor moves along, so each round yields just the new providers.
        for (const auto& peer : hub->sources_since(cid, cursor)) found.insert(peer);
      }));
  EXPECT_EQ(found, (std::set{nodes[1]->peer, nodes[2]->peer, nodes[3]->peer}));
  // A search may still be running and hold a permit, so only the upper bound is certain here; the
  // exact count is checked once the search is over.
  EXPECT_LE(hub->gate(false).free_permits(), kInteractivePermits);

  // Once the search is over, a subscription replays the three, then SearchDone, then closes.
  std::vector<SourceEvent> heard;
  bool closed = false;
  auto replay = hub->subscribe(cid);
  p2p::CountingWaker waker;
  ASSERT_TRUE(run_until(io, [&] {
    auto cx = waker.context();
    // Takes in all that is ready before the io context runs again. An empty event means the
    // subscription has closed, which ends the wait.
    for (;;) {
      auto next = replay.events.poll_recv(cx);
      if (next.is_pending()) return false;
      auto event = next.take();
      if (!event) return closed = true;
      heard.push_back(*event);
    }
  }));
  ASSERT_GE(heard.size(), 4u);
  for (std::size_t i = 0; i < 3; ++i) EXPECT_TRUE(std::holds_alternative<source_event::Found>(heard[i]));
  EXPECT_TRUE(std::holds_alternative<source_event::SearchDone>(heard.back()));
  EXPECT_EQ(hub->gate(false).free_permits(), kInteractivePermits) << "every permit came back";

  for (auto& node : nodes) node->task->stop();
  // Gives the stopped tasks a moment to wind down before the nodes are destroyed; io is declared
  // before them and outlives them.
  io.run_for(10ms);
}

}  // namespace
}  // namespace corvetail::app::downloads
