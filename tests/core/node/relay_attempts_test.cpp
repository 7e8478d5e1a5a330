/*
 * Checks how long relay attempts and full marks are remembered, what is dropped when the table
 * grows too big, and how relays are found in addresses and dial errors. The table is handed the
 * time with every call, so the tests step through seconds by adding to a fixed instant and never
 * sleep. Most of them probe both sides of a limit.
 */
#include "core/node/relay_attempts.hpp"

#include <gtest/gtest.h>

namespace corvetail::core {
namespace {

using namespace std::chrono_literals;

class RelayAttempts : public ::testing::Test {
 protected:
  RelayAttemptTable table_;
  // An arbitrary fixed instant, later than the clock's zero, from which the times in the tests are
  // counted.
  RelayInstant t0 = RelayInstant{} + 1000s;
  p2p::PeerId target_ = p2p::PeerId::random();
};

TEST_F(RelayAttempts, FullMarkLastsSixtySeconds) {
  auto relay = p2p::PeerId::random();
  table_.mark_relay_full(relay, t0);
  // The limit itself is already outside: 59.9 seconds after the mark it holds, at exactly 60 it is
  // gone.
  EXPECT_TRUE(table_.relay_marked_full(relay, t0 + 59'900ms));
  EXPECT_FALSE(table_.relay_marked_full(relay, t0 + 60s));
  EXPECT_FALSE(table_.relay_marked_full(p2p::PeerId::random(), t0));
}

TEST_F(RelayAttempts, AttemptsCountForFifteenWholeSeconds) {
  auto r1 = p2p::PeerId::random(), r2 = p2p::PeerId::random(), r3 = p2p::PeerId::random();
  table_.note_attempt(target_, r1, t0);
  table_.note_attempt(target_, r2, t0 + 1s);
  table_.note_attempt(target_, r3, t0 + 2s);
  // The same relay tried for another target must not add to the count for target_.
  table_.note_attempt(p2p::PeerId::random(), r1, t0);
  EXPECT_EQ(table_.recent_attempt_count(target_, t0 + 2s), 3u);
  EXPECT_TRUE(table_.recently_attempted(target_, r1, t0 + 14'900ms));
  EXPECT_FALSE(table_.recently_attempted(target_, r1, t0 + 15s));
  // The attempts are now 15, 14 and 13 seconds old, so only the first has run out.
  EXPECT_EQ(table_.recent_attempt_count(target_, t0 + 15s), 2u);
  // The order of the pair matters: target first, then relay.
  EXPECT_FALSE(table_.recently_attempted(r1, target_, t0));
}

TEST_F(RelayAttempts, CrowdedTableKeepsTheOldestAttempts) {
  std::vector<p2p::PeerId> relays;
  for (std::size_t i = 0; i < RelayAttemptTable::kPruneAbove; ++i) {
    relays.push_back(p2p::PeerId::random());
    // Spaced a millisecond apart so that their ages have a definite order, with relays[0] the
    // oldest.
    table_.note_attempt(target_, relays.back(), t0 + std::chrono::milliseconds(i));
  }
  ASSERT_EQ(table_.size(), RelayAttemptTable::kPruneAbove);
  auto now = t0 + 5s;
  // Going one past the limit triggers the cut. Nothing has expired after 5 seconds, so it goes by
  // age: indices 0 to 409 stay, 410 is the first to go, and the new attempt is the +1.
  table_.note_attempt(target_, p2p::PeerId::random(), now);
  EXPECT_EQ(table_.size(), RelayAttemptTable::kAttemptsKeptWhenCrowded + 1);
  EXPECT_TRUE(table_.recently_attempted(target_, relays[0], now));
  EXPECT_TRUE(table_.recently_attempted(target_, relays[409], now));
  EXPECT_FALSE(table_.recently_attempted(target_, relays[410], now));
}

TEST_F(RelayAttempts, ExpiredEntriesArePrunedFirst) {
  for (std::size_t i = 0; i < RelayAttemptTable::kPruneAbove; ++i) table_.note_attempt(target_, p2p::PeerId::random(), t0);
  // Full marks count towards the size as well. This one exceeds the limit just as all the attempts
  // reach 15 seconds, so only the mark is left.
  table_.mark_relay_full(p2p::PeerId::random(), t0 + 15s);
  EXPECT_EQ(table_.size(), 1u);
}

TEST(RelayOfCircuitAddress, IsTheLastPeerBeforeTheCircuit) {
  auto relay = p2p::PeerId::random(), target = p2p::PeerId::random();
  auto circuit = p2p::Multiaddr::parse("/ip4/1.2.3.4/tcp/1/p2p/" + relay.to_base58() + "/p2p-circuit/p2p/" +
                                       target.to_base58());
  // The address names two peers, and the one after the circuit is the target, not the relay.
  EXPECT_EQ(relay_of_circuit_address(*circuit), relay);
  EXPECT_EQ(relay_of_circuit_address(*p2p::Multiaddr::parse("/ip4/1.2.3.4/tcp/1/p2p-circuit")), std::nullopt);
  EXPECT_EQ(relay_of_circuit_address(*p2p::Multiaddr::parse("/ip4/1.2.3.4/tcp/1/p2p/" + relay.to_base58())),
            std::nullopt);
}

// A refusal given by a relay is found through the real stack (relayed_nodes_test.cpp); here,
// errors that carry none.
TEST(RelayFailuresOf, ListsRelayedAddressesInOrderAndCallsFailuresWithoutARefusalOther) {
  const auto relay = p2p::PeerId::random(), other_relay = p2p::PeerId::random(), target = p2p::PeerId::random();
  auto circuit = [&](const p2p::PeerId& through) {
    return *p2p::Multiaddr::parse("/ip4/1.2.3.4/tcp/1/p2p/" + through.to_base58() + "/p2p-circuit/p2p/" +
                                  target.to_base58());
  };
  // Only the text says so: that is no refusal by the relay.
  const auto said = p2p::TransportError<p2p::IoError>::other(
      p2p::IoError(p2p::IoErrorKind::Other, "Remote reported resource limit exceeded."));
  p2p::DialErrors errors;
  errors.emplace_back(circuit(relay), said);
  errors.emplace_back(*p2p::Multiaddr::parse("/ip4/1.2.3.4/tcp/1"), said);
  errors.emplace_back(*p2p::Multiaddr::parse("/ip4/1.2.3.4/tcp/1/p2p-circuit"), said);
  errors.emplace_back(circuit(other_relay), p2p::TransportError<p2p::IoError>::not_supported(circuit(other_relay)));
  // Four errors give two entries, in dial order: the plain address and the circuit without a
  // relay's id are left out.
  EXPECT_EQ(relay_failures_of(p2p::DialError::Transport{std::move(errors)}),
            (std::vector<RelayFailure>{{relay, RelayFailureKind::Other}, {other_relay, RelayFailureKind::Other}}));
  EXPECT_TRUE(relay_failures_of(p2p::DialError::NoAddresses{}).empty());
}

}  // namespace
}  // namespace corvetail::core
