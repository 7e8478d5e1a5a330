// The registry's minute prune on the hand-driven clock: an entry seen 1,800 s ago stays, one
// seen 1,801 s ago goes at the next pass, one dated in the future stays; a node out of the
// registry for 600 s loses its census pairs (one that came back keeps them), and the census
// purge itself.
#include "app/periodic_tasks/lethe_registry_prune.hpp"

#include <gtest/gtest.h>

#include "p2p/core/counting_waker.hpp"
#include "p2p/core/manual_timer.hpp"
#include "tests/p2p/core/log_capture.hpp"

namespace corvetail::app {
namespace {

using namespace std::chrono_literals;

// Wall-clock seconds handed to the task through a lambda that returns this same value on every
// call. An entry's age therefore stays fixed while ManualTimerSource moves the minutes, so the 600
// s of absence tested below cannot be measured on this clock.
constexpr std::int64_t kPruneNow = 1'700'000'000;

// Copies the ids out inside use() and sorts the copy outside it. The ids are random, so the tests
// compare sorted lists and do not depend on the registry's own order.
std::vector<p2p::PeerId> sorted_registry_peers(swarm_task::LetheRegistry& registry) {
  std::vector<p2p::PeerId> peers;
  registry.use([&](swarm_task::LetheRegistry& held) { peers = held.peers(); });
  std::sort(peers.begin(), peers.end());
  return peers;
}

TEST(LetheRegistryPrune, EntriesSeenOverHalfAnHourAgoGoAtTheNextMinute) {
  const auto fresh = p2p::PeerId::random();
  const auto stale = p2p::PeerId::random();
  const auto ahead = p2p::PeerId::random();
  auto registry = std::make_shared<swarm_task::LetheRegistry>();
  registry->use([&](swarm_task::LetheRegistry& held) {
    // The time passed to these upserts equals the latest last_seen of the three, so no entry is
    // dated ahead of its own insertion. Only the task, whose clock reads kPruneNow, sees one 500 s
    // in the future.
    held.upsert({.peer_id = fresh, .last_seen = kPruneNow - 1800}, kPruneNow + 500);
    held.upsert({.peer_id = stale, .last_seen = kPruneNow - 1801}, kPruneNow + 500);
    held.upsert({.peer_id = ahead, .last_seen = kPruneNow + 500}, kPruneNow + 500);
  });
  auto timers = std::make_shared<p2p::ManualTimerSource>();
  auto pruning =
      lethe_registry_prune_task(registry, std::make_shared<ConfirmedCopies>(), timers, [] { return kPruneNow; });
  p2p::CountingWaker waker;
  auto cx = waker.context();
  // The first poll starts the task, so its minute is counted from before the clock moves. The test
  // drives the task by hand: each advance is followed by a poll.
  EXPECT_TRUE(pruning.poll(cx).is_pending());
  timers->advance(59s);
  EXPECT_TRUE(pruning.poll(cx).is_pending());
  EXPECT_EQ(sorted_registry_peers(*registry).size(), 3u) << "nothing before the first minute";
  timers->advance(1s);
  EXPECT_TRUE(pruning.poll(cx).is_pending());
  auto expected = std::vector<p2p::PeerId>{fresh, ahead};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(sorted_registry_peers(*registry), expected);
}

TEST(LetheRegistryPrune, ANodeOutOfTheRegistryForTenMinutesLosesItsCensusPairs) {
  const auto leaving = p2p::PeerId::random();
  const auto returning = p2p::PeerId::random();
  const auto staying = p2p::PeerId::random();
  auto registry = std::make_shared<swarm_task::LetheRegistry>();
  registry->use([&](swarm_task::LetheRegistry& held) {
    // Both ages are 1,801 s, one past the limit, so the first pass drops both nodes and their
    // absence starts at the same moment.
    for (const auto& peer : {leaving, returning}) held.upsert({.peer_id = peer, .last_seen = kPruneNow - 1801}, kPruneNow);
    held.upsert({.peer_id = staying, .last_seen = kPruneNow}, kPruneNow);
  });
  auto census = std::make_shared<ConfirmedCopies>();
  for (const auto& peer : {leaving, returning, staying}) {
    census->insert(peer, "cid-1");
    census->insert(peer, "cid-2");
  }
  auto timers = std::make_shared<p2p::ManualTimerSource>();
  auto pruning = lethe_registry_prune_task(registry, census, timers, [] { return kPruneNow; });
  p2p::CountingWaker waker;
  auto cx = waker.context();
  p2p::testing::LogCapture log;
  EXPECT_TRUE(pruning.poll(cx).is_pending());
  timers->advance(60s);  // first pass: both stale nodes leave the registry
  EXPECT_TRUE(pruning.poll(cx).is_pending());
  registry->use([&](swarm_task::LetheRegistry& held) {
    // Coming back with age 0 between the first pass and the second ends this node's absence; only
    // the other dropped node stays out.
    held.upsert({.peer_id = returning, .last_seen = kPruneNow}, kPruneNow);
  });
  // The drop happened at 60 s. Nine more passes bring the clock to 600 s, which is 540 s of
  // absence; the pass after the loop, at 660 s, completes the 600 s and takes 2 of the 6 pairs.
  for (int minute = 2; minute <= 10; ++minute) {
    timers->advance(60s);
    EXPECT_TRUE(pruning.poll(cx).is_pending());
  }
  EXPECT_EQ(census->size(), 6u) << "540 s out of the registry is not yet enough";
  timers->advance(60s);
  EXPECT_TRUE(pruning.poll(cx).is_pending());
  EXPECT_FALSE(census->contains(leaving, "cid-1"));
  EXPECT_FALSE(census->contains(leaving, "cid-2"));
  EXPECT_EQ(census->size(), 4u) << "the node that came back and the one that stayed keep theirs";
  EXPECT_EQ(census->replicas("cid-1"), 2u);
  EXPECT_EQ(log.lines_with("Purga del censo: 1 lethes fuera del registry → 2 confirmaciones retiradas").size(), 1u);
}

TEST(CensusPurge, RemovesThePairsOfTheDepartedAndSaysSoOnlyWhenAnyWent) {
  const auto departed_a = p2p::PeerId::random();
  const auto departed_b = p2p::PeerId::random();
  const auto holder = p2p::PeerId::random();
  const auto other = p2p::PeerId::random();
  struct Case {
    const char* name;
    std::set<p2p::PeerId> departed;
    std::size_t left;
    std::string line;
  };
  // Each case starts from 7 pairs: 5 of holder and 2 of other. Removing holder leaves 7 - 5 = 2.
  // The expected line counts 3 departed nodes, including the two without pairs, but 5 withdrawn
  // confirmations.
  const Case cases[] = {
      {"nobody departed", {}, 7, ""},
      {"departed without pairs", {departed_a, departed_b}, 7, ""},
      {"three departed, one with five pieces", {departed_a, departed_b, holder}, 2,
       "[LETHE-REPL] Purga del censo: 3 lethes fuera del registry → 5 confirmaciones retiradas (se re-verifican si "
       "vuelven)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ConfirmedCopies census;
    for (int i = 0; i < 5; ++i) census.insert(holder, "piece-" + std::to_string(i));
    census.insert(other, "piece-0");
    census.insert(other, "piece-9");
    p2p::testing::LogCapture log;
    purge_census_outside_registry(c.departed, census);
    EXPECT_EQ(census.size(), c.left);
    EXPECT_TRUE(census.contains(other, "piece-0"));
    // Both nodes hold piece-0, so it has 2 replicas until holder goes; left == 2 marks that case.
    EXPECT_EQ(census.replicas("piece-0"), c.left == 2 ? 1u : 2u);
    const auto lines = log.lines_with("Purga del censo");
    if (c.line.empty()) {
      EXPECT_TRUE(lines.empty());
    } else {
      ASSERT_EQ(lines.size(), 1u);
      EXPECT_NE(lines[0].find(c.line), std::string::npos) << lines[0];
    }
  }
}

}  // namespace
}  // namespace corvetail::app
