// The HLS piece cache and its two rebuild tables on the hand-driven clock.
#include "core/node/hls_cache.hpp"

#include <gtest/gtest.h>

#include "p2p/core/manual_timer.hpp"

namespace corvetail::core {
namespace {

using namespace std::chrono_literals;

// Each test gets its own cache with a budget of 100 bytes and a clock that stands still until the
// test advances it, so the ages below are exact.
class HlsPieceCacheTest : public ::testing::Test {
 protected:
  // Declared before the cache because members are initialised in declaration order and the cache
  // is built from this clock.
  std::shared_ptr<p2p::ManualTimerSource> clock = std::make_shared<p2p::ManualTimerSource>();
  HlsPieceCache cache{100, clock};
};

TEST_F(HlsPieceCacheTest, TheBudgetHoldsAndTheLeastRecentlyUsedGiveWay) {
  cache.put("a", Bytes(40, 1));
  clock->advance(1s);
  cache.put("b", Bytes(40, 2));
  clock->advance(1s);
  ASSERT_TRUE(cache.get("a"));  // now "b" is the least recently used
  clock->advance(1s);
  // The three pieces would come to 120 bytes, over the 100 allowed. Dropping "b" alone brings the
  // total to 80, so nothing else has to leave.
  cache.put("c", Bytes(40, 3));
  EXPECT_TRUE(cache.contains("a"));
  EXPECT_FALSE(cache.contains("b"));
  EXPECT_EQ(cache.total(), 80u);

  // Replacing counts only the new size; bytes above the whole budget keep the older entry.
  cache.put("a", Bytes(10, 4));
  // 80 less the old 40 plus the new 10.
  EXPECT_EQ(cache.total(), 50u);
  cache.put("a", Bytes(101, 5));
  EXPECT_EQ(cache.get("a"), Bytes(10, 4));
  EXPECT_EQ(cache.total(), 50u);
}

TEST_F(HlsPieceCacheTest, APackageFillsTheWindowAroundTheRequestedPiece) {
  HlsPackage package{"video", Bytes{9}, {}, {}};
  for (int i = 0; i < 20; ++i) {
    package.piece_keys.push_back("p" + std::to_string(i));
    package.pieces.push_back(Bytes{static_cast<std::uint8_t>(i)});
  }
  // The window runs from two pieces before the request to eight after it, cut off at the ends of
  // the package; `end` is exclusive. For p10 that is 8 to 18. A key that is not a piece, whether
  // unknown or the playlist's own, fills the window as if p0 had been asked for.
  struct Case {
    std::string requested;
    int first;
    int end;
    std::optional<Bytes> answer;
  };
  const Case cases[] = {
      {"p10", 8, 19, Bytes{10}},
      {"p0", 0, 9, Bytes{0}},
      {"p1", 0, 10, Bytes{1}},
      {"p19", 17, 20, Bytes{19}},
      {"elsewhere", 0, 9, std::nullopt},
      {"video", 0, 9, Bytes{9}},
  };
  for (const auto& c : cases) {
    // A new cache for each case, so that pieces left by an earlier request cannot pass for this
    // one's window.
    HlsPieceCache fresh{kHlsPieceCacheBudget, clock};
    EXPECT_EQ(fresh.fill_from_package(package, c.requested), c.answer) << c.requested;
    for (int i = 0; i < 20; ++i) {
      EXPECT_EQ(fresh.contains("p" + std::to_string(i)), i >= c.first && i < c.end) << c.requested << " p" << i;
    }
    EXPECT_TRUE(fresh.contains("video")) << c.requested;
  }
}

TEST_F(HlsPieceCacheTest, FailuresAreRecentForTwoMinutesAndAPutClearsThem) {
  cache.mark_failed("x");
  clock->advance(119s);
  EXPECT_TRUE(cache.recently_failed("x"));
  // At exactly 120 s the failure no longer counts as recent, and after the lookup its record is
  // gone from the table too.
  clock->advance(1s);
  EXPECT_FALSE(cache.recently_failed("x"));
  EXPECT_EQ(cache.failure_count(), 0u);

  cache.mark_failed("y");
  cache.put("y", Bytes(1, 0));
  EXPECT_FALSE(cache.recently_failed("y"));
}

TEST_F(HlsPieceCacheTest, AFullFailureTableLosesItsStaleThenItsOldestRecordsNeverAll) {
  cache.mark_failed("stale");
  clock->advance(120s);
  // With "stale" this makes the table exactly full. The pause after "f1" leaves it one second
  // older than the rest, so which record is oldest is never a tie.
  for (std::size_t i = 1; i < kHlsFailureTableCap; ++i) {
    cache.mark_failed("f" + std::to_string(i));
    if (i == 1) clock->advance(1s);
  }
  ASSERT_EQ(cache.failure_count(), kHlsFailureTableCap);
  cache.mark_failed("new-1");
  EXPECT_EQ(cache.failure_count(), kHlsFailureTableCap);
  EXPECT_FALSE(cache.recently_failed("stale"));
  EXPECT_TRUE(cache.recently_failed("f1"));
  // No record is stale now: the oldest one gives way, the rest stay.
  cache.mark_failed("new-2");
  EXPECT_EQ(cache.failure_count(), kHlsFailureTableCap);
  EXPECT_FALSE(cache.recently_failed("f1"));
  EXPECT_TRUE(cache.recently_failed("f2"));
  EXPECT_TRUE(cache.recently_failed("new-1"));
  EXPECT_TRUE(cache.recently_failed("new-2"));
  // Marking a key already recorded makes no room.
  cache.mark_failed("f2");
  EXPECT_TRUE(cache.recently_failed("f3"));
}

TEST_F(HlsPieceCacheTest, AClaimHoldsForTenMinutesAndKnowsWhetherItIsSlicing) {
  // Without a claim there is nothing to mark, and the call must not create one.
  cache.set_slicing("v");
  EXPECT_FALSE(cache.rebuild_slicing("v"));
  EXPECT_FALSE(cache.rebuild_pending("v"));

  EXPECT_TRUE(cache.claim_rebuild("v"));
  cache.set_slicing("v");
  EXPECT_TRUE(cache.rebuild_slicing("v"));
  clock->advance(599s);
  // The refused claim does not renew the running one, which still ends at 600 s.
  EXPECT_FALSE(cache.claim_rebuild("v"));
  EXPECT_TRUE(cache.rebuild_pending("v"));
  clock->advance(1s);
  EXPECT_FALSE(cache.rebuild_pending("v"));
  EXPECT_TRUE(cache.claim_rebuild("v"));
  EXPECT_FALSE(cache.rebuild_slicing("v")) << "a new claim starts without slicing";
  cache.clear_claim("v");
  EXPECT_FALSE(cache.rebuild_pending("v"));
}

}  // namespace
}  // namespace corvetail::core
