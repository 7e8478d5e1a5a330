/*
 * Pins down which tables make has_account_data answer true. Configuration, known peers and the
 * media index do not count, while one row in any of the eight tables tried in the loop does.
 */
#include "core/store/own_peer.hpp"

#include <gtest/gtest.h>

#include "tests/core/store/store_fixture.hpp"

namespace corvetail::core::testing {
namespace {

using AccountDataProbe = StoreTest;

TEST_F(AccountDataProbe, CountsGroupsKeysChatsVaultInvitationsAndMessages) {
  EXPECT_FALSE(has_account_data(store()).value());
  // These three tables are filled once and never emptied, so they are present through the whole
  // loop. The false answer right after shows they contribute nothing.
  exec("INSERT INTO config (key, value) VALUES ('k', 'v'); INSERT INTO peers (peer_id) VALUES ('p');"
       "INSERT INTO media_index (cid) VALUES ('c')");
  EXPECT_FALSE(has_account_data(store()).value());
  for (const char* insert : {"INSERT INTO groups (id) VALUES ('g')",
                             "INSERT INTO group_keys (group_id, key_hex) VALUES ('g', 'k')",
                             "INSERT INTO direct_chats (chat_id) VALUES ('c')",
                             "INSERT INTO chat_links (token) VALUES (x'01')",
                             "INSERT INTO shared_files (cid) VALUES ('c')",
                             "INSERT INTO shared_albums (id) VALUES ('a')",
                             "INSERT INTO saved_invitations (group_id, key_hex) VALUES ('g', 'k')",
                             "INSERT INTO messages (id, group_id) VALUES ('m', 'g')"}) {
    exec(insert);
    EXPECT_TRUE(has_account_data(store()).value()) << insert;
    // Every counted table is emptied after each round. A row left behind would make the next
    // rounds pass whatever their own insert did.
    exec("DELETE FROM groups; DELETE FROM group_keys; DELETE FROM direct_chats; DELETE FROM chat_links;"
         "DELETE FROM shared_files; DELETE FROM shared_albums; DELETE FROM saved_invitations; DELETE FROM messages;");
  }
}

}  // namespace
}  // namespace corvetail::core::testing
