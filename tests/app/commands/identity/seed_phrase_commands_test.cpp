/*
 * Checks how the recovery phrase, its confirmation and the progress of a restore are answered. The
 * phrase comes from the running account in memory, the confirmation from a setting in the store,
 * and the restore status from a follow-up status once one is set, until then from the store's
 * record. Most tests start an account first, then change one of these sources and read the answer
 * through the command. One test starts no account, to show which commands still answer without a
 * store.
 */
#include <gtest/gtest.h>

#include "app/commands/identity/identity_commands.hpp"
#include "core/store/restore_marks.hpp"
#include "core/store/store_clock.hpp"
#include "p2p/util/hex.hpp"
#include "tests/app/commands/identity/command_fixture.hpp"

namespace corvetail::app::testing {
namespace {

class SeedPhraseCommandsTest : public CommandTest {};

TEST_F(SeedPhraseCommandsTest, ThePhraseIsAnsweredOnlyByItsCommand) {
  start_account(kAbandonPhrase);
  EXPECT_EQ(answer_json(&get_seed_phrase), kAbandonPhrase);
}

TEST_F(SeedPhraseCommandsTest, AnIdentityWithoutPhraseAnswersEmptyText) {
  start_account(kAbandonPhrase);
  // Only the phrase in memory is emptied. The command reads it there, so the phrase file still on
  // disk is not used to fill the gap.
  env.state.account->replace_seed_phrase("");
  EXPECT_EQ(answer_json(&get_seed_phrase), "");
}

TEST_F(SeedPhraseCommandsTest, AcknowledgedOnlyForTheExactText) {
  start_account(kAbandonPhrase, /*identity_is_new=*/true);
  struct Case {
    std::optional<std::string> stored;
    bool acknowledged;
  };
  // The absent value has to come first, because nothing removes the setting once a later case has
  // stored it. Another case or a trailing blank does not count as confirmed.
  const Case cases[] = {{std::nullopt, false}, {"true", true}, {"True", false}, {"true ", false}, {"false", false}};
  for (const auto& c : cases) {
    if (c.stored) {
      ASSERT_TRUE(core::set_config(*store, "identity:seed_acknowledged", *c.stored));
    }
    EXPECT_EQ(answer_json(&get_identity_status), (nlohmann::json{{"is_new", true}, {"seed_acknowledged", c.acknowledged}}))
        << (c.stored ? *c.stored : "(absent)");
  }
}

TEST_F(SeedPhraseCommandsTest, AcknowledgingRecordsTheConfirmation) {
  start_account(kAbandonPhrase);
  EXPECT_EQ(*call(&acknowledge_seed_phrase), "null");
  EXPECT_EQ(setting("identity:seed_acknowledged"), "true");
  EXPECT_EQ(answer_json(&get_identity_status)["seed_acknowledged"], true);
}

TEST_F(SeedPhraseCommandsTest, BeforeTheAccountIsOpenTheStatusStillAnswers) {
  // No store is open yet: the status falls back to false for both fields, while the
  // acknowledgement has nowhere to be written and fails.
  EXPECT_EQ(answer_json(&get_identity_status), (nlohmann::json{{"is_new", false}, {"seed_acknowledged", false}}));
  EXPECT_FALSE(call(&acknowledge_seed_phrase));
}

TEST_F(SeedPhraseCommandsTest, AnAccountThatNeverRestoredAnswersAFullRestoreStatus) {
  start_account(kAbandonPhrase);
  // The raw text is compared, not parsed JSON, so the order of the fields and the nulls are fixed
  // as well.
  EXPECT_EQ(*call(&get_restore_status),
            "{\"restoring\":false,\"started_at\":null,\"phase\":\"hecho\",\"account_read\":false,\"groups_total\":0,"
            "\"groups_ready\":0,\"groups_registered\":0,\"groups_synced\":0,\"hist_ok\":null,\"hist_total\":null,"
            "\"chats_total\":0,\"chats_ready\":0,\"vault_total\":0,\"vault_ready\":0,\"vault_thumbs\":0,"
            "\"source\":\"none\",\"nodes_alive\":0,\"nerves_connected\":0,\"last_sync_at\":null,\"error\":null,"
            "\"slow\":false,\"rev\":0}");
}

// Before the follow-up task's first cycle the record alone answers; after it, the task's status.
TEST_F(SeedPhraseCommandsTest, ARestoreAnswersFromItsRecordUntilTheTaskHasAStatus) {
  start_account(kAbandonPhrase);
  const auto account = hex_encode(env.state.account->running()->peer_id.to_bytes());
  const auto started = core::store_now_seconds() - 60;
  // The record names the account by the hex of its peer id. As it matches the running one, the
  // restore is reported with its start time and revision 0.
  ASSERT_TRUE(core::begin_restore_status(*store, started, account, 0));
  auto answer = answer_json(&get_restore_status);
  EXPECT_EQ(answer["restoring"], true);
  EXPECT_EQ(answer["started_at"], started);
  EXPECT_EQ(answer["phase"], "cuenta");
  EXPECT_EQ(answer["rev"], 0);
  // The same record is written again for another account, so the start time must no longer be
  // answered.
  ASSERT_TRUE(core::begin_restore_status(*store, started, "otra-cuenta", 0));
  answer = answer_json(&get_restore_status);
  EXPECT_EQ(answer["restoring"], false) << "a restore of another account is not this one's";
  EXPECT_EQ(answer["started_at"], nullptr);

  RestoreStatus followed;
  followed.restoring = true;
  followed.phase = "listas";
  followed.groups_total = 4;
  followed.rev = 7;
  // The stored record still names the other account at this point, yet the answer now comes from
  // the status set here.
  env.state.restore_status->set(followed);
  answer = answer_json(&get_restore_status);
  EXPECT_EQ(answer["phase"], "listas");
  EXPECT_EQ(answer["groups_total"], 4);
  EXPECT_EQ(answer["rev"], 7);
}

}  // namespace
}  // namespace corvetail::app::testing
