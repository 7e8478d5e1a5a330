// The not-found park on the hand-driven clock: expiry, network changes, kinds, a peer's first
// connection, and what it tells the availability thread.
#include <gtest/gtest.h>

#include "app/downloads/sources/not_found_park.hpp"
#include "app/downloads/sources/park_lift.hpp"
#include "tests/app/downloads/hub_fixture.hpp"

namespace corvetail::app::downloads {
namespace {

using namespace std::chrono_literals;

// These tests drive the park by hand: the clock moves through timers, network changes come through
// network, and the park's messages to the availability thread are read back. The constructor puts
// a fresh channel's sender in the outlet, so what the park posts there reaches signals. A test
// often calls posted() once just to throw away the messages of its own setup, then acts, then
// calls it again to check what that one act sent.
class NotFoundParkTest : public testing::HubFixture {
 protected:
  NotFoundParkTest() {
    auto [tx, rx] = p2p::unbounded_channel<AvailabilitySignal>();
    outlet->install(tx);
    signals.emplace(std::move(rx));
  }
  /// The messages posted since the last look, by variant index.
  std::vector<std::size_t> posted() {
    std::vector<std::size_t> kinds;
    while (auto signal = signals->try_recv()) kinds.push_back(signal->index());
    return kinds;
  }
  // These follow the order of the alternatives in AvailabilitySignal, since posted() returns
  // index(). Being std::size_t, they let std::vector{kParked} deduce the same type that posted()
  // returns.
  static constexpr std::size_t kParked = 0, kParkLifted = 1, kAllLifted = 2;
  // Optional because the receiver exists only once the constructor body has made the channel.
  std::optional<p2p::Receiver<AvailabilitySignal>> signals;
};

TEST_F(NotFoundParkTest, AParkRunsOutAfterTwelveHundredSecondsWithOneParkLifted) {
  park->park_not_found("a");
  EXPECT_EQ(posted(), std::vector{kParked});
  // One second short of the limit. The further second below lands exactly on 1200 s, which already
  // counts as run out.
  timers->advance(1199s);
  EXPECT_TRUE(park->is_parked_not_found("a"));
  EXPECT_TRUE(park->park_state("a"));
  timers->advance(1s);
  EXPECT_FALSE(park->is_parked_not_found("a"));
  EXPECT_FALSE(park->is_not_found_park("a"));
  EXPECT_FALSE(park->park_state("a"));
  // Repeated on purpose: the four lookups after the expiry must add up to a single kParkLifted.
  EXPECT_FALSE(park->park_state("a"));
  EXPECT_EQ(posted(), std::vector{kParkLifted}) << "the second look sends nothing";
  EXPECT_EQ(park->size(), 0u);
}

TEST_F(NotFoundParkTest, ANetworkChangeEndsTransientParksOnly) {
  park->park_transient("a");
  park->park_not_found("b");
  network->notify_network_change();
  EXPECT_FALSE(park->is_parked_not_found("a"));
  EXPECT_FALSE(park->is_not_found_park("a"));
  EXPECT_FALSE(park->park_state("a"));
  EXPECT_TRUE(park->is_parked_not_found("b"));
  EXPECT_TRUE(park->is_not_found_park("b"));
}

TEST_F(NotFoundParkTest, KindsTable) {
  struct Case {
    const char* what;
    std::function<void(NotFoundPark&)> act;
    bool parked_after;
    bool not_found_kind;
  };
  const std::vector<Case> cases = {
      {"clear_transient leaves a NotFound park", [](auto& p) { p.park_not_found("x"); p.clear_transient_park("x"); }, true, true},
      {"clear_transient removes a Transient park", [](auto& p) { p.park_transient("x"); p.clear_transient_park("x"); }, false, false},
      {"unpark removes a NotFound park", [](auto& p) { p.park_not_found("x"); p.unpark("x"); }, false, false},
      {"unpark removes a Transient park", [](auto& p) { p.park_transient("x"); p.unpark("x"); }, false, false},
      {"NotFound over Transient takes the new kind", [](auto& p) { p.park_transient("x"); p.park_not_found("x"); }, true, true},
  };
  for (const auto& c : cases) {
    // Each row gets its own park, so "x" carries nothing over from the row before. All of them
    // post into the fixture's outlet.
    NotFoundPark fresh(timers, network, outlet);
    c.act(fresh);
    EXPECT_EQ(fresh.is_parked_not_found("x"), c.parked_after) << c.what;
    EXPECT_EQ(fresh.is_not_found_park("x"), c.not_found_kind) << c.what;
  }
  // Drops the messages the rows above posted; otherwise the emptiness check below would see them.
  posted();
  EXPECT_FALSE(park->clear_transient_park("never"));
  park->unpark("never");
  EXPECT_TRUE(posted().empty()) << "removing nothing sends nothing";
}

TEST_F(NotFoundParkTest, ReParkingRestartsTheTwelveHundredSeconds) {
  park->park_transient("x");
  timers->advance(1000s);
  park->park_not_found("x");
  // 2000 s after the first park but only 1000 s after the second, so the park stands only if the
  // count began again.
  timers->advance(1000s);
  EXPECT_TRUE(park->is_not_found_park("x"));
}

TEST_F(NotFoundParkTest, OnlyAPeersFirstCallLiftsEveryPark) {
  // P0 comes while nothing is parked, yet this call must record it; the last check of the test
  // depends on that.
  EXPECT_TRUE(park->lift_parks_on_new_peer("P0").empty()) << "an empty park: nothing, no message";
  EXPECT_TRUE(posted().empty());
  park->park_not_found("a");
  park->park_transient("b");
  posted();
  auto lifted = park->lift_parks_on_new_peer("P1");
  std::sort(lifted.begin(), lifted.end());
  EXPECT_EQ(lifted, (std::vector<std::string>{"a", "b"}));
  // Two parks lifted, one message: lifting everything is announced once, not park by park.
  EXPECT_EQ(posted(), std::vector{kAllLifted});
  // Something must be parked here, or the empty results below would not show that both peers were
  // already known.
  park->park_not_found("c");
  EXPECT_TRUE(park->lift_parks_on_new_peer("P1").empty());
  EXPECT_TRUE(park->lift_parks_on_new_peer("P0").empty()) << "P0 counted as seen even with nothing lifted";
}

// A park waits for the holders named when it was made and whenever it was made again, at most
// eight of them, those named last kept: a holder's lift takes every park that names him, of both
// kinds, each with its ParkLifted, and leaves the others.
TEST_F(NotFoundParkTest, AHoldersLiftTakesOnlyTheParksThatWaitForHim) {
  std::vector<p2p::PeerId> peers;
  for (int n = 0; n < 10; ++n) peers.push_back(p2p::PeerId::random());
  park->park_not_found("a", std::span(peers).first(1));
  park->park_transient("b", std::span(peers).subspan(1, 1));
  // Parking "b" again adds peers[2] without dropping peers[1], so the lift of peers[1] below still
  // takes it.
  park->park_not_found("b", std::span(peers).subspan(2, 1));
  // Nine holders, peers[1] to peers[9], for eight places: peers[1] is kept and peers[9] is not.
  park->park_not_found("c", std::span(peers).subspan(1, 9));
  // Names no holder, so neither holder's lift below may end it.
  park->park_not_found("d");
  posted();
  EXPECT_TRUE(park->lift_parks_of_holder(peers[9]).empty()) << "the ninth named is not kept";
  auto lifted = park->lift_parks_of_holder(peers[1]);
  std::sort(lifted.begin(), lifted.end());
  EXPECT_EQ(lifted, (std::vector<std::string>{"b", "c"})) << "b still waits for him after its park again";
  EXPECT_EQ(posted(), (std::vector{kParkLifted, kParkLifted}));
  EXPECT_EQ(park->lift_parks_of_holder(peers[0]), std::vector<std::string>{"a"});
  EXPECT_TRUE(park->lift_parks_of_holder(peers[0]).empty());
  EXPECT_TRUE(park->is_parked_not_found("d"));
}

TEST_F(NotFoundParkTest, PeersFillNeitherTableWithoutBound) {
  for (std::size_t n = 0; n < kParksMax; ++n) park->park_not_found(cid(static_cast<int>(n)));
  // The parks above share one instant. Moving the clock makes "newest" strictly the latest, so
  // making room by age cannot pick it.
  timers->advance(1s);
  park->park_not_found("newest");
  EXPECT_EQ(park->size(), kParksMax);
  EXPECT_TRUE(park->is_parked_not_found("newest"));
  // One peer more than the table holds, so peer-0 is forgotten when the last arrives. The first
  // call also lifts the parks left from above, which is why "again" is parked afterwards.
  for (std::size_t n = 0; n < kSeenPeersMax + 1; ++n) park->lift_parks_on_new_peer("peer-" + std::to_string(n));
  EXPECT_EQ(park->seen_peers(), kSeenPeersMax);
  park->park_not_found("again");
  EXPECT_EQ(park->lift_parks_on_new_peer("peer-0"), std::vector<std::string>{"again"});
  EXPECT_EQ(park->seen_peers(), kSeenPeersMax) << "the forgotten first peer counted as new again";
}

TEST_F(NotFoundParkTest, APeersFirstConnectionGivesOneNewPeerHintForAParkedObjectOfInterest) {
  hub->set_current(cid(1));
  park->park_not_found(cid(1));
  const auto newcomer = p2p::PeerId::random();
  EXPECT_EQ(lift_parks_for_new_connection(*park, *hub, newcomer), 1u);
  auto hints = take_hints();
  ASSERT_EQ(hints.size(), 1u);
  EXPECT_EQ(hints[0].reason, RequeueHint::Reason::NewPeer);
  EXPECT_EQ(hints[0].peer, newcomer);
  EXPECT_EQ(hints[0].cid, cid(1));
  // Parked again, so the 0 below can only come from the peer being known already.
  park->park_not_found(cid(1));
  EXPECT_EQ(lift_parks_for_new_connection(*park, *hub, newcomer), 0u);
  EXPECT_TRUE(take_hints().empty()) << "its second connection lifts nothing";
}

}  // namespace
}  // namespace corvetail::app::downloads
