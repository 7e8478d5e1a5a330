// Lethe confirmations and retractions over a real store: a confirmation refreshed in place,
// the window and time-to-live bounds, pruning the ids no longer watched, and the precedence
// that keeps a verified retraction from being weakened.
#include "core/store/lethe_confirmations.hpp"

#include <algorithm>

#include "core/store/lethe_retractions.hpp"
#include "core/store/store_clock.hpp"
#include "tests/core/store/store_fixture.hpp"

namespace corvetail::core {
namespace {

using testing::ok;

// Adds an order-free comparison for the listings, several of which are compared without relying on
// the order they come in.
class LetheConfirmationsTest : public testing::StoreTest {
 protected:
  // Takes its argument by value, so the caller's list is never reordered; T needs operator<.
  template <class T>
  static std::vector<T> sorted(std::vector<T> items) {
    std::sort(items.begin(), items.end());
    return items;
  }
};

using Cids = std::vector<std::string>;
using Pairs = std::vector<LetheConfirmationPair>;

TEST_F(LetheConfirmationsTest, AConfirmationIsRefreshedAndForgottenByPairOrById) {
  ok(upsert_lethe_confirmation(store(), "p1", "c1", 100));
  ok(upsert_lethe_confirmation(store(), "p1", "c1", 200));
  EXPECT_EQ(count_rows("lethe_confirmations"), 1);
  EXPECT_EQ(scalar("SELECT last_confirmed FROM lethe_confirmations"), 200);

  ok(upsert_lethe_confirmation(store(), "p2", "c1", 200));
  ok(upsert_lethe_confirmation(store(), "p2", "c2", 200));
  // Forgets c1 for p2 alone; p1's confirmation of the same id must survive, as the next line
  // shows.
  ok(delete_lethe_confirmation_pair(store(), "p2", "c1"));
  // The bound is 200 - 1000 = -800, so nothing expires and the call serves to list the pairs that
  // are left.
  EXPECT_EQ(sorted(ok(prune_expired_confirmations(store(), 200, 1000))), (Pairs{{"p1", "c1"}, {"p2", "c2"}}));
  ok(delete_lethe_confirmation(store(), "c1"));
  EXPECT_EQ(ok(prune_expired_confirmations(store(), 200, 1000)), (Pairs{{"p2", "c2"}}));
}

TEST_F(LetheConfirmationsTest, WindowAndTimeToLiveBounds) {
  // c1 is confirmed by two peers at different times, which lets the checks below tell its older
  // confirmation from its newer one.
  ok(upsert_lethe_confirmation(store(), "p1", "c1", 0));
  ok(upsert_lethe_confirmation(store(), "p2", "c1", 50));
  ok(upsert_lethe_confirmation(store(), "p1", "c2", 99));
  ok(upsert_lethe_confirmation(store(), "p1", "c3", 100));
  // The bound, 50 - 604800, is negative and lets everything in; c1 appears once although two peers
  // confirmed it.
  EXPECT_EQ(sorted(ok(list_confirmed_cids_since(store(), 50, 604800))), (Cids{"c1", "c2", "c3"}))
      << "a window past now lists every id once";
  // The bound is 150 - 100 = 50, which p2's confirmation of c1 meets exactly. One recent enough
  // confirmation is sufficient, even though p1's at 0 is too old.
  EXPECT_EQ(sorted(ok(list_confirmed_cids_since(store(), 150, 100))), (Cids{"c1", "c2", "c3"}));
  // The bound is now 199 - 100 = 99: c2 sits exactly on it and stays, while both confirmations of
  // c1 fall before it.
  EXPECT_EQ(sorted(ok(list_confirmed_cids_since(store(), 199, 100))), (Cids{"c2", "c3"})) << "the bound is inclusive";

  // Bound 100 - 1 = 99: the confirmation at 99 stays, the one a second older goes.
  EXPECT_EQ(sorted(ok(prune_expired_confirmations(store(), 100, 1))), (Pairs{{"p1", "c2"}, {"p1", "c3"}}));
  // The pairs returned are the survivors; the two older rows for c1 are really gone from the table
  // and not just left out of the result.
  EXPECT_EQ(count_rows("lethe_confirmations"), 2);
}

TEST_F(LetheConfirmationsTest, PruningKeepsOnlyTheWantedIds) {
  // Pruning deletes rows, so each case needs the same three again; clearing first keeps leftovers
  // of the previous case out of the counts.
  auto fill = [&] {
    exec("DELETE FROM lethe_confirmations");
    ok(upsert_lethe_confirmation(store(), "p1", "c1", 1));
    ok(upsert_lethe_confirmation(store(), "p2", "c1", 1));
    ok(upsert_lethe_confirmation(store(), "p1", "c2", 1));
  };
  struct Case {
    std::set<std::string> wanted;
    std::int64_t deleted;
    std::int64_t left;
  };
  // Wanting only c2 removes both peers' rows for c1. An empty set wants nothing and removes all 3,
  // so it does not mean "no filter". A wanted id without a row, c9, changes nothing.
  for (const auto& c : std::vector<Case>{{{"c1", "c2", "c9"}, 0, 3}, {{"c2"}, 2, 1}, {{}, 3, 0}}) {
    fill();
    EXPECT_EQ(ok(prune_lethe_confirmations(store(), c.wanted)), c.deleted);
    EXPECT_EQ(count_rows("lethe_confirmations"), c.left);
  }
}

class LetheRetractionsTest : public testing::StoreTest {};

TEST_F(LetheRetractionsTest, AVerifiedRetractionIsNeverWeakened) {
  const Bytes author{0, 36, 8, 1}, other{0, 36, 8, 2};
  const Bytes proof{1, 2, 3}, weak{9};
  ok(upsert_lethe_retraction(store(), "c1", author, "m1", "g1", proof, true));
  // Pins the time to a value the clock would not give, so a later write that dated the row anew
  // would be noticed.
  exec("UPDATE lethe_retractions SET retracted_at = 5");
  // The call succeeds, but because the stored row is verified, its message, group and signal are
  // all discarded.
  ok(upsert_lethe_retraction(store(), "c1", author, "m2", "g2", weak, false));
  auto rows = ok(list_lethe_retractions(store()));
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0], (LetheRetraction{"c1", author, "m1", "g1", proof, true, 5})) << "row, signal and time kept";
  // A retraction is looked up by id and author together, so neither another author nor another id
  // shares its verified state.
  EXPECT_TRUE(is_retraction_verified(store(), "c1", author));
  EXPECT_FALSE(is_retraction_verified(store(), "c1", other)) << "another author's retraction is not this one";
  EXPECT_FALSE(is_retraction_verified(store(), "c2", author));

  // An unverified row gives way to a verified one, and to another unverified one.
  const auto before = store_now_seconds();
  // Another author for the same id gets a row of its own, so the verified one above plays no part
  // in these writes.
  ok(upsert_lethe_retraction(store(), "c1", other, "m3", "g3", weak, false));
  EXPECT_FALSE(is_retraction_verified(store(), "c1", other)) << "only verified rows count";
  ok(upsert_lethe_retraction(store(), "c1", other, "m4", "g4", weak, false));
  ok(upsert_lethe_retraction(store(), "c1", other, "m5", "g5", proof, true));
  EXPECT_TRUE(is_retraction_verified(store(), "c1", other));
  // One row per author: the three writes for the second author replaced each other in place.
  EXPECT_EQ(count_rows("lethe_retractions"), 2);
  // The signal is the three bytes of proof, so the verified write replaced the weak one. The time
  // has only a lower bound, since the clock may move on between reading it and writing the row.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM lethe_retractions WHERE message_id = 'm5' AND group_id = 'g5' AND "
                   "signal = X'010203' AND retracted_at >= " +
                   std::to_string(before)),
            1);
}

}  // namespace
}  // namespace corvetail::core
