/*
 * Checks which of two records for the same key survives a merge, and which records arriving in a
 * page are refused before they are merged. A table runs one held and one incoming record per case
 * through a fresh map. The later tests cover ties between live and deleted records, merging a
 * whole map, page admission and the order in which taken keys are reported. The outcome must
 * depend on the records alone, so that devices which see them in a different order end up with the
 * same state.
 */
#include "core/account_state/acct_map.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace corvetail::core {
namespace {

// The defaults for device and wall time make two records tie on both unless a case sets them, so a
// row can vary one field alone.
AcctRecord live(Bytes value, std::uint64_t lamport, std::uint64_t device = 1, std::int64_t wall_s = 100) {
  return AcctRecord{std::move(value), lamport, device, wall_s};
}
// A deletion has no value at all, which is not the same as a live record whose value is empty.
AcctRecord gone(std::uint64_t lamport, std::uint64_t device = 1, std::int64_t wall_s = 100) {
  return AcctRecord{std::nullopt, lamport, device, wall_s};
}
Bytes counter(std::int64_t number) {
  Bytes out(8);
  // Writes the highest byte first: i = 0 shifts by 56 and i = 7 by 0, so 5 becomes seven zero
  // bytes and a 5.
  for (int i = 0; i < 8; ++i) out[i] = static_cast<std::uint8_t>(static_cast<std::uint64_t>(number) >> (56 - 8 * i));
  return out;
}
// The size can be set so that a case can carry a readable version in a value of the wrong length.
Bytes group_key(std::uint32_t version, std::size_t size = 36) {
  Bytes out(size, 0xAB);
  for (int i = 0; i < 4 && i < static_cast<int>(size); ++i) out[i] = static_cast<std::uint8_t>(version >> (24 - 8 * i));
  return out;
}

struct MergeCase {
  const char* name;
  std::string key;
  AcctRecord held;
  AcctRecord incoming;
  // True when the incoming record replaces the held one.
  bool taken;
};

// Ordinary keys are decided by a chain: lamport, device, live over deleted, value bytes, wall
// time. Each step counts only when the earlier ones tie. In the first row the incoming value is
// the smaller one, which shows that lamport 6 over 5 settles it before values are looked at.
TEST(AcctMergeTest, EachKeyClassDecidesAsItsRuleSays) {
  // Counter keys compare the stored number first, so 6 at lamport 1 replaces 5 at lamport 9, and a
  // live counter outlasts a newer deletion. Group keys compare the version in the same way, but
  // only a value of exactly 36 bytes has one. Both classes fall back to the chain when the numbers
  // are equal or neither side has a well-formed value. The rows with set/inbox_epochs and read
  // show that a near match of the name stays ordinary.
  const MergeCase cases[] = {
      {"larger lamport wins", "grp/a", live({1}, 5), live({0}, 6), true},
      {"smaller lamport loses", "grp/a", live({1}, 5), live({9}, 4), false},
      {"equal lamport: larger device", "grp/a", live({1}, 5, 2), live({0}, 5, 3), true},
      {"equal lamport: smaller device", "grp/a", live({1}, 5, 3), live({9}, 5, 2), false},
      {"device compared unsigned", "grp/a", live({1}, 5, 7), live({0}, 5, UINT64_MAX), true},
      {"ordinary live beats deleted", "grp/a", gone(5), live({}, 5), true},
      {"ordinary deleted loses to live", "grp/a", live({}, 5), gone(5), false},
      {"larger value bytes", "grp/a", live({1, 2}, 5), live({1, 3}, 5), true},
      {"proper prefix is smaller", "grp/a", live({1, 2}, 5), live({1}, 5), false},
      {"bytes are unsigned", "grp/a", live({0x7F}, 5), live({0x80}, 5), true},
      {"equal values: larger wall", "grp/a", live({1}, 5, 1, 10), live({1}, 5, 1, 11), true},
      {"both deleted: larger wall", "grp/a", gone(5, 1, -3), gone(5, 1, -2), true},
      {"all equal: held stays", "grp/a", live({1}, 5), live({1}, 5), false},
      {"counter: larger number wins over lamport", "read/g", live(counter(5), 9), live(counter(6), 1), true},
      {"counter: smaller number loses", "read/g", live(counter(5), 1), live(counter(3), 9), false},
      {"counter: negative loses to zero", "read/g", live(counter(0), 1), live(counter(-1), 9), false},
      {"counter: live beats newer deletion", "read/g", live(counter(5), 1), gone(9), false},
      {"counter: live replaces deletion", "read/g", gone(9), live(counter(1), 1), true},
      {"counter: both deleted by chain", "read/g", gone(3), gone(4), true},
      {"counter: 8 bytes beat other length", "read/g", live({1}, 9), live(counter(1), 1), true},
      {"counter: other length loses to 8", "read/g", live(counter(1), 1), live({1}, 9), false},
      {"counter: equal numbers by chain", "read/g", live(counter(2), 1, 5), live(counter(2), 1, 6), true},
      {"inbox epoch is a counter", "set/inbox_epoch", live(counter(2), 1), live(counter(1), 9), false},
      {"longer name is ordinary", "set/inbox_epochs", live(counter(2), 1), live(counter(1), 9), true},
      {"4-byte read is ordinary", "read", live(counter(2), 1), live(counter(1), 9), true},
      {"gkey: larger version wins", "gkey/g", live(group_key(1), 9), live(group_key(2), 1), true},
      {"gkey: smaller version loses", "gkey/g", live(group_key(2), 1), live(group_key(1), 9), false},
      {"gkey: 35 bytes never replace 36", "gkey/g", live(group_key(1), 1), live(group_key(9, 35), 9), false},
      {"gkey: 36 bytes replace a deletion", "gkey/g", gone(9), live(group_key(1), 1), true},
      {"gkey: neither by chain, live wins", "gkey/g", gone(5), live({1}, 5), true},
      {"gkey: equal versions by chain", "gkey/g", live(group_key(2), 3, 1), live(group_key(2), 3, 2), true},
  };
  for (const auto& c : cases) {
    AcctMap map;
    acct_merge(map, c.key, c.held);
    // Merging the held record has already raised this mark, so it is cleared to show what the
    // incoming record alone does to it.
    map.seen_lamport = 0;
    EXPECT_EQ(acct_merge(map, c.key, c.incoming), c.taken) << c.name;
    EXPECT_EQ(map.records.at(c.key), c.taken ? c.incoming : c.held) << c.name;
    // A record that loses leaves the mark untouched, even when its own lamport is the larger one.
    EXPECT_EQ(map.seen_lamport, c.taken ? c.incoming.lamport : 0) << c.name;
  }
}

TEST(AcctMergeTest, LiveAndDeletedWithEqualClocksGoLiveForEveryClass) {
  // An empty value is neither an 8-byte counter nor a 36-byte group key, so all three keys reach
  // the chain, where live wins in both orders of arrival.
  for (const std::string key : {"grp/a", "read/g", "gkey/g"}) {
    AcctMap forward;
    acct_merge(forward, key, gone(4));
    EXPECT_TRUE(acct_merge(forward, key, live({}, 4))) << key;
    AcctMap backward;
    acct_merge(backward, key, live({}, 4));
    EXPECT_FALSE(acct_merge(backward, key, gone(4))) << key;
  }
}

TEST(AcctMergeTest, MergeAllTakesInKeyOrderAndKeepsTheLargestLamport) {
  AcctMap target;
  acct_merge(target, "b", live({1}, 10));
  AcctMap source;
  acct_merge(source, "c", live({1}, 3));
  acct_merge(source, "b", live({1}, 2));
  acct_merge(source, "a", live({1}, 7));
  // The source was filled as c, b, a, yet the result is in key order. Key b is missing because its
  // lamport 2 loses to the 10 already held.
  EXPECT_EQ(acct_merge_all(target, source), (std::vector<std::string>{"a", "c"}));
  EXPECT_EQ(target.seen_lamport, 10u);
}

TEST(AcctMergeTest, PageAdmissionRefusesAndCountsWhatNoDeviceMayWrite) {
  constexpr std::int64_t kCeiling = INT64_MAX;
  const std::string longest(256, 'k');
  struct AdmissionCase {
    const char* name;
    // Rows are written as key, lamport, device, wall time, deleted flag and value.
    RecordV1 row;
    bool admitted;
  };
  // The lamport of a row is signed, so 2^63 has to be written as INT64_MIN and 2^64 - 1 as -1;
  // both lie above the largest lamport admitted.
  const AdmissionCase cases[] = {
      {"256-byte key", {longest, 1, 1, 0, false, {1}}, true},
      {"257-byte key", {longest + "k", 1, 1, 0, false, {1}}, false},
      {"empty key", {"", 1, 1, 0, false, {1}}, false},
      {"space in key", {"grp/a b", 1, 1, 0, false, {1}}, false},
      {"control byte", {"grp/\x1f", 1, 1, 0, false, {1}}, false},
      {"byte above 0x7E", {"grp/\x7f", 1, 1, 0, false, {1}}, false},
      {"deletion with a value", {"grp/a", 1, 1, 0, true, {1}}, false},
      {"deletion without value", {"grp/a", 1, 1, 0, true, {}}, true},
      {"65,536-byte value", {"grp/a", 1, 1, 0, false, Bytes(65'536)}, true},
      {"65,537-byte value", {"grp/a", 1, 1, 0, false, Bytes(65'537)}, false},
      {"lamport 2^63 - 1", {"grp/a", kCeiling, 1, 0, false, {1}}, true},
      {"lamport 2^63", {"grp/a", INT64_MIN, 1, 0, false, {1}}, false},
      {"lamport 2^64 - 1", {"grp/a", -1, 1, 0, false, {1}}, false},
  };
  for (const auto& c : cases) {
    AcctMap map;
    // Each row is sent as a page of its own, so it is either the one record stored or the one
    // refused.
    const auto result = merge_page_records(map, std::span(&c.row, 1));
    EXPECT_EQ(result.refused, c.admitted ? 0u : 1u) << c.name;
    EXPECT_EQ(map.records.size(), c.admitted ? 1u : 0u) << c.name;
  }
}

TEST(AcctMergeTest, PageRecordsKeepPageOrderAndRoundTripTheirRows) {
  // The largest device number, a negative wall time and a deletion are the values most easily
  // damaged on the way into the map and back.
  const std::vector<RecordV1> page = {{"z", 3, UINT64_MAX, -5, false, {1}}, {"a", 2, 9, 7, true, {}}};
  AcctMap map;
  const auto result = merge_page_records(map, page);
  // Taken keys follow the page, z before a, where merging a whole map reports them in key order.
  EXPECT_EQ(result.taken, (std::vector<std::string>{"z", "a"}));
  EXPECT_EQ(acct_row("z", map.records.at("z")), page[0]);
  EXPECT_EQ(acct_row("a", map.records.at("a")), page[1]);
  EXPECT_TRUE(map.records.at("a").deleted());
}

}  // namespace
}  // namespace corvetail::core
