/*
 * Checks the sets of stamped ids kept for a group and device pair. The ids live in hist_excess,
 * while hist_excess_pairs holds one row per pair with the time of its last use, and the two tables
 * have to stay in step. Recording changes a set and its use time together, listing reads it and
 * may move that time forward, and pruning goes by the time to forget whole sets. Tests read both
 * tables directly, because a stray row in either would not show through the listing alone.
 */
#include "core/store/excess_ids.hpp"

#include <gtest/gtest.h>

#include "tests/core/store/store_fixture.hpp"
#include "tests/core/store/store_queries.hpp"

namespace corvetail::core {
namespace {

using testing::ok;
using testing::query_texts;
using testing::StoreTest;

// The SQL strings below repeat this value as a literal, so a change here has to be made there too.
constexpr std::string_view kDevice = "12D3KooWDevice";

class ExcessIdsTest : public StoreTest {
 protected:
  // Passes 0 as the time of use, which is older than the recorded ones, so looking at the set does
  // not disturb the used_at being tested.
  std::vector<StampedId> set() { return ok(list_excess_ids(store(), "g", kDevice, 0)); }
  std::int64_t pair_rows() { return scalar("SELECT COUNT(*) FROM hist_excess_pairs"); }
  // Filters by group alone, so it suits tests where "g" has a single device; with two devices the
  // query must name one.
  std::int64_t used_at() { return scalar("SELECT used_at FROM hist_excess_pairs WHERE group_id = 'g'"); }
};

TEST_F(ExcessIdsTest, RemovalsComeBeforeAdditionsAndTheUseNeverMovesBack) {
  ok(record_excess_ids(store(), "g", kDevice, {{10, "a"}, {20, "b"}}, {}, 500));
  EXPECT_EQ(set(), (std::vector<StampedId>{{10, "a"}, {20, "b"}}));
  EXPECT_EQ(used_at(), 500);

  // The arguments are additions, then removals, though removals are applied first: a and b go,
  // then a returns. The other order would leave the set empty.
  ok(record_excess_ids(store(), "g", kDevice, {{10, "a"}}, {{10, "a"}, {20, "b"}}, 400));
  EXPECT_EQ(set(), (std::vector<StampedId>{{10, "a"}})) << "a pair removed and added again stays";
  EXPECT_EQ(used_at(), 500) << "an older use does not move it back";

  ok(record_excess_ids(store(), "g", kDevice, {{10, "a"}}, {}, 900));
  EXPECT_EQ(set().size(), 1u);
  EXPECT_EQ(used_at(), 900) << "adding what is there still records the use";
}

TEST_F(ExcessIdsTest, AnEmptiedSetLosesItsPairRowAndNothingIsCreatedForNothing) {
  ok(record_excess_ids(store(), "g", kDevice, {{10, "a"}}, {}, 500));
  ok(record_excess_ids(store(), "g", kDevice, {}, {{10, "a"}}, 600));
  EXPECT_EQ(count_rows("hist_excess"), 0);
  EXPECT_EQ(pair_rows(), 0);

  // Plants a pair row with no ids behind it. A record call with nothing to add or remove clears
  // it, and the repeat shows that such a call creates no row either.
  exec("INSERT INTO hist_excess_pairs (group_id, device, used_at) VALUES ('g', '12D3KooWDevice', 5)");
  ok(record_excess_ids(store(), "g", kDevice, {}, {}, 600));
  EXPECT_EQ(pair_rows(), 0) << "a pair row left without a set goes";
  ok(record_excess_ids(store(), "g", kDevice, {}, {}, 600));
  EXPECT_EQ(pair_rows(), 0);
}

TEST_F(ExcessIdsTest, ASetOverTheCapLosesItsNewestRows) {
  // Fills the set exactly to its cap of 20,000, with stamps 1 to 20,000. The 1,200 additions at
  // stamp 5 make 21,200, so stamps 18,801 to 20,000 are cut. Stamp 5 then has 1,201 rows: the new
  // ones and the one already there.
  exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 20000) "
       "INSERT INTO hist_excess (group_id, device, stamp, id) SELECT 'g', '12D3KooWDevice', i, 'x' FROM n");
  std::vector<StampedId> added;
  for (int i = 0; i < 1200; ++i) added.push_back({5, "y" + std::to_string(1000 + i)});
  ok(record_excess_ids(store(), "g", kDevice, added, {}, 700));

  EXPECT_EQ(count_rows("hist_excess"), 20'000);
  EXPECT_EQ(scalar("SELECT MAX(stamp) FROM hist_excess"), 18'800) << "the 1,200 newest stamps went";
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM hist_excess WHERE stamp = 5"), 1'201) << "the new rows are old and stay";
  EXPECT_EQ(used_at(), 700);
}

TEST_F(ExcessIdsTest, ListingRecordsTheUseOnlyOfASetThatExists) {
  EXPECT_TRUE(ok(list_excess_ids(store(), "g", kDevice, 800)).empty());
  EXPECT_EQ(pair_rows(), 0);

  // Given out of order on purpose: the listing sorts by stamp, then by id, so a comes before b at
  // stamp 10.
  ok(record_excess_ids(store(), "g", kDevice, {{30, "c"}, {10, "b"}, {10, "a"}}, {}, 500));
  ok(record_excess_ids(store(), "g", "another", {{1, "z"}}, {}, 500));
  EXPECT_EQ(ok(list_excess_ids(store(), "g", kDevice, 800)),
            (std::vector<StampedId>{{10, "a"}, {10, "b"}, {30, "c"}}));
  EXPECT_EQ(scalar("SELECT used_at FROM hist_excess_pairs WHERE device = '12D3KooWDevice'"), 800);
  EXPECT_EQ(scalar("SELECT used_at FROM hist_excess_pairs WHERE device = 'another'"), 500);
}

// The bound is now − 30 days, inclusive; a set of exactly one batch takes a second, empty batch
// that drops its pair row.
TEST_F(ExcessIdsTest, SetsUnusedForThirtyDaysAreForgottenInBatches) {
  // Times are in seconds: 30 days are 2,592,000, which puts the bound at 7,408,000. "old" sits
  // exactly on it and goes; "recent" is one second later and stays.
  constexpr std::int64_t now = 10'000'000;
  exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 500) "
       "INSERT INTO hist_excess (group_id, device, stamp, id) SELECT 'g', 'old', i, 'x' FROM n");
  exec("INSERT INTO hist_excess (group_id, device, stamp, id) VALUES ('g', 'recent', 1, 'a'), ('h', 'old', 1, 'b')");
  exec("INSERT INTO hist_excess_pairs (group_id, device, used_at) VALUES ('g', 'old', 7408000), "
       "('g', 'recent', 7408001), ('h', 'old', 0)");

  // The result counts id rows, not pairs: 500 from g/old and 1 from h/old.
  EXPECT_EQ(ok(prune_excess_pairs(store(), now)), 501u);
  EXPECT_EQ(query_texts(store(), "SELECT group_id || '/' || device FROM hist_excess ORDER BY 1"),
            std::vector<std::string>{"g/recent"});
  EXPECT_EQ(query_texts(store(), "SELECT group_id || '/' || device FROM hist_excess_pairs ORDER BY 1"),
            std::vector<std::string>{"g/recent"});
  // Taking 30 days from a time this close to the minimum would overflow, so the bound is held at
  // the smallest value and the remaining pair lies above it.
  EXPECT_EQ(ok(prune_excess_pairs(store(), INT64_MIN + 5)), 0u) << "the bound stays at the smallest value";
}

TEST_F(ExcessIdsTest, AGroupsSetsGoWithItAlone) {
  ok(record_excess_ids(store(), "g", kDevice, {{1, "a"}, {2, "b"}}, {}, 500));
  ok(record_excess_ids(store(), "g", "another", {{1, "c"}}, {}, 500));
  ok(record_excess_ids(store(), "h", kDevice, {{1, "d"}}, {}, 500));
  {
    // The delete works on a writer connection that the caller has locked. The inner block gives
    // the lock back before the queries that follow.
    auto writer = store().lock_writer();
    // Three id rows across both of g's devices. The set of h stays although it shares a device
    // with g.
    EXPECT_EQ(ok(delete_group_excess(*writer, "g")), 3);
  }
  EXPECT_EQ(query_texts(store(), "SELECT id FROM hist_excess"), std::vector<std::string>{"d"});
  EXPECT_EQ(query_texts(store(), "SELECT group_id FROM hist_excess_pairs"), std::vector<std::string>{"h"});
}

}  // namespace
}  // namespace corvetail::core
