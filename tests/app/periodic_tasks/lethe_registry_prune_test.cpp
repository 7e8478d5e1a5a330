// The registry's minute prune on the hand-driven clock: an entry seen 1,800 s ago stays, one
// seen 1,801 s ago goes at the next pass, one dated in the future stays.
#include "app/periodic_tasks/lethe_registry_prune.hpp"

#include <gtest/gtest.h>

#include "p2p/core/counting_waker.hpp"
#include "p2p/core/manual_timer.hpp"

namespace corvetail::app {
namespace {

using namespace std::chrono_literals;

TEST(LetheRegistryPrune, EntriesSeenOverHalfAnHourAgoGoAtTheNextMinute) {
  constexpr std::int64_t kNow = 1'700'000'000;
  const auto fresh = p2p::PeerId::random();
  const auto stale = p2p::PeerId::random();
  const auto ahead = p2p::PeerId::random();
  auto registry = std::make_shared<swarm_task::LetheRegistry>();
  registry->use([&](swarm_task::LetheRegistry& held) {
    held.upsert({.peer_id = fresh, .last_seen = kNow - 1800}, kNow + 500);
    held.upsert({.peer_id = stale, .last_seen = kNow - 1801}, kNow + 500);
    held.upsert({.peer_id = ahead, .last_seen = kNow + 500}, kNow + 500);
  });
  auto timers = std::make_shared<p2p::ManualTimerSource>();
  auto pruning = lethe_registry_prune_task(registry, timers, [] { return kNow; });
  p2p::CountingWaker waker;
  auto cx = waker.context();
  EXPECT_TRUE(pruning.poll(cx).is_pending());
  timers->advance(59s);
  EXPECT_TRUE(pruning.poll(cx).is_pending());
  std::vector<p2p::PeerId> left;
  registry->use([&](swarm_task::LetheRegistry& held) { left = held.peers(); });
  EXPECT_EQ(left.size(), 3u) << "nothing before the first minute";
  timers->advance(1s);
  EXPECT_TRUE(pruning.poll(cx).is_pending());
  registry->use([&](swarm_task::LetheRegistry& held) { left = held.peers(); });
  std::sort(left.begin(), left.end());
  auto expected = std::vector<p2p::PeerId>{fresh, ahead};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(left, expected);
}

}  // namespace
}  // namespace corvetail::app
