#include "core/account_split/account_merge.hpp"

#include <gtest/gtest.h>

#include "core/account_split/account_copy.hpp"
#include "core/account_split/classify.hpp"
#include "tests/core/account_split/mixed_folder.hpp"

namespace corvetail::core {
namespace {

class AccountMergeTest : public testing::MixedFolderTest {
 protected:
  void SetUp() override {
    MixedFolderTest::SetUp();
    auto split = classify_mixed_db(root / "db" / "corvetail.db", SplitInput{{}, a, live_state_counts});
    ASSERT_TRUE(split) << split.error().message;
    ASSERT_TRUE(make_account_copy(root / "db" / "corvetail.db", extracted, *split, 1));
    sql(existing_folder,
        "INSERT INTO config (key, value) VALUES ('acct:account', '" + b + "');"
        "INSERT INTO messages (id, group_id) VALUES ('m9', 'g9');");
  }

  std::filesystem::path extracted = home / "work" / "b-extraida.db";
  std::filesystem::path existing_folder = home / "existing";
  std::filesystem::path target = home / "work" / "merged" / "db" / "corvetail.db";
};

TEST_F(AccountMergeTest, ExtractedRowsJoinWithoutOverwritingOrBringingBackWhatWasDeleted) {
  sql(existing_folder,
      "INSERT INTO acct_state (key, lamport, device, deleted, value) VALUES ('grp/g1', 1, 1, 1, x'');"
      "INSERT OR REPLACE INTO config (key, value) VALUES ('network_version', '7'), ('group_stats:initialized', '1');");
  auto merged = merge_account_copy(existing_folder / "db" / "corvetail.db", extracted, target, is_skip_marker);
  ASSERT_TRUE(merged) << merged.error().message;
  EXPECT_EQ(merged->skipped, 1u);
  const auto merged_folder = target.parent_path().parent_path();
  EXPECT_EQ(texts(merged_folder, "SELECT group_id FROM messages ORDER BY group_id"),
            (std::vector<std::string>{"g3", "g9"}));
  EXPECT_EQ(texts(merged_folder, "SELECT value FROM config WHERE key = 'network_version'"),
            (std::vector<std::string>{"7"}));
  EXPECT_EQ(texts(merged_folder, "SELECT value FROM config WHERE key = 'acct:account'"), (std::vector<std::string>{b}));
  EXPECT_EQ(texts(merged_folder, "SELECT key FROM config WHERE key = 'group_stats:initialized'"),
            (std::vector<std::string>{}));
  EXPECT_EQ(texts(merged_folder, "SELECT chat_id FROM direct_chats"), (std::vector<std::string>{"c1"}));
}

TEST_F(AccountMergeTest, DeletedMessagesStayDeleted) {
  sql(existing_folder,
      "INSERT INTO acct_state (key, lamport, device, deleted, value) VALUES ('msgdel/g3/m3', 1, 1, 0, x'');");
  auto merged = merge_account_copy(existing_folder / "db" / "corvetail.db", extracted, target, is_skip_marker);
  ASSERT_TRUE(merged) << merged.error().message;
  EXPECT_EQ(merged->skipped, 0u);
  EXPECT_EQ(texts(target.parent_path().parent_path(), "SELECT id FROM messages ORDER BY id"),
            (std::vector<std::string>{"m1", "m9"}));
}

TEST(AddedMessagesTest, OnlyTheMessagesTableItselfCounts) {
  EXPECT_FALSE(added_messages({}));
  EXPECT_FALSE(added_messages({{{"messages_old", 3}, {"Messages", 2}, {"message_contenders", 1}}, 0}));
  EXPECT_TRUE(added_messages({{{"groups", 1}, {"messages", 0}}, 0}));
}

TEST(SkipMarkerTest, DeletedEntriesLeftGroupsAndMessageDeletions) {
  const struct {
    const char* key;
    bool deleted;
    Bytes value;
    bool skip;
  } cases[] = {
      {"anything", true, {}, true},
      {"grp", false, {}, false},
      {"grp/g", false, {0x08, 0x02}, true},
      {"grp/g", false, {0x08, 0x01}, false},
      {"grp/g", false, {0x08, 0x03}, false},
      {"grp/g", false, {0xff}, false},
      {"msgdel/", false, {}, true},
      {"msgdel/g/m", false, {}, true},
      {"vault/file/x", false, {}, false},
  };
  for (const auto& test : cases) EXPECT_EQ(is_skip_marker(test.key, test.deleted, test.value), test.skip) << test.key;
}

}  // namespace
}  // namespace corvetail::core
