// The display name saved in the profile and reconciled with the account's name.
#include <gtest/gtest.h>

#include "app/commands/identity/identity_commands.hpp"
#include "app/pchat/account/records/profile_name_sync.hpp"
#include "app/pchat/host/pchat_host.hpp"
#include "core/identity/profile_file.hpp"
#include "core/store/account_records.hpp"
#include "tests/app/commands/identity/command_fixture.hpp"

namespace corvetail::app::testing {
namespace {

// The running account's private-chat service, on the application's own host.
class DisplayNameTest : public CommandTest {
 protected:
  // The account has to be started first, since the host takes its store and its keypair. The
  // account object is shared with env, so a name adopted by the service is also seen through
  // env.state.account. The parts left null are not needed for names.
  void SetUp() override {
    start_account(kAbandonPhrase);
    pchat::PchatHostParts parts{.store = store,
                                .identity = env.state.account->running()->keypair,
                                .alive_nerves = nullptr,
                                .relay_memory = nullptr,
                                .timers = nullptr,
                                .account = env.state.account,
                                .subscribe_topic = nullptr,
                                .prepare_chat_record = nullptr,
                                .start_group_backfill = nullptr};
    pchat::NodeTransport transport;
    transport.timers = std::make_shared<p2p::ManualTimerSource>();
    env.state.pchat_service =
        std::make_shared<pchat::PchatService>(std::make_shared<pchat::PchatHost>(std::move(parts)), std::move(transport));
  }
  pchat::PchatService& service() { return *env.state.pchat_service; }

  /// Another device's record of the account name, read from the nodes.
  void account_name_from_elsewhere(const std::optional<std::string>& name) {
    core::AcctMap read;
    // A missing name becomes a record without a value, which stands for a deleted one. The counter
    // is raised before use, so the first record carries 1001 and each later one is newer than the
    // last.
    read.records["profile/name"] =
        core::AcctRecord{name ? std::optional(Bytes(as_bytes(*name).begin(), as_bytes(*name).end())) : std::nullopt,
                         ++elsewhere_lamport, 7, 0};
    ASSERT_TRUE(service().account_replica().save_read_state(read, std::nullopt));
  }
  std::uint64_t elsewhere_lamport = 1000;

  // A deleted record is passed over, so a name that was deleted and one that was never written
  // both give nullopt.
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
  // The whole record is kept for the comparison, so a second write of the same name would show
  // even though the text is equal.
  const auto written = service().account_replica().record("profile/name");
  // The same name again writes nothing new.
  rename("Ana");
  EXPECT_EQ(service().account_replica().record("profile/name"), written);
}

TEST_F(DisplayNameTest, APlaceholderNameIsSavedButNeverPublished) {
  // The name is kept on this device and remembered as the base of later comparisons, but the
  // account record that other devices read is not written.
  rename("anon_1a2b3c4d");
  EXPECT_EQ(saved_profile_name(), "anon_1a2b3c4d");
  EXPECT_FALSE(stored_account_name());
  EXPECT_EQ(setting("acct:name_base"), "anon_1a2b3c4d");
}

// Nobody could read such a name, so the profile keeps the one it had.
TEST_F(DisplayNameTest, ANameTheCleaningEmptiesIsRefused) {
  rename("Ana");
  // The second name holds more than blanks, yet cleaning leaves nothing of it either. The refusal
  // comes before any write, so both the profile and the account record keep "Ana".
  for (const std::string name : {"   ", "\xE2\x80\xAE\n\xE2\x81\xA6"}) {
    EXPECT_FALSE(call(&set_display_name, {{"name", name}})) << name;
    EXPECT_EQ(saved_profile_name(), "Ana");
    EXPECT_EQ(stored_account_name(), "Ana");
  }
}

TEST_F(DisplayNameTest, AnAccountThatNeverReconciledAdoptsTheAccountsName) {
  // The account's name arrives before this device has stored a base. With nothing to compare
  // against, the account's name wins even over the name being set in this call.
  account_name_from_elsewhere("Bea");
  rename("anon_1a2b3c4d");
  EXPECT_EQ(env.state.account->display_name(), "Bea");
  EXPECT_EQ(saved_profile_name(), "Bea");
  EXPECT_EQ(setting("acct:name_base"), "Bea");
  EXPECT_EQ(setting("acct:name_seen"), "Bea");
}

TEST_F(DisplayNameTest, ANameChangedElsewhereIsAdoptedWhenThisDeviceKeptItsOwn) {
  // After this the base, the profile and the account record all say "Ana". Only the account's name
  // then moves away from the base, so the change was made elsewhere and is adopted.
  rename("Ana");
  account_name_from_elsewhere("Ana María");
  EXPECT_TRUE(pchat::sync_profile_name(service()));
  EXPECT_EQ(saved_profile_name(), "Ana María");
}

TEST_F(DisplayNameTest, WhenBothChangedTheChangeMadeHereWins) {
  rename("Ana");
  account_name_from_elsewhere("Otra");
  // The base is "Ana", the account says "Otra" and the profile now says "Anita". Both sides moved
  // away from the base, so the local name is published over the other.
  rename("Anita");
  EXPECT_EQ(stored_account_name(), "Anita");
  EXPECT_EQ(saved_profile_name(), "Anita");
  EXPECT_EQ(setting("acct:name_seen"), "Anita");
}

TEST_F(DisplayNameTest, AnAdoptedNameIsCleanedAndCut) {
  rename("Ana");
  // The control character and the outer blanks go first and the cut comes after: "Beatriz" has 7
  // characters, so 57 of the 70 x remain, 64 in all.
  account_name_from_elsewhere(" Bea\x01triz" + std::string(70, 'x') + " ");
  EXPECT_TRUE(pchat::sync_profile_name(service()));
  EXPECT_EQ(saved_profile_name(), "Beatriz" + std::string(57, 'x'));
}

// The name every peer is shown is saved as the account name reads back, so the next
// reconciliation finds nothing to adopt.
TEST_F(DisplayNameTest, ANameIsSavedAndPublishedClean) {
  // The literal is split before "Ana" because the A would otherwise be read as one more hex digit
  // of the escape. After cleaning, "Ana " takes 4 of the 64 characters and leaves room for 60 x.
  rename(" \xE2\x80\xAE" "Ana\x01 " + std::string(70, 'x') + " ");
  const std::string clean = "Ana " + std::string(60, 'x');
  EXPECT_EQ(saved_profile_name(), clean);
  EXPECT_EQ(env.state.account->display_name(), clean);
  EXPECT_EQ(stored_account_name(), clean);
  // False means that nothing was adopted. Had the profile kept the uncleaned text, it would differ
  // from the account's name here.
  EXPECT_FALSE(pchat::sync_profile_name(service()));
  EXPECT_EQ(saved_profile_name(), clean);
}

TEST_F(DisplayNameTest, ADeletedAccountNameForgetsTheSeenName) {
  rename("Ana");
  // The deletion reaches this device as a record without a value. Reconciling then removes the
  // remembered name, so a name that no longer exists is not taken as seen.
  account_name_from_elsewhere(std::nullopt);
  pchat::sync_profile_name(service());
  EXPECT_FALSE(setting("acct:name_seen"));
}

TEST_F(DisplayNameTest, AProfileThatCannotBeWrittenFailsTheCommand) {
  std::filesystem::remove(account_folder / "profile.bin");
  // A folder with something in it stands where the profile file belongs, so the save cannot
  // replace it.
  std::filesystem::create_directories(account_folder / "profile.bin" / "blocked");
  auto answer = call(&set_display_name, {{"name", "Ana"}});
  EXPECT_FALSE(answer);
  // The profile is saved before the name is published, so a failed save leaves the account record
  // unwritten and other devices never see the name.
  EXPECT_FALSE(stored_account_name());
}

}  // namespace
}  // namespace corvetail::app::testing
