/*
 * Checks four small helpers that need no store: one turns an unclassified table into an error, one
 * matches setting keys against patterns, one looks for the messages table in a merge result, and
 * one combines group owners into a bit mask. The cases concentrate on near misses and on empty
 * input.
 */
#include "core/store/account_split_store.hpp"

#include <gtest/gtest.h>

namespace corvetail::core {
namespace {

// A type known only to this test, which shows that unknown_table_error passes through whatever
// kind its caller uses.
enum class TableKind { Copied, Skipped };

TEST(AccountSplitStore, UnknownTablesAreRefusedByName) {
  EXPECT_EQ(unknown_table_error(std::optional<TableKind>(TableKind::Skipped), "x").value(), TableKind::Skipped);
  auto refused = unknown_table_error(std::optional<TableKind>{}, "tabla_rara");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "tabla desconocida tabla_rara");
}

TEST(AccountSplitStore, DeviceSettingsPatterns) {
  struct Case {
    const char* key;
    bool device;
  };
  // "firewall:" matches as a prefix, even with nothing after the colon. "network_version" must
  // match whole and in the same case, so one letter more or less fails.
  for (auto [key, device] : {Case{"firewall:uac_declined_at", true}, Case{"firewall:", true},
                             Case{"firewall", false}, Case{"network_version", true},
                             Case{"network_version2", false}, Case{"network_versio", false},
                             Case{"Network_version", false}, Case{"content_filter:last_update", true},
                             Case{"read_ts:g", false}}) {
    EXPECT_EQ(key_matches_patterns(kDeviceSettingsPatterns, key), device) << key;
  }
  EXPECT_FALSE(key_matches_patterns({}, "network_version"));
  const std::array<std::string_view, 1> empty_pattern = {""};
  EXPECT_TRUE(key_matches_patterns(empty_pattern, ""));
  EXPECT_FALSE(key_matches_patterns(empty_pattern, "x"));
}

TEST(AccountSplitStore, OnlyTheMessagesTableItselfCounts) {
  EXPECT_FALSE(has_messages_table({}));
  const std::vector<MergedTable> look_alike = {{"messages_old", 3}, {"Messages", 2}, {"message_contenders", 1}};
  EXPECT_FALSE(has_messages_table(look_alike));
  // An empty messages table still counts; what matters is the exact name, not the number of rows.
  const std::vector<MergedTable> merged = {{"groups", 1}, {"messages", 0}};
  EXPECT_TRUE(has_messages_table(merged));
}

TEST(AccountSplitStore, OwnerMasks) {
  const std::vector<std::string> groups = {"a", "b", "marked", "marked_plus", "unknown"};
  const std::map<std::string, std::uint64_t> owners = {
      {"a", 0b101}, {"b", 0b10}, {"marked", kFallbackOwnerMark}, {"marked_plus", kFallbackOwnerMark | 0b100}};
  // Bit k of the result stands for the fallback owner. kFallbackOwnerMark in the map is turned
  // into that bit, here 1 << 5 = 32.
  const unsigned k = 5;
  struct Case {
    const char* what;
    std::vector<std::uint32_t> positions;
    std::uint64_t mask;
  };
  // Positions index into groups, and their masks are joined with OR: 0b101 and 0b10 give 0b111,
  // and the same group twice stays 0b101. A group absent from owners falls back to bit k.
  for (const auto& [what, positions, mask] :
       std::vector<Case>{{"nothing", {}, 0},
                         {"two groups", {0, 1}, 0b111},
                         {"mark alone", {2}, 1u << k},
                         {"mark and a bit", {3}, 0b100 | (1u << k)},
                         {"unknown group", {4}, 1u << k},
                         {"same group twice", {0, 0}, 0b101}}) {
    EXPECT_EQ(owner_mask_of_names(positions, groups, owners, k), mask) << what;
  }
  // With no owners at all, a known position also falls back to bit k.
  EXPECT_EQ(owner_mask_of_names(std::vector<std::uint32_t>{0}, groups, {}, k), 1u << k);
}

}  // namespace
}  // namespace corvetail::core
