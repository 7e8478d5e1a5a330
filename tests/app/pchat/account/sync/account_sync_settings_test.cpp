// The sync pass's "acct:" bookkeeping read from damaged and edge texts: page notes, the
// vault-partial mark and its range, the freshness time and the dirty token.
#include "app/pchat/account/sync/account_sync_settings.hpp"

#include <gtest/gtest.h>

#include "core/store/account_dirty.hpp"
#include "tests/app/pchat/pchat_test_env.hpp"

namespace corvetail::app::pchat {
namespace {

using namespace testing;

// Works on the service's settings alone, without nodes or a replica: each test writes a raw text,
// calls one function and reads the text back.
class AccountSyncSettingsTest : public ::testing::Test, protected ServiceFixture {
 protected:
  void set(const std::string& key, const std::string& value) { ASSERT_TRUE(service->config_set(key, value)); }
  std::optional<std::string> get(const std::string& key) { return service->config_get(key); }
};

TEST_F(AccountSyncSettingsTest, PageNotesNeedAVersionAndExactly64HexDigits) {
  const std::string digits(64, 'a');
  // Upper-case digits and a leading plus are accepted. The digest must have exactly 64 digits, so
  // 63, 66 or a "g" among them fail, as does an empty or negative version. The last number is
  // 2^64, one more than an unsigned 64-bit version can hold.
  const struct {
    std::string text;
    bool valid;
  } cases[] = {
      {"12:" + digits, true},         {"12:" + std::string(64, 'A'), true}, {"+12:" + digits, true},
      {"12:" + digits.substr(1), false}, {"12:" + digits + "aa", false},  {"12:" + digits.substr(1) + "g", false},
      {":" + digits, false},          {"-1:" + digits, false},             {"18446744073709551616:" + digits, false},
  };
  for (const auto& c : cases) {
    set("acct:page_seen:4:2", c.text);
    EXPECT_EQ(read_page_note(*service, 4, 2).has_value(), c.valid) << c.text;
  }
  set("acct:page_seen:4:2", "12:" + digits);
  // The note alone says only that this version of the page was seen. It counts as this device's
  // own once acct:page_ver:2 names version 12 too.
  EXPECT_FALSE(read_own_pending_page(*service, 4, 2)) << "this device wrote no version of page 2";
  set("acct:page_ver:2", "12");
  EXPECT_EQ(read_own_pending_page(*service, 4, 2)->version, 12u);
}

TEST_F(AccountSyncSettingsTest, VaultPartialMarkKeepsOnlyAnOrderedRange) {
  using Range = std::optional<std::pair<std::uint64_t, std::uint64_t>>;
  // A bad range is dropped without losing the mark: "9:5:3" and "9:3" both still give 9. Text with
  // no number gives 0, surrounding spaces are ignored, and a range of a single version such as 1:1
  // is valid.
  const struct {
    std::string text;
    VaultPartial parsed;
  } cases[] = {
      {"9", {9, std::nullopt}}, {"9:3:5", {9, Range{{3, 5}}}}, {"9:5:3", {9, std::nullopt}},
      {"9:3", {9, std::nullopt}}, {"x", {0, std::nullopt}},    {" 7:1:1 ", {7, Range{{1, 1}}}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_vault_partial(c.text), c.parsed) << c.text;

  // Success here means that nothing went wrong, not that something was written.
  ASSERT_TRUE(widen_vault_partial(*service, 14));
  EXPECT_FALSE(get("acct:vault_partial")) << "no mark, nothing to widen";
  set("acct:vault_partial", "9");
  ASSERT_TRUE(widen_vault_partial(*service, 14));
  // A mark without a range starts one at a single version, so both ends are 14.
  EXPECT_EQ(get("acct:vault_partial"), "9:14:14");
  ASSERT_TRUE(widen_vault_partial(*service, 11));
  // Version 11 lies below the range and moves only its lower end.
  EXPECT_EQ(get("acct:vault_partial"), "9:11:14");

  set("acct:vault_partial", "9:10:12");
  clear_vault_partial_if_read(*service, {10, 12});
  EXPECT_EQ(get("acct:vault_partial"), "9:10:12") << "roots this device published do not count";
  // Version 13 is newer than the mark's 9 and lies outside 10 to 12, so it is a root this device
  // did not publish, and the mark can go.
  clear_vault_partial_if_read(*service, {13});
  EXPECT_FALSE(get("acct:vault_partial"));
  set("acct:vault_partial", "9");
  // Both versions are older than the mark's 9, so reading them does not settle it.
  clear_vault_partial_if_read(*service, {3, 8});
  EXPECT_EQ(get("acct:vault_partial"), "9");
}

TEST_F(AccountSyncSettingsTest, FreshnessMovesForwardAtMostOncePerGap) {
  // The gap is inclusive: from 1000 with a gap of 60, 1059 is too early and 1060 moves the time. A
  // clock that went back changes nothing, and an unreadable or missing time is replaced. In the
  // last case the times differ by only 6, while adding 60 to the held time would overflow a signed
  // 64-bit number.
  const struct {
    std::optional<std::string> held;
    std::int64_t now, gap;
    std::string after;
  } cases[] = {
      {"1000", 1059, 60, "1000"}, {"1000", 1060, 60, "1060"}, {"1000", 999, 1, "1000"},
      {"abc", 5, 60, "5"},        {std::nullopt, 5, 60, "5"}, {"9223372036854775800", 9223372036854775806, 60, "9223372036854775800"},
  };
  for (const auto& c : cases) {
    if (c.held) set("acct:fresh_at", *c.held); else service->config_delete("acct:fresh_at");
    raise_fresh_at(*service, c.now, c.gap);
    EXPECT_EQ(get("acct:fresh_at"), c.after) << c.held.value_or("(none)") << " at " << c.now;
  }
}

TEST_F(AccountSyncSettingsTest, DirtyMarkGoesOnlyWhileItHoldsTheTokenReadEarlier) {
  mark_account_dirty(*service);
  // The token is read between the two marks, like a pass that notes it before it starts
  // publishing. The second mark stores a different token, so the first clear must leave it alone.
  const auto token = get(std::string(core::kAcctDirtySetting));
  mark_account_dirty(*service);
  clear_dirty_if_unchanged(*service, token);
  EXPECT_TRUE(get(std::string(core::kAcctDirtySetting))) << "a change came after the token";
  clear_dirty_if_unchanged(*service, get(std::string(core::kAcctDirtySetting)));
  EXPECT_FALSE(get(std::string(core::kAcctDirtySetting)));
}

TEST_F(AccountSyncSettingsTest, OnlyASuccessfulOutcomeMovesTheSyncTimeAndClearsTheError) {
  AccountSyncOutcome slot;
  set("acct:error", "antes");
  // An outcome without success leaves the earlier error text in place and writes no sync time.
  record_sync_outcome(*service, slot, {AccountSyncOutcome::NotAccepted{}});
  EXPECT_EQ(get("acct:error"), "antes");
  EXPECT_FALSE(get("acct:synced_at"));
  // A partial publication counts as success here: it removes the error and records the time,
  // although pages are still to be written.
  record_sync_outcome(*service, slot, {AccountSyncOutcome::PartlyPublished{1, 2}});
  EXPECT_FALSE(get("acct:error"));
  EXPECT_EQ(get("acct:synced_at"), std::to_string(env->now));
  EXPECT_TRUE(slot.is<AccountSyncOutcome::PartlyPublished>());
}

}  // namespace
}  // namespace corvetail::app::pchat
