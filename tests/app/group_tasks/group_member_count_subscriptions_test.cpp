// The peers heard subscribing to group topics as the member count takes them: whatever waits is
// drained by a single job, a pair that comes while the job runs is taken by that same job, a new
// job starts only after the last one ended, and the waiting queue stays within its bound. The
// blocking pool is played by hand: a spawned job runs when the test says.
#include "app/group_tasks/group_member_count_subscriptions.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace corvetail::app {
namespace {

class SubscribedMemberJobsTest : public ::testing::Test {
 protected:
  std::shared_ptr<SubscribedMemberJobs> jobs(std::size_t waiting = SubscribedMemberJobs::kWaiting) {
    return SubscribedMemberJobs::create(
        [this](std::function<void()> job) { spawned.push_back(std::move(job)); },
        [this](const std::string& group, const p2p::PeerId& peer) {
          taken.emplace_back(group, peer);
          if (during_take) std::exchange(during_take, {})();
        },
        waiting);
  }
  /// Runs the jobs spawned so far, as the pool would; how many ran.
  std::size_t run_spawned() {
    auto due = std::exchange(spawned, {});
    for (auto& job : due) job();
    return due.size();
  }

  std::vector<std::function<void()>> spawned;
  std::vector<std::pair<std::string, p2p::PeerId>> taken;
  /// Runs once inside the next take: what arrives while a job runs.
  std::function<void()> during_take;
};

TEST_F(SubscribedMemberJobsTest, OneJobAtATimeTakesWhatWaits) {
  auto subscriptions = jobs();
  std::vector<p2p::PeerId> peers;
  for (int i = 0; i < 100; ++i) peers.push_back(p2p::PeerId::random());
  for (const auto& peer : peers) subscriptions->offer("g", peer);
  EXPECT_EQ(spawned.size(), 1u) << "a hundred pairs waiting, one job";
  const auto late = p2p::PeerId::random();
  during_take = [&] { subscriptions->offer("h", late); };
  EXPECT_EQ(run_spawned(), 1u);
  EXPECT_TRUE(spawned.empty()) << "the running job took the pair that came meanwhile";
  ASSERT_EQ(taken.size(), 101u);
  EXPECT_EQ(taken.front(), std::make_pair(std::string("g"), peers.front())) << "in the order heard";
  EXPECT_EQ(taken.back(), std::make_pair(std::string("h"), late));

  subscriptions->offer("h", peers.front());
  EXPECT_EQ(spawned.size(), 1u) << "the job ended: the next pair starts another";
}

TEST_F(SubscribedMemberJobsTest, TheQueueStaysWithinItsBound) {
  auto subscriptions = jobs(4);
  std::vector<p2p::PeerId> peers;
  for (int i = 0; i < 6; ++i) peers.push_back(p2p::PeerId::random());
  for (const auto& peer : peers) subscriptions->offer("g", peer);
  run_spawned();
  ASSERT_EQ(taken.size(), 4u) << "the waiting queue holds 4; the others were dropped";
  EXPECT_EQ(taken.back().second, peers[3]);
  subscriptions->offer("g", peers[5]);
  run_spawned();
  EXPECT_EQ(taken.size(), 5u) << "room again once the job drained it";
}

}  // namespace
}  // namespace corvetail::app
