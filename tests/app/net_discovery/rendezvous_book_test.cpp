// The rendezvous loop's memory: back-off after unanswered dials, targets that come and go, and
// the records it forgets.
#include <gtest/gtest.h>

#include "app/net_discovery/rendezvous_loop.hpp"
#include "app/state/network/dead_addresses.hpp"

namespace corvetail::app::net_discovery {
namespace {

using namespace std::chrono_literals;

TEST(RendezvousBookTest, BackOffGrowsWithUnansweredDials) {
  const std::pair<std::uint32_t, p2p::Duration> table[] = {{0, 0s},   {1, 60s},   {2, 180s},
                                                          {3, 300s}, {4, 600s},  {5, 1800s}, {40, 1800s}};
  for (const auto& [attempts, pause] : table) EXPECT_EQ(rendezvous_backoff(attempts), pause) << attempts;
  RendezvousBook book;
  const auto peer = p2p::PeerId::random();
  const p2p::Instant start{};
  EXPECT_FALSE(book.in_backoff(peer, start));
  book.record_dial(peer, start);
  EXPECT_TRUE(book.in_backoff(peer, start + 59s));
  EXPECT_FALSE(book.in_backoff(peer, start + 60s));
  book.record_dial(peer, start + 60s);
  EXPECT_TRUE(book.in_backoff(peer, start + 60s + 179s));
}

TEST(RendezvousBookTest, ATargetArrivingAgainKeepsItsBackOffOnlyAfterTwoDials) {
  RendezvousBook book;
  const auto once = p2p::PeerId::random();
  const auto twice = p2p::PeerId::random();
  const p2p::Instant start{};
  EXPECT_TRUE(book.add_target(once));
  EXPECT_FALSE(book.add_target(once));
  book.record_dial(once, start);
  book.record_dial(twice, start);
  book.record_dial(twice, start);
  book.add_target(once);
  book.add_target(twice);
  EXPECT_FALSE(book.in_backoff(once, start + 1s));
  EXPECT_TRUE(book.in_backoff(twice, start + 1s));
}

TEST(RendezvousBookTest, ConnectedAndInfrastructurePeersLeaveTheTargets) {
  RendezvousBook book;
  const auto connected = p2p::PeerId::random();
  const auto nerve = p2p::PeerId::random();
  const auto gone = p2p::PeerId::random();
  for (const auto& peer : {connected, nerve, gone}) book.add_target(peer);
  book.record_dial(connected, p2p::Instant{});
  book.forget_connected({connected});
  EXPECT_FALSE(book.in_backoff(connected, p2p::Instant{}));
  EXPECT_EQ(book.live_targets({connected}, {nerve}), std::vector<p2p::PeerId>{gone});
  EXPECT_EQ(book.live_targets({}, {}), std::vector<p2p::PeerId>{gone});
}

TEST(RendezvousBookTest, RecordsAreForgottenThreeHoursAfterTheLastDial) {
  RendezvousBook book;
  const auto peer = p2p::PeerId::random();
  book.record_dial(peer, p2p::Instant{});
  book.forget_old(p2p::Instant{} + 10799s);
  EXPECT_EQ(book.tracked(), 1u);
  book.forget_old(p2p::Instant{} + 10800s);
  EXPECT_EQ(book.tracked(), 0u);
}

TEST(RendezvousBookTest, DeadAddressTestOfTexts) {
  EXPECT_FALSE(is_dead_addr_text("nonsense"));
  EXPECT_FALSE(is_dead_addr_text("/ip4/1.2.3.4/tcp/1"));
  const auto peer = p2p::PeerId::random();
  const auto text = "/ip4/203.0.113.5/tcp/4001/p2p/" + peer.to_base58();
  EXPECT_FALSE(is_dead_addr_text(text));
  swarm_task::mark_dead_address(*p2p::Multiaddr::parse("/ip4/203.0.113.5/tcp/4001"), peer);
  EXPECT_TRUE(is_dead_addr_text(text));
}

}  // namespace
}  // namespace corvetail::app::net_discovery
