// The account-switch check on a real store: a new folder takes the running account, the same
// account changes nothing, another account's state and drafts are discarded with its data marked
// foreign and the restore status told, unless the account was created on this device.
#include "app/pchat/account/account_switch.hpp"

#include <gtest/gtest.h>

#include "core/records/pchat_records.hpp"
#include "core/store/account_foreign.hpp"
#include "core/store/account_replica_slot.hpp"
#include "core/store/composer_drafts.hpp"
#include "core/store/groups.hpp"
#include "core/store/pchat_links.hpp"
#include "core/store/settings.hpp"
#include "p2p/util/hex.hpp"
#include "tests/core/platform/temp_folder.hpp"

namespace corvetail::app::pchat {
namespace {

// Every test gets a fresh database in its own temporary folder, and `check` runs the switch check
// on it for the same running account at a fixed time. Its result is true when another account's
// state was discarded and false otherwise.
class AccountSwitchTest : public ::testing::Test {
 protected:
  AccountSwitchTest() : store(core::open_store(folder.path() / "db").value()) {}
  std::optional<std::string> config(const std::string& key) { return core::get_config(*store, key).value(); }
  void set(const std::string& key, const std::string& value) { ASSERT_TRUE(core::set_config(*store, key, value)); }
  Result<bool> check() { return check_account_switch(*store, own, 1'700'000'000); }
  void draft_in_group(const std::string& id) {
    core::Group group;
    group.id = id;
    ASSERT_TRUE(core::upsert_group(*store, group));
    ASSERT_EQ(core::set_composer_draft(*store, id, "mañana te cuento", 1), true);
  }

  // Declared before `store`: the constructor opens the database inside this folder, and the
  // reverse order of destruction lets go of the store first.
  corvetail::testing::TempFolder folder;
  core::SqliteStorePtr store;
  // 38 bytes give 76 hex digits, the same length as the `std::string(76, 'a')` that plays the
  // other account.
  const Bytes own = Bytes(38, 0xB0);
  const std::string own_hex = hex_encode(own);
};

TEST_F(AccountSwitchTest, ANewFolderTakesTheRunningAccountAndTheSameAccountChangesNothing) {
  draft_in_group("g");
  // Taking over an empty folder is not a switch, so the answer is false although `acct:account`
  // has just been written.
  EXPECT_EQ(check(), false);
  EXPECT_EQ(config("acct:account"), own_hex);
  set("acct:root_seen", "9");
  EXPECT_EQ(check(), false);
  EXPECT_EQ(config("acct:root_seen"), "9");
  EXPECT_FALSE(config("acct:boot")) << "the first projection still waits for its complete read";
  EXPECT_EQ(core::get_composer_draft(*store, "g").value(), "mañana te cuento");
}

TEST_F(AccountSwitchTest, AnotherAccountsStateIsDiscardedAndItsDataMarkedForeign) {
  for (const bool created_here : {false, true}) {
    corvetail::testing::TempFolder here;
    // This replaces the store of the fixture, or of the round before, so that both cases start
    // from an empty database.
    store = core::open_store(here.path() / "db").value();
    ASSERT_TRUE(core::insert_chat_link(*store, {Bytes(16, 0x99), 1, core::link_kind::permanent, 0, 0, false, false}));
    set("acct:account", std::string(76, 'a'));
    set("acct:root_seen", "9");
    set("acct:device", "00ff");
    // The value is the account's own id, not a plain flag.
    if (created_here) set("restore:created_here", own_hex);
    draft_in_group("g");

    EXPECT_EQ(check(), true);
    EXPECT_EQ(config("acct:account"), own_hex);
    EXPECT_EQ(config("acct:boot"), "1");
    EXPECT_FALSE(config("acct:root_seen"));
    EXPECT_FALSE(config("acct:device")) << "the new account gets a new device id";
    // The link's key is its token in hex: 16 bytes of 0x99 become 32 nines. The mark's value names
    // the account the link belonged to.
    EXPECT_EQ(core::get_foreign_account(*store, "lnk/" + std::string(32, '9')).value(), std::string(76, 'a'));
    EXPECT_EQ(core::get_composer_draft(*store, "g").value(), "") << "the other account's draft stays its own";
    EXPECT_EQ(config("restore:account"), created_here ? std::nullopt : std::optional<std::string>(own_hex))
        << (created_here ? "created here: no restore" : "a restore starts");
    EXPECT_EQ(check(), false) << "switched once";
    // `store` outlives `here`, so the database is let go before the round ends and its folder is
    // destroyed.
    store.reset();
  }
}

TEST_F(AccountSwitchTest, TheReplicaOfAnotherAccountIsNeverLoaded) {
  set("acct:account", std::string(76, 'a'));
  core::AccountReplicaSlot replica(*store, [] { return std::int64_t{1'700'000'000}; });
  ASSERT_TRUE(replica.write("profile/name", to_bytes("Otra")));
  // Dropping the loaded copy makes the next `value` call load from the store again, and that load
  // is what runs the check set below. The record was written before the check existed, while the
  // store still belonged to the other account.
  replica.drop();
  replica.set_load_check([this] { return check(); });
  EXPECT_FALSE(replica.value("profile/name")) << "the switch ran first and discarded the other account's records";
  EXPECT_EQ(config("acct:account"), own_hex);
}

}  // namespace
}  // namespace corvetail::app::pchat
