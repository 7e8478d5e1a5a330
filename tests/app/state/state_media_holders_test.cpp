#include "app/state/state_media_holders.hpp"

#include <gtest/gtest.h>

#include "p2p/core/manual_timer.hpp"
#include "p2p/identity/keypair.hpp"

namespace corvetail::app {
namespace {

using namespace std::chrono_literals;

p2p::PeerId holder_peer() { return p2p::PeerId::from_public_key(p2p::Keypair::generate_ed25519().public_key()); }

class MediaHolderCacheTest : public ::testing::Test {
 protected:
  std::shared_ptr<p2p::ManualTimerSource> timers = std::make_shared<p2p::ManualTimerSource>();
  MediaHolderCache cache{timers};
  p2p::PeerId a = holder_peer(), b = holder_peer();
};

TEST_F(MediaHolderCacheTest, FreshForLessThanThreeHundredWholeSeconds) {
  cache.record("cid", a);
  timers->advance(299'900ms);
  EXPECT_EQ(cache.recent("cid"), std::vector<p2p::PeerId>{a});
  timers->advance(100ms);
  EXPECT_TRUE(cache.recent("cid").empty());
}

TEST_F(MediaHolderCacheTest, ASecondWriteKeepsBothPeersAndRenewsTheEntry) {
  cache.record("cid", a);
  timers->advance(200s);
  cache.record("cid", b);
  timers->advance(299s);
  auto peers = cache.recent("cid");
  std::sort(peers.begin(), peers.end());
  auto expected = std::vector<p2p::PeerId>{a, b};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(peers, expected);
}

TEST_F(MediaHolderCacheTest, StaleEntriesGoOnlyWithTheNextWrite) {
  cache.record("old", a);
  timers->advance(300s);
  EXPECT_TRUE(cache.recent("old").empty());
  EXPECT_EQ(cache.size(), 1u) << "a read removes nothing";
  cache.record("new", std::vector<p2p::PeerId>{});
  EXPECT_EQ(cache.size(), 1u);
  EXPECT_TRUE(cache.recent("new").empty()) << "an empty list makes a fresh entry without peers";
}

TEST(VerifyingMedia, EmptyAtStartThenMembership) {
  VerifyingMedia verifying;
  EXPECT_FALSE(verifying.contains("cid"));
  verifying.insert("cid");
  EXPECT_TRUE(verifying.contains("cid"));
  verifying.erase("cid");
  EXPECT_FALSE(verifying.contains("cid"));
}

}  // namespace
}  // namespace corvetail::app
