// The restore progress over a real replica: which groups, chats and vault files of the account
// state count, against what this device holds, and the bookkeeping read from damaged settings.
#include "app/pchat/account/restore/account_restore_progress.hpp"

#include <gtest/gtest.h>

#include "core/account_state/acct_values.hpp"
#include "tests/app/pchat/pchat_test_env.hpp"

namespace corvetail::app::pchat {
namespace {

using namespace testing;

std::string id_of(char c) { return std::string(32, c); }

class AccountRestoreProgressTest : public ::testing::Test, protected ServiceFixture {
 protected:
  AccountRestoreProgressTest() : replica(*store, [this] { return env->now; }) {}
  void put(const std::string& key, const std::optional<Bytes>& value) { ASSERT_TRUE(replica.write(key, value)); }
  static Bytes member_record() {
    core::GroupV1 group;
    group.state = core::kGroupMember;
    return core::encode_group_v1(group).value();
  }
  void member(char c) { put("grp/" + id_of(c), member_record()); }
  void chat(char c) {
    core::ChatV1 record;
    record.chat_key = Bytes(32, 1);
    record.peer = Bytes(38, 2);
    record.state = 2;
    record.via = 2;
    put("chat/" + id_of(c), core::encode_chat(record).value());
  }
  void vault_file(const std::string& cid, bool derived) {
    core::VaultFileV1 file;
    file.filename = "f.jpg";
    file.derived = derived;
    put("vault/file/" + cid, core::encode_vault_file(file).value());
  }

  core::AccountReplicaSlot replica;
};

TEST_F(AccountRestoreProgressTest, CountsWhatTheAccountListsAgainstWhatIsHere) {
  member('1');
  put("left/" + id_of('1'), to_bytes("1"));  // newer leave marker: not counted
  put("left/" + id_of('2'), to_bytes("1"));
  member('2');                               // member again after its marker
  put("left/" + id_of('2'), std::nullopt);
  member('3');
  put("gkey/" + id_of('3'), Bytes(36, 0));  // key only in the account state
  member('4');                              // no key anywhere
  member('5');                              // a private chat here
  put("grp/" + id_of('A'), member_record());
  chat('c');
  chat('d');
  chat('e');
  vault_file("here", false);
  vault_file("away", false);
  vault_file("thumbnail", true);
  vault_file("x.y", false);

  core::AccountLists lists;
  lists.keyed_groups[id_of('2')] = {true, false, true};
  lists.chat_flags = {{id_of('5'), false}, {id_of('c'), true}, {id_of('d'), false}};
  lists.preview_ids = {id_of('c'), id_of('d')};
  lists.vault_files = {{"here", true}};
  lists.pending_chats = 3;
  VaultCountCache cache;
  const auto counted = count_account_contents(replica, lists, cache);
  ASSERT_TRUE(counted);
  AcctProgress expected;
  expected.groups = 2;  // 2 held, 3 with its key in the state; "A…" is not lower-case hex
  expected.groups_with_row = 1;
  expected.groups_with_messages = 1;
  expected.groups_without_key = 1;
  expected.chats = 3;
  expected.chats_here = 1;       // c: blocked
  expected.chats_previewed = 1;  // d
  expected.chats_pending = 3;
  expected.vault_files = 2;  // here and away; the derived one does not count
  expected.vault_files_here = 1;
  expected.vault_thumbs_here = 1;
  EXPECT_EQ(*counted, expected);
  EXPECT_EQ(cache.entries.size(), 2u) << "away and thumbnail decoded once";

  lists.vault_files["thumbnail"] = false;
  EXPECT_EQ(count_account_contents(replica, lists, cache)->vault_files, 3u) << "the derived file counts once here";
}

TEST_F(AccountRestoreProgressTest, ReadsTheBookkeepingAsTheUserShouldSeeIt) {
  ASSERT_TRUE(service->config_set("acct:synced_at", "9223372036854775808"));
  ASSERT_TRUE(service->config_set("acct:error", ""));
  ASSERT_TRUE(service->config_set("acct:root_seen", "12"));
  VaultCountCache cache;
  const auto progress = account_restore_progress(*service, replica, cache);
  ASSERT_TRUE(progress);
  EXPECT_EQ(progress->synced_at, 0);
  EXPECT_FALSE(progress->error);
  EXPECT_EQ(progress->root_seen, 12u);
  EXPECT_FALSE(progress->fresh_at);
}

}  // namespace
}  // namespace corvetail::app::pchat
