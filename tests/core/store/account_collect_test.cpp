/*
 * Fills a test store with raw SQL and checks the maps, set and count that collect_account_lists
 * builds from it. An empty store must succeed with empty lists. The other test mixes rows that
 * belong with near misses, so one call shows both what is gathered and what is left out.
 */
#include "core/store/account_collect.hpp"

#include <gtest/gtest.h>

#include "tests/core/store/store_fixture.hpp"

namespace corvetail::core::testing {
namespace {

class CollectAccountListsTest : public StoreTest {};

TEST_F(CollectAccountListsTest, AnEmptyStoreGivesEmptyLists) {
  auto lists = collect_account_lists(store());
  ASSERT_TRUE(lists) << lists.error().message;
  EXPECT_TRUE(lists->keyed_groups.empty());
  EXPECT_TRUE(lists->chat_flags.empty());
  EXPECT_TRUE(lists->preview_ids.empty());
  EXPECT_TRUE(lists->vault_files.empty());
  EXPECT_EQ(lists->pending_chats, 0u);
}

TEST_F(CollectAccountListsTest, GathersEveryList) {
  exec("INSERT INTO group_keys (group_id, key_hex) VALUES ('full', 'a'), ('bare', 'a'), ('quiet', 'a'), ('chat1', 'a');"
       "INSERT INTO groups (id) VALUES ('full'), ('quiet');"
       "INSERT INTO archived_groups (group_id) VALUES ('full');"
       "INSERT INTO group_stats (group_id, message_count) VALUES ('full', 3), ('quiet', 0);"
       "INSERT INTO direct_chats (chat_id, state) VALUES ('chat1', 1), ('chat2', 2), ('chat3', 3);"
       "INSERT INTO config (key, value) VALUES ('hist:preview:g1', '1'), ('hist:preview:', '1'),"
       " ('hist:previewx', '1'), ('hist:fill:g1', '1');"
       "INSERT INTO shared_files (cid, thumb_cid) VALUES ('c1', 't'), ('c2', '');"
       "INSERT INTO acct_apply_pending (key) VALUES ('chat/a'), ('chat/b'), ('chat0'), ('chats/x'), ('grp/g');");

  auto lists = collect_account_lists(store());
  ASSERT_TRUE(lists) << lists.error().message;

  // chat1 has a key but is a direct chat, so it gets no entry here. The stats row of quiet counts
  // 0 messages and therefore sets no flag.
  const std::unordered_map<std::string, KeyedGroupFlags> groups = {
      {"full", {true, true, true}}, {"bare", {false, false, false}}, {"quiet", {true, false, false}}};
  EXPECT_EQ(lists->keyed_groups, groups);
  const std::unordered_map<std::string, bool> chats = {{"chat1", false}, {"chat2", false}, {"chat3", true}};
  EXPECT_EQ(lists->chat_flags, chats);
  // The id is whatever follows "hist:preview:", so the bare prefix yields an empty id.
  EXPECT_EQ(lists->preview_ids, (std::unordered_set<std::string>{"g1", ""}));
  EXPECT_EQ(lists->vault_files, (std::unordered_map<std::string, bool>{{"c1", true}, {"c2", false}}));
  // chat/a and chat/b count. '0' comes right after '/' in ASCII, so chat0 sits just where a key
  // range for "chat/" has to stop.
  EXPECT_EQ(lists->pending_chats, 2u);
}

}  // namespace
}  // namespace corvetail::core::testing
