// The safety settings' commands over a running account: the blocklist's figures as stored, and
// the moderation switch in memory and in its setting.
#include "app/commands/safety/safety_commands.hpp"

#include "core/store/account_foreign.hpp"
#include "core/store/blocklist.hpp"
#include "core/store/statement_helpers.hpp"
#include "tests/app/commands/identity/command_fixture.hpp"

namespace corvetail::app {
namespace {

class SafetyCommandsTest : public testing::CommandTest {
 protected:
  void SetUp() override { start_account(); }
};

TEST_F(SafetyCommandsTest, TheFilterStatusIsWhatTheStoreHolds) {
  // Nothing has stored an update time yet, so the answer carries "Nunca". Once the test stores one
  // below, that text comes back exactly as written, not turned into a date.
  EXPECT_EQ(*call(get_content_filter_status),
            R"({"csam_active":true,"terrorism_active":true,"blocklist_sha256_count":0,"blocklist_phash_count":0,)"
            R"("total_blocked_events":0,"last_blocklist_update":"Nunca"})");
  // Two sha256 entries and one phash entry must come back as the counts 2 and 1, each kind under
  // its own figure.
  ASSERT_TRUE(core::replace_source_blocklist(*store, "https://n.test/blocklist.json",
      {{"a", "sha256", ""}, {"b", "sha256", ""}, {"c", "phash", ""}}));
  ASSERT_TRUE(core::insert_blocked_event(*store, "a", "a", "sha256", "blocked", "send_media_file"));
  ASSERT_TRUE(core::set_config(*store, "content_filter:last_update", "1700000000"));
  EXPECT_EQ(*call(get_content_filter_status),
            R"({"csam_active":true,"terrorism_active":true,"blocklist_sha256_count":2,"blocklist_phash_count":1,)"
            R"("total_blocked_events":1,"last_blocklist_update":"1700000000"})");
}

TEST_F(SafetyCommandsTest, TheModerationSwitchChangesAtOnceAndIsStored) {
  EXPECT_EQ(*call(get_filter_enabled), "true") << "on at a first start";
  EXPECT_EQ(*call(set_filter_enabled, {{"enabled", false}}), "null");
  EXPECT_EQ(*call(get_filter_enabled), "false");
  EXPECT_EQ(setting("moderation:filter_enabled"), "false");
  // The text "no" is not converted to false; the call itself fails.
  EXPECT_FALSE(call(set_filter_enabled, {{"enabled", "no"}})) << "a mistyped argument is refused";
}

TEST_F(SafetyCommandsTest, TheSwitchIsClaimedForTheRunningAccount) {
  {
    // The inner block gives the writer back before the command runs, because the command has to
    // write to the same store.
    auto writer = store->lock_writer();
    // Plants a row that ties the switch to account ab12, so that its absence afterwards shows the
    // command removed it.
    ASSERT_TRUE(core::execute_sql(*writer, "INSERT INTO acct_foreign (key, account) VALUES ('mod/filter', 'ab12')"));
  }
  EXPECT_EQ(*call(set_filter_enabled, {{"enabled", false}}), "null");
  // value() unwraps the result of the read; the nullopt inside it means no account is recorded for
  // the key.
  EXPECT_EQ(core::get_foreign_account(*store, "mod/filter").value(), std::nullopt)
      << "the user's own gesture makes the switch this account's";
  auto reader = store->acquire_read_connection();
  // Besides dropping the claim, setting the switch leaves one row for it in acct_changes.
  EXPECT_EQ(core::query_int(*reader, "SELECT COUNT(*) FROM acct_changes WHERE key = 'mod/filter'").value(), 1);
}

}  // namespace
}  // namespace corvetail::app
