// The Lethe fragment records over a real store: a second store of an id replaces its row,
// eviction in its order until the recorded sizes fit the budget, shard pages by the tag
// recorded at store time, and the readers that skip or refuse rows that do not convert.
#include "core/store/lethe_fragments.hpp"

#include <algorithm>

#include "core/store/store_clock.hpp"
#include "tests/core/store/store_fixture.hpp"

namespace corvetail::core {
namespace {

using testing::ok;

class LetheFragmentsTest : public testing::StoreTest {
 protected:
  /// Stores the fragment, then moves its store (and serve) time to `at`.
  void stored(const std::string& cid, std::int64_t size, std::int64_t at, const std::string& prefix = "",
              std::uint8_t bits = 0) {
    ok(insert_lethe_fragment(store(), cid, "video/mp4", size, prefix, bits));
    exec("UPDATE lethe_fragments SET stored_at = " + std::to_string(at) +
         ", last_served_at = " + std::to_string(at) + " WHERE cid = '" + cid + "'");
  }
  std::vector<std::string> held() {
    auto rows = ok(list_lethe_fragment_shards(store()));
    std::vector<std::string> cids;
    for (const auto& row : rows) cids.push_back(row.cid);
    std::sort(cids.begin(), cids.end());
    return cids;
  }
};

TEST_F(LetheFragmentsTest, StoringAnIdAgainReplacesItsRowWhole) {
  const auto before = store_now_seconds();
  ok(insert_lethe_fragment(store(), "c1", "image/jpeg", 10, "ab", 8));
  exec("UPDATE lethe_fragments SET stored_at = 5, last_served_at = 5, hit_count = 3");
  ok(insert_lethe_fragment(store(), "c1", "video/mp4", 20, "", 0));
  EXPECT_EQ(count_rows("lethe_fragments"), 1);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM lethe_fragments WHERE mime_type = 'video/mp4' AND size = 20 AND "
                   "shard_prefix = '' AND shard_bits = 0 AND hit_count = 0 AND last_served_at = stored_at"),
            1);
  EXPECT_GE(scalar("SELECT stored_at FROM lethe_fragments"), before);
  EXPECT_TRUE(has_lethe_fragment(store(), "c1"));
  EXPECT_FALSE(has_lethe_fragment(store(), "c2"));

  EXPECT_EQ(ok(remove_lethe_fragments(store(), {})), 0);
  EXPECT_EQ(ok(remove_lethe_fragments(store(), {"x", "y"})), 0) << "ids not held remove nothing";
  ok(delete_lethe_fragment(store(), "not-held"));
  ok(insert_lethe_fragment(store(), "c2", "video/mp4", 1, "", 0));
  EXPECT_EQ(ok(remove_lethe_fragments(store(), {"c1", "x", "c2", "c1"})), 2);
  EXPECT_EQ(ok(get_lethe_usage(store())), (LetheUsage{0, 0}));
}

TEST_F(LetheFragmentsTest, EvictionDeletesInOrderUntilTheSizesFitTheBudget) {
  struct Case {
    std::uint64_t budget;
    std::vector<std::string> evicted;
    std::vector<std::string> left;
  };
  const std::vector<Case> cases = {
      {60, {}, {"f10", "f20", "f30"}},          // the total itself fits
      {59, {"f10"}, {"f20", "f30"}},            // one byte over: the first row alone
      {35, {"f10", "f20"}, {"f30"}},            // excess 25, 15, then floored at 0
      {25, {"f10", "f20", "f30"}, {}},          // excess 35, 25, 5, then 0
      {0, {"f10", "f20", "f30"}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("budget " + std::to_string(c.budget));
    exec("DELETE FROM lethe_fragments");
    // Stored out of order of their ids, so the order comes from the times.
    stored("f20", 20, 200);
    stored("f30", 30, 300);
    stored("f10", 10, 100);
    EXPECT_EQ(ok(evict_lethe_fragments(store(), c.budget)), c.evicted);
    EXPECT_EQ(held(), c.left);
  }
}

TEST_F(LetheFragmentsTest, EvictionTakesNeverServedRowsFirstThenTheLongestUnserved) {
  stored("hit-old", 10, 100);
  stored("new", 10, 300);
  stored("old", 10, 200);
  exec("UPDATE lethe_fragments SET hit_count = 2 WHERE cid = 'hit-old'");
  exec("UPDATE lethe_fragments SET last_served_at = 200, stored_at = 250 WHERE cid = 'new'");
  // "old" and "new" were both last served at 200: the earlier stored goes first.
  EXPECT_EQ(ok(evict_lethe_fragments(store(), 0)), (std::vector<std::string>{"old", "new", "hit-old"}));
}

TEST_F(LetheFragmentsTest, AnEmptyTableHasNoUsageAndNothingToEvict) {
  EXPECT_EQ(ok(get_lethe_usage(store())), (LetheUsage{0, 0}));
  EXPECT_TRUE(ok(evict_lethe_fragments(store(), 0)).empty());
  stored("a", 7, 1);
  stored("b", 8, 2);
  EXPECT_EQ(ok(get_lethe_usage(store())), (LetheUsage{2, 15}));
}

TEST_F(LetheFragmentsTest, ShardPagesMatchTheRecordedTagFromTheBoundOn) {
  stored("u1", 1, 100);
  stored("s1", 1, 100, "ab", 8);
  stored("s2", 1, 200, "ab", 8);
  stored("s3", 1, 200, "ab", 8);
  stored("s4", 1, 300, "ab", 8);
  stored("abc", 1, 300, "ab", 4);  // same prefix, other width
  stored("u2", 1, 400);
  auto page = [&](std::string prefix, std::uint8_t bits, std::int64_t since, std::uint32_t limit) {
    std::vector<std::string> cids;
    for (const auto& row : ok(list_shard_fragments_since(store(), prefix, bits, since, limit))) {
      cids.push_back(row.cid + "@" + std::to_string(row.stored_at));
    }
    std::sort(cids.begin(), cids.end());
    return cids;
  };
  EXPECT_EQ(page("", 0, 0, 1000), (std::vector<std::string>{"u1@100", "u2@400"})) << "unsharded only";
  EXPECT_EQ(page("ab", 8, 200, 1000), (std::vector<std::string>{"s2@200", "s3@200", "s4@300"})) << "bound inclusive";
  EXPECT_EQ(page("ab", 8, 0, 1), (std::vector<std::string>{"s1@100"})) << "oldest first, at most the limit";
  EXPECT_EQ(page("ab", 4, 0, 1000), (std::vector<std::string>{"abc@300"}));
}

TEST_F(LetheFragmentsTest, RowsThatDoNotConvertAreSkippedOrFailTheReader) {
  stored("good", 10, 1);
  exec("INSERT INTO lethe_fragments (cid, size, shard_prefix) VALUES ('bad', 'x', CAST(X'FF' AS TEXT))");
  auto shards = ok(list_lethe_fragment_shards(store()));
  ASSERT_EQ(shards.size(), 1u);
  EXPECT_EQ(shards[0], (FragmentShardRow{"good", "", 0}));
  EXPECT_FALSE(get_lethe_usage(store())) << "the sum of a text size is no integer";
  exec("UPDATE lethe_fragments SET shard_prefix = 'ab', shard_bits = 8, size = 5 WHERE cid = 'bad'");
  exec("UPDATE lethe_fragments SET stored_at = 'late' WHERE cid = 'bad'");
  EXPECT_FALSE(list_shard_fragments_since(store(), "ab", 8, 0, 10)) << "a page fails on a row it cannot read";
}

}  // namespace
}  // namespace corvetail::core
