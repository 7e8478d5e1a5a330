// The warm-up of the remembered Lethe nodes, on the hand-driven clock: nothing before 2 s, then
// which addresses are added and which dialled, and which nodes count as warmed.
#include "app/periodic_tasks/lethe_warm_up.hpp"

#include <gtest/gtest.h>

#include "p2p/core/counting_waker.hpp"
#include "p2p/core/manual_timer.hpp"

namespace corvetail::app {
namespace {

using namespace std::chrono_literals;

TEST(LetheWarmUp, PublicAddressesAreAddedAndDialledRelayedOnesOnlyAdded) {
  const auto own = p2p::PeerId::random();
  const auto open = p2p::PeerId::random();
  const auto lan = p2p::PeerId::random();
  const auto relayed = p2p::PeerId::random();
  const std::string open_address = "/ip4/203.0.113.5/tcp/4001/p2p/" + open.to_base58();
  const std::string circuit =
      "/ip4/198.51.100.7/tcp/4001/p2p/" + p2p::PeerId::random().to_base58() + "/p2p-circuit/p2p/" + relayed.to_base58();
  auto registry = std::make_shared<swarm_task::LetheRegistry>();
  registry->use([&](swarm_task::LetheRegistry& held) {
    // The node's own entry carries a public address, so nothing but its peer id can be the reason
    // it is neither added nor dialled.
    held.upsert({.peer_id = own, .multiaddrs = {"/ip4/203.0.113.9/tcp/4001/p2p/" + own.to_base58()}}, 0);
    // The unreadable text comes first on purpose of the check: it must not keep the valid address
    // after it from being used.
    held.upsert({.peer_id = open, .multiaddrs = {"not an address", open_address}}, 0);
    // Private and loopback addresses are neither added nor dialled, so this node appears in no
    // expected list.
    held.upsert({.peer_id = lan,
                 .multiaddrs = {"/ip4/10.0.0.4/tcp/4001/p2p/" + lan.to_base58(),
                                "/ip4/192.168.1.2/tcp/4001/p2p/" + lan.to_base58(),
                                "/ip4/127.0.0.1/tcp/4001/p2p/" + lan.to_base58()}},
                0);
    held.upsert({.peer_id = relayed, .multiaddrs = {circuit}}, 0);
  });
  auto timers = std::make_shared<p2p::ManualTimerSource>();
  std::vector<std::pair<std::string, p2p::PeerId>> added;
  std::vector<std::string> dialled;
  // Both callbacks record their call and return a future that is ready at once, so a single poll
  // after the delay runs the warm-up to its end. They capture the two vectors by reference, which
  // is why the vectors are declared before the task.
  auto warming = lethe_warm_up({registry, own, timers,
                                [&](p2p::Multiaddr address, p2p::PeerId peer) -> p2p::BoxFuture<void> {
                                  added.emplace_back(address.to_string(), peer);
                                  return p2p::make_future<void>([](p2p::Context&) -> p2p::Poll<void> { return p2p::ready; });
                                },
                                [&](p2p::Multiaddr address) -> p2p::BoxFuture<void> {
                                  dialled.push_back(address.to_string());
                                  return p2p::make_future<void>([](p2p::Context&) -> p2p::Poll<void> { return p2p::ready; });
                                }});
  p2p::CountingWaker waker;
  auto cx = waker.context();
  // This poll starts the 2 s wait; the advances of 1,999 ms and 1 ms then land on either side of
  // its end.
  EXPECT_TRUE(warming.poll(cx).is_pending());
  timers->advance(1999ms);
  EXPECT_TRUE(warming.poll(cx).is_pending());
  EXPECT_TRUE(added.empty());
  timers->advance(1ms);
  auto warmed = warming.poll(cx);
  ASSERT_TRUE(warmed.is_ready());
  // Two nodes had an address added, but the relayed one was not dialled and so does not count.
  EXPECT_EQ(warmed.take(), 1u) << "only the node with a dialled address";
  EXPECT_EQ(dialled, std::vector<std::string>{open_address});
  // Sorting both sides leaves the order in which nodes are handled out of the comparison.
  std::sort(added.begin(), added.end());
  auto expected = std::vector<std::pair<std::string, p2p::PeerId>>{{open_address, open}, {circuit, relayed}};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(added, expected);
}

}  // namespace
}  // namespace corvetail::app
