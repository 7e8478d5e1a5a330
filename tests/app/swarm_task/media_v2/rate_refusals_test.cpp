// The refusals past a peer's rate limit, kept 10 s before they are answered, within their
// bounds (1024 a peer, 8192 in all), on the hand-driven clock.
#include "app/swarm_task/media_v2/rate_refusals.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "p2p/core/manual_timer.hpp"

namespace corvetail::app::swarm_task {
namespace {

using namespace std::chrono_literals;

struct RateRefusalsTest : ::testing::Test {
  /// Refuses a request of `peer` now, its answer noted under `name` when it goes.
  void refuse(const p2p::PeerId& peer, std::string name) {
    refusals.refuse(peer, [this, name = std::move(name)] { answered.push_back(name); }, clock.now());
  }

  p2p::ManualTimerSource clock;
  RateRefusals refusals;
  std::vector<std::string> answered;
};

TEST_F(RateRefusalsTest, AnswersGoTenSecondsAfterTheirRequestsInTheOrderTheyCame) {
  const auto a = p2p::PeerId::random();
  const auto b = p2p::PeerId::random();
  refuse(a, "a1");
  clock.advance(2s);
  refuse(b, "b1");
  refuse(a, "a2");
  EXPECT_EQ(refusals.answer_due(clock.now()), 0u);
  clock.advance(8s - 1ms);
  EXPECT_EQ(refusals.answer_due(clock.now()), 0u);
  EXPECT_TRUE(answered.empty()) << "kept while their 10 s run";
  clock.advance(1ms);
  EXPECT_EQ(refusals.answer_due(clock.now()), 1u);
  clock.advance(2s);
  EXPECT_EQ(refusals.answer_due(clock.now()), 2u);
  EXPECT_EQ(answered, (std::vector<std::string>{"a1", "b1", "a2"}));
  EXPECT_EQ(refusals.kept(), 0u);
}

// Past 1024 of one peer, or 8192 of all, a refusal is answered at once; another peer, or the
// same once his are answered, has his kept again.
TEST_F(RateRefusalsTest, PastTheirBoundsRefusalsAreAnsweredAtOnce) {
  std::vector<p2p::PeerId> peers;
  for (std::size_t n = 0; n < kRefusalsKeptMax / kRefusalsKeptPerPeer; ++n) {
    peers.push_back(p2p::PeerId::random());
    for (std::size_t i = 0; i < kRefusalsKeptPerPeer; ++i) refuse(peers.back(), "kept");
    refuse(peers.back(), "past his 1024");
    EXPECT_EQ(answered, std::vector<std::string>{"past his 1024"}) << n;
    answered.clear();
  }
  ASSERT_EQ(refusals.kept(), kRefusalsKeptMax);
  refuse(p2p::PeerId::random(), "past the 8192");
  EXPECT_EQ(answered, std::vector<std::string>{"past the 8192"});
  clock.advance(kRefusalKeptFor);
  EXPECT_EQ(refusals.answer_due(clock.now()), kRefusalsKeptMax);
  answered.clear();
  refuse(peers[0], "kept again");
  EXPECT_TRUE(answered.empty());
  EXPECT_EQ(refusals.kept(), 1u);
}

}  // namespace
}  // namespace corvetail::app::swarm_task
