// The display name saved in the profile and reconciled with the account's name.
#include <gtest/gtest.h>

#include "app/commands/identity/account_name.hpp"
#include "app/commands/identity/identity_commands.hpp"
#include "app/commands/identity/name_reconciliation.hpp"
#include "core/identity/profile_file.hpp"
#include "core/store/account_changes.hpp"
#include "core/store/account_records.hpp"
#include "tests/app/commands/identity/command_fixture.hpp"

namespace corvetail::app::testing {
namespace {

class DisplayNameTest : public CommandTest {
 protected:
  void SetUp() override { start_account(kAbandonPhrase); }

  /// Another device's write of the account name.
  void account_name_from_elsewhere(std::string_view name) {
    const core::RecordV1 record{"profile/name", 1000, 7, 0, false, Bytes(as_bytes(name).begin(), as_bytes(name).end())};
    ASSERT_TRUE(core::put_acct_state(*store, std::span(&record, 1)));
  }

  std::optional<std::string> stored_account_name() {
    const auto records = core::list_acct_state(*store).value();
    for (const auto& record : records) {
      if (record.key == "profile/name" && !record.deleted) return std::string(record.value.begin(), record.value.end());
    }
    return std::nullopt;
  }

  std::string saved_profile_name() { return core::load_profile(account_folder, own_peer.to_bytes())->display_name; }

  void rename(const std::string& name) { ASSERT_EQ(*call(&set_display_name, {{"name", name}}), "null"); }
};

TEST_F(DisplayNameTest, AFirstNameIsSavedAndPublished) {
  rename("Ana");
  EXPECT_EQ(saved_profile_name(), "Ana");
  EXPECT_EQ(stored_account_name(), "Ana");
  EXPECT_EQ(setting("acct:name_base"), "Ana");
  EXPECT_EQ(setting("acct:name_seen"), "Ana");
  EXPECT_EQ(core::count_acct_changes(*store).value(), 1u);
  // The same name again writes nothing new.
  rename("Ana");
  EXPECT_EQ(core::count_acct_changes(*store).value(), 1u);
}

TEST_F(DisplayNameTest, PlaceholderAndBlankNamesAreSavedButNeverPublished) {
  for (const std::string name : {"anon_1a2b3c4d", "   "}) {
    rename(name);
    EXPECT_EQ(saved_profile_name(), name);
    EXPECT_FALSE(stored_account_name());
    EXPECT_EQ(setting("acct:name_base"), name);
  }
}

TEST_F(DisplayNameTest, AnAccountThatNeverReconciledAdoptsTheAccountsName) {
  account_name_from_elsewhere("Bea");
  rename("anon_1a2b3c4d");
  EXPECT_EQ(env.state.account->display_name(), "Bea");
  EXPECT_EQ(saved_profile_name(), "Bea");
  EXPECT_EQ(setting("acct:name_base"), "Bea");
  EXPECT_EQ(setting("acct:name_seen"), "Bea");
}

TEST_F(DisplayNameTest, ANameChangedElsewhereIsAdoptedWhenThisDeviceKeptItsOwn) {
  rename("Ana");
  account_name_from_elsewhere("Ana María");
  EXPECT_TRUE(reconcile_profile_name(env.state, *store));
  EXPECT_EQ(saved_profile_name(), "Ana María");
}

TEST_F(DisplayNameTest, WhenBothChangedTheChangeMadeHereWins) {
  rename("Ana");
  account_name_from_elsewhere("Otra");
  rename("Anita");
  EXPECT_EQ(stored_account_name(), "Anita");
  EXPECT_EQ(saved_profile_name(), "Anita");
  EXPECT_EQ(setting("acct:name_seen"), "Anita");
}

TEST_F(DisplayNameTest, AnAdoptedNameIsCleanedAndCut) {
  rename("Ana");
  account_name_from_elsewhere(" Bea\x01triz" + std::string(70, 'x') + " ");
  EXPECT_TRUE(reconcile_profile_name(env.state, *store));
  EXPECT_EQ(saved_profile_name(), "Beatriz" + std::string(57, 'x'));
}

TEST_F(DisplayNameTest, BlanksPublishedFromHereAreDroppedOneReconciliationLater) {
  rename(" Ana ");
  EXPECT_EQ(stored_account_name(), " Ana ");
  EXPECT_TRUE(reconcile_profile_name(env.state, *store));
  EXPECT_EQ(saved_profile_name(), "Ana");
}

TEST_F(DisplayNameTest, ADeletedAccountNameForgetsTheSeenName) {
  rename("Ana");
  const core::RecordV1 deleted{"profile/name", 2000, 7, 0, true, {}};
  ASSERT_TRUE(core::put_acct_state(*store, std::span(&deleted, 1)));
  reconcile_profile_name(env.state, *store);
  EXPECT_FALSE(setting("acct:name_seen"));
}

TEST_F(DisplayNameTest, AProfileThatCannotBeWrittenFailsTheCommand) {
  std::filesystem::remove(account_folder / "profile.bin");
  std::filesystem::create_directories(account_folder / "profile.bin" / "blocked");
  auto answer = call(&set_display_name, {{"name", "Ana"}});
  EXPECT_FALSE(answer);
  EXPECT_FALSE(stored_account_name());
}

}  // namespace
}  // namespace corvetail::app::testing
