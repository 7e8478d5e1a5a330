/*
 * Exercises the read markers, the "read_ts:" config rows holding how far each group has been read,
 * against a real store and through the pure parser. A second row, "read_auto:" with the same
 * number, marks a read_ts that was set provisionally and not by a real read. The tests seed config
 * rows and messages, call the ensure, advance or merge step, then read both rows back. Writing
 * read_ts removes read_auto, so a test that wants a provisional marker has to write read_ts first
 * and read_auto second.
 */
#include "core/store/read_markers.hpp"

#include <gtest/gtest.h>

#include "tests/core/store/store_fixture.hpp"

namespace corvetail::core::testing {
namespace {

class ReadMarkersTest : public StoreTest {
 protected:
  // The outcome of the read is unwrapped here, so an empty optional means the key is absent and
  // not that the read failed.
  std::optional<std::string> get(std::string_view key) { return get_config(store(), key).value(); }
  void set(std::string_view key, std::string_view value) { ASSERT_TRUE(set_config(store(), key, value)); }
  void message(const std::string& group, const std::string& id, std::uint8_t sender, std::int64_t timestamp) {
    auto writer = store().lock_writer();
    auto stmt = writer->prepare("INSERT INTO messages (id, group_id, sender_peer_id, timestamp) VALUES (?1, ?2, ?3, ?4)");
    ASSERT_TRUE(stmt && stmt->bind_all(id, group, peer(sender), timestamp) && stmt->execute());
  }
  // Returns how many markers moved. A failed call gives -1, which can't match an expected count by
  // accident.
  std::int64_t advance() {
    auto moved = advance_read_markers(store(), peer(1));
    EXPECT_TRUE(moved) << moved.error().message;
    return moved.value_or(-1);
  }
};

TEST(CollectReadMarkers, KeepsExactKeysAndSignedDecimals) {
  // Keys must match the prefix byte for byte and values must be whole signed decimals, so a
  // leading space or a lone sign drops the pair. A repeated group takes the later value (a ends at
  // 6, not 5), and an empty group id is kept as a group.
  auto markers = collect_read_markers({{"read_ts:a", "5"},
                                       {"readXts:b", "5"},
                                       {"READ_TS:c", "5"},
                                       {"read_ts:d", " 5"},
                                       {"read_ts:e", "-"},
                                       {"read_ts:f", "+7"},
                                       {"read_ts:", "3"},
                                       {"read_ts:a", "6"}});
  EXPECT_EQ(markers, (ReadMarkers{{"a", 6}, {"f", 7}, {"", 3}}));
}

TEST_F(ReadMarkersTest, GetReadTsOfAnEmptyTableIsEmpty) { EXPECT_TRUE(get_read_ts(store())->empty()); }

TEST_F(ReadMarkersTest, EnsureGivesMissingGroupsAProvisionalMarkerAtTheirNewestMessage) {
  ASSERT_TRUE(ensure_read_cursors(store()));
  EXPECT_EQ(count_rows("config"), 1) << "no groups: nothing but the network version";

  exec("INSERT INTO groups (id) VALUES ('empty'), ('busy'), ('read')");
  message("busy", "m1", 2, 100);
  // The provisional marker takes the larger of the two timestamps, 250 over 100. A group without
  // messages gets 0, and the group that already has a marker at 40 is left alone and gains no
  // read_auto row.
  message("busy", "m2", 2, 250);
  set("read_ts:read", "40");
  ASSERT_TRUE(ensure_read_cursors(store()));
  EXPECT_EQ(get("read_ts:empty"), "0");
  EXPECT_EQ(get("read_auto:empty"), "0");
  EXPECT_EQ(get("read_ts:busy"), "250");
  EXPECT_EQ(get("read_auto:busy"), "250");
  EXPECT_EQ(get("read_ts:read"), "40");
  EXPECT_EQ(get("read_auto:read"), std::nullopt);
  EXPECT_EQ(*get_read_ts(store()), (ReadMarkers{{"busy", 250}, {"empty", 0}, {"read", 40}}));

  set("read_ts:busy", "250");  // opening the group: a real read
  // The number did not change, yet the provisional mark is gone: the write itself counts as the
  // read.
  EXPECT_EQ(get("read_auto:busy"), std::nullopt);
}

// Only groups whose newest message is the user's own move. Group own goes from 100 to 200, while
// mixed stays at 100 because another peer's 200 is newer; it does not stop halfway at the user's
// 150.
TEST_F(ReadMarkersTest, AdvanceMovesMarkersPastTheUsersOwnMessagesOnly) {
  set("read_ts:own", "100");
  message("own", "a", 1, 150);
  message("own", "b", 1, 200);
  set("read_ts:mixed", "100");
  message("mixed", "a", 1, 150);
  message("mixed", "b", 2, 200);
  set("read_ts:current", "300");
  message("current", "a", 1, 300);
  set("read_ts:plus", "+100");
  message("plus", "a", 1, 120);
  set("read_ts:junk", "abc");
  message("junk", "a", 1, 120);

  // The two that move are own and plus. The "+100" is read as 100 and written back as a plain 120,
  // current already stands at its newest message, and an unreadable marker is neither moved nor
  // replaced.
  EXPECT_EQ(advance(), 2);
  EXPECT_EQ(get("read_ts:own"), "200");
  EXPECT_EQ(get("read_ts:mixed"), "100");
  EXPECT_EQ(get("read_ts:current"), "300");
  EXPECT_EQ(get("read_ts:plus"), "120");
  EXPECT_EQ(get("read_ts:junk"), "abc");
  // Nothing is left to move, so repeating the call is harmless.
  EXPECT_EQ(advance(), 0);
}

TEST_F(ReadMarkersTest, AnAutomaticAdvanceCountsAsARealRead) {
  set("read_ts:g", "100");
  set("read_auto:g", "100");
  message("g", "a", 1, 150);
  // The writes above have already logged a change for this group, so the log is emptied to make
  // the count below come from the advance alone.
  exec("DELETE FROM acct_changes");
  EXPECT_EQ(advance(), 1);
  EXPECT_EQ(get("read_auto:g"), std::nullopt);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM acct_changes WHERE key = 'read/g'"), 1);
}

TEST_F(ReadMarkersTest, MergeMovesForwardOrAnywhereWhileProvisional) {
  EXPECT_TRUE(merge_read_cursor(store(), "g", 100).value()) << "created";
  EXPECT_EQ(get("read_ts:g"), "100");
  struct Step {
    const char* what;
    std::optional<std::string> mark;
    std::int64_t timestamp;
    bool wrote;
    const char* after;
  };
  // The steps share one row and depend on their order: each starts from the marker the previous
  // one left. A read_auto of 149 beside a read_ts of 150 doesn't make the marker provisional, so
  // 90 is refused; once both say 150, the same 90 is accepted.
  for (const auto& step : std::vector<Step>{{"forward", std::nullopt, 150, true, "150"},
                                            {"backward", std::nullopt, 90, false, "150"},
                                            {"equal", std::nullopt, 150, false, "150"},
                                            {"stale mark", "149", 90, false, "150"},
                                            {"provisional backward", "150", 90, true, "90"}}) {
    if (step.mark) exec("INSERT OR REPLACE INTO config (key, value) VALUES ('read_auto:g', '" + *step.mark + "')");
    EXPECT_EQ(merge_read_cursor(store(), "g", step.timestamp).value(), step.wrote) << step.what;
    EXPECT_EQ(get("read_ts:g"), step.after) << step.what;
  }
  EXPECT_EQ(get("read_auto:g"), std::nullopt) << "the write ended the provisional state";
  // A group without a marker takes whatever timestamp comes first, even a negative one.
  EXPECT_TRUE(merge_read_cursor(store(), "n", -5).value());
  EXPECT_EQ(get("read_ts:n"), "-5");
}

TEST_F(ReadMarkersTest, GetReadAutoComparesTheTrimmedMark) {
  // An absent mark is not an error, it simply isn't provisional.
  EXPECT_FALSE(get_read_auto(store(), "g", 42).value());
  set("read_auto:g", " 42 ");
  EXPECT_TRUE(get_read_auto(store(), "g", 42).value());
  EXPECT_FALSE(get_read_auto(store(), "g", 41).value());
  set("read_auto:g", "42a");
  EXPECT_FALSE(get_read_auto(store(), "g", 42).value());
}

}  // namespace
}  // namespace corvetail::core::testing
