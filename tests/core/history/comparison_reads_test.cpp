/*
 * Seeds messages and note rows, then checks what a comparison reads back: the item set to compare,
 * the lookups for missing items, and which keys the store can hold. Loading the own set also
 * writes, since it stamps used_at for the pair of group and sibling.
 */
#include "core/history/comparison_reads.hpp"

#include <gtest/gtest.h>

#include "core/store/messages_insert.hpp"
#include "tests/core/history/test_peers.hpp"
#include "tests/core/store/store_fixture.hpp"

namespace corvetail::core {
namespace {

using testing::nth_peer;
using testing::ok;

ReconItem read_item(std::uint64_t stamp, std::string_view id) { return ReconItem{stamp, to_bytes(id)}; }

class ComparisonReadsTest : public testing::StoreTest {
 protected:
  void message(std::string_view group, std::string_view id, std::int64_t at) {
    ok(insert_message(store(), testing::text_message(std::string(group), std::string(id), 1, at)));
  }
  static constexpr std::int64_t kStartedAt = 1'000'000;
};

// The own set is what is stored plus what was refused lately, so that neither comes back in a
// need list; deletions are not in it (they are looked up apart), nor refusals older than a week.
TEST_F(ComparisonReadsTest, TheOwnSetJoinsStoredAndLatelyRefusedItems) {
  message("g", "b", 20);
  message("g", "a", 20);
  message("other", "z", 1);
  // A week is 604,800 seconds and 1,000,000 - 604,800 = 395,200, so 'old' sits exactly on the
  // limit and is already left out. Item 'a' is stored as well and must come out once. 'deleted'
  // has reason 4, which keeps it out despite its recent time.
  exec("INSERT INTO hist_known_absent (group_id, id, stamp, reason, at) VALUES "
       "('g', 'refused', 10, 1, 999000), ('g', 'a', 20, 0, 999000), ('g', 'old', 5, 1, 395200), "
       "('g', 'deleted', 6, 4, 999000)");
  exec("INSERT INTO hist_excess (group_id, device, stamp, id) VALUES ('g', '" + nth_peer(1).to_base58() +
       "', 30, 'x'), ('g', '" + nth_peer(2).to_base58() + "', 31, 'y')");

  auto set = ok(load_own_item_set(store(), "g", nth_peer(1), kStartedAt));
  EXPECT_EQ(set.own, (std::vector<ReconItem>{read_item(10, "refused"), read_item(20, "a"), read_item(20, "b")}));
  EXPECT_EQ(set.excess, (std::vector<ReconItem>{read_item(30, "x")}));
  EXPECT_EQ(scalar("SELECT used_at FROM hist_excess_pairs"), kStartedAt) << "reading the notes records their use";
}

TEST_F(ComparisonReadsTest, NeedsAreLookedUpAsDeletedOrStoredHere) {
  message("g", "held", 40);
  message("g", "oldest", 7);
  exec("INSERT INTO hist_known_absent (group_id, id, stamp, reason, at) VALUES "
       "('g', 'deleted', 0, 4, 1), ('g', 'refused', 0, 1, 1)");
  // The lookup goes by id, not by stamp: 'deleted' is asked with 3 but noted with 0. 'refused' has
  // reason 1, so it lands in neither result. The oldest local time, 7, comes from a message that
  // was not asked about.
  auto lookups = ok(look_up_needs(store(), "g", {read_item(40, "held"), read_item(3, "deleted"), read_item(3, "refused")}));
  EXPECT_EQ(lookups.tombstoned, (std::set<Bytes>{to_bytes("deleted")}));
  EXPECT_EQ(lookups.local_times, (std::map<Bytes, std::int64_t>{{to_bytes("held"), 40}}));
  EXPECT_EQ(lookups.oldest_local, 7);

  EXPECT_EQ(ok(look_up_needs(store(), "empty", {})).oldest_local, 0);
}

TEST_F(ComparisonReadsTest, OnlyKeysTheStoreCanHoldHaveAStoreForm) {
  struct Case {
    ReconItem item;
    bool kept;
  };
  // An id must have 1 to 128 bytes and be valid UTF-8; a stamp of 2^63 would not fit a signed
  // 64-bit time.
  const Case cases[] = {
      {read_item(5, "ok"), true},
      {read_item(0, std::string(128, 'x')), true},
      {read_item(5, ""), false},
      {read_item(5, std::string(129, 'x')), false},
      {read_item(5, "\xff"), false},
      {read_item(std::uint64_t{1} << 63, "late"), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.item.id.begin(), c.item.id.end()));
    auto key = stamped_id_of(c.item);
    EXPECT_EQ(key.has_value(), c.kept);
    if (key) {
      EXPECT_EQ(recon_item_of(*key), c.item);
    }
  }
}

}  // namespace
}  // namespace corvetail::core
