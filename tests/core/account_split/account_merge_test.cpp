/*
 * Checks the last stage of splitting a mixed database: rows extracted for one account are merged
 * with the database that account already has, into a third one. The path is classify_mixed_db,
 * then make_account_copy for a part of the split, then merge_account_copy with is_skip_marker,
 * which recognises state entries that stand for something deleted or left. The results are read
 * back from the target with plain SQL. The same path is then run with databases that lack later
 * tables and a column, and two helpers are checked on their own.
 */
#include "core/account_split/account_merge.hpp"

#include <gtest/gtest.h>

#include "core/account_split/account_copy.hpp"
#include "core/account_split/classify.hpp"
#include "core/account_split/read_only_access.hpp"
#include "core/account_split/verify_copies.hpp"
#include "tests/core/account_split/mixed_folder.hpp"

namespace corvetail::core {
namespace {

class AccountMergeTest : public testing::MixedFolderTest {
 protected:
  // Prepares both sides of a merge: part 1 of the split goes to `extracted`, and the existing
  // folder gets its account and a message, m9 in g9, that the extracted rows do not have. A fatal
  // failure here keeps the test body from running.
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
  // Placed as <folder>/db/corvetail.db because the query helper takes the folder, which the tests
  // get by going up two levels.
  std::filesystem::path target = home / "work" / "merged" / "db" / "corvetail.db";
};

// The existing folder says that group g1 was deleted and holds config values of its own, so the
// merge has to respect both while adding the rest.
TEST_F(AccountMergeTest, ExtractedRowsJoinWithoutOverwritingOrBringingBackWhatWasDeleted) {
  sql(existing_folder,
      "INSERT INTO acct_state (key, lamport, device, deleted, value) VALUES ('grp/g1', 1, 1, 1, x'');"
      "INSERT OR REPLACE INTO config (key, value) VALUES ('network_version', '7'), ('group_stats:initialized', '1');");
  auto merged = merge_account_copy(existing_folder / "db" / "corvetail.db", extracted, target, is_skip_marker);
  ASSERT_TRUE(merged) << merged.error().message;
  EXPECT_EQ(merged->skipped, 1u);
  const auto merged_folder = target.parent_path().parent_path();
  // m1 belongs to the deleted g1 and stays out; m3 of g3 comes in beside the folder's own m9 of
  // g9.
  EXPECT_EQ(texts(merged_folder, "SELECT group_id FROM messages ORDER BY group_id"),
            (std::vector<std::string>{"g3", "g9"}));
  EXPECT_EQ(texts(merged_folder, "SELECT value FROM config WHERE key = 'network_version'"),
            (std::vector<std::string>{"7"}));
  EXPECT_EQ(texts(merged_folder, "SELECT value FROM config WHERE key = 'acct:account'"), (std::vector<std::string>{b}));
  // Unlike network_version, this flag does not survive the merge even though the existing folder
  // had set it.
  EXPECT_EQ(texts(merged_folder, "SELECT key FROM config WHERE key = 'group_stats:initialized'"),
            (std::vector<std::string>{}));
  // This test gave the existing folder no chat, so c1 can only have come from the extracted rows.
  EXPECT_EQ(texts(merged_folder, "SELECT chat_id FROM direct_chats"), (std::vector<std::string>{"c1"}));
}

// The key msgdel/g3/m3 is enough to hold m3 back, although its entry is not flagged deleted and
// its value is empty. The skipped count stays 0, so it does not include messages held back this
// way.
TEST_F(AccountMergeTest, DeletedMessagesStayDeleted) {
  sql(existing_folder,
      "INSERT INTO acct_state (key, lamport, device, deleted, value) VALUES ('msgdel/g3/m3', 1, 1, 0, x'');");
  auto merged = merge_account_copy(existing_folder / "db" / "corvetail.db", extracted, target, is_skip_marker);
  ASSERT_TRUE(merged) << merged.error().message;
  EXPECT_EQ(merged->skipped, 0u);
  EXPECT_EQ(texts(target.parent_path().parent_path(), "SELECT id FROM messages ORDER BY id"),
            (std::vector<std::string>{"m1", "m9"}));
}

// The store's own tables and columns beside those of the mixed database's first design (who was
// seen in a group, who proved its key, its signed withdrawals, the writer's order of a message)
// reach the account that leaves, whichever of the two databases an earlier version wrote.
struct SchemaCase {
  // Becomes the suffix of the test's name, where GoogleTest accepts only letters, digits and
  // underscores, and must differ between cases.
  const char* name;
  const char* what;
  bool earlier_mixed;     // the mixed database lacks them
  bool earlier_existing;  // the leaving account's own folder lacks them
};

class AccountMergeSchemaTest : public testing::MixedFolderTest, public ::testing::WithParamInterface<SchemaCase> {
 protected:
  /// The folder's database as a version before those tables and that column wrote it.
  static void make_earlier(const std::filesystem::path& folder) {
    auto connection = open_read_write(folder / "db" / "corvetail.db");
    ASSERT_TRUE(connection) << connection.error().message;
    // The index goes before the column because SQLite refuses to drop a column that an index still
    // uses.
    auto dropped = (*connection)
                       ->exec(
                           "DROP TABLE group_members; DROP TABLE group_key_proofs; DROP TABLE message_deletions;"
                           "DROP INDEX idx_messages_group_display; ALTER TABLE messages DROP COLUMN writer_order;");
    ASSERT_TRUE(dropped) << dropped.error().message;
  }
};

TEST_P(AccountMergeSchemaTest, TheProgramsOwnTablesAndColumnsJoinWhicheverVersionWroteEither) {
  const auto& c = GetParam();
  // B's group g1 and A's group g2 each have a member, a key proof and a withdrawal.
  sql(root,
      "INSERT INTO group_members (group_id, account, seen_at, tied) VALUES ('g1', 'b', 5, 1), ('g2', 'a', 6, 1);"
      "INSERT INTO group_key_proofs (group_id, peer, key_version, proved_at) VALUES ('g1', 'pb', 1, 7),"
      " ('g2', 'pa', 1, 8);"
      "INSERT INTO message_deletions (group_id, message_id, sender, timestamp, signature) VALUES"
      " ('g1', 'gone-b', x'0b', 9, x'51'), ('g2', 'gone-a', x'0a', 9, x'52');"
      "UPDATE messages SET writer_order = '0190ab' WHERE id = 'm1';");
  // Dropped after the rows went in, so the member, proof, withdrawal and writer order are lost
  // with their tables and column. It must precede the classification, which reads this schema.
  if (c.earlier_mixed) make_earlier(root);
  auto split = classify_mixed_db(root / "db" / "corvetail.db", SplitInput{{}, a, live_state_counts});
  ASSERT_TRUE(split) << split.error().message;
  const auto extracted = home / "work" / "b-extraida.db";
  const auto kept = home / "work" / "a.db";
  // Part 0 is the account that stays and part 1 the one that leaves; verify_split_copies needs
  // both to compare them with the source.
  ASSERT_TRUE(make_account_copy(root / "db" / "corvetail.db", kept, *split, 0));
  ASSERT_TRUE(make_account_copy(root / "db" / "corvetail.db", extracted, *split, 1));
  const std::filesystem::path copies[] = {kept, extracted};
  auto checked = verify_split_copies(root / "db" / "corvetail.db", copies);
  ASSERT_TRUE(checked) << checked.error().message;
  const auto existing = home / "existing";
  sql(existing, "INSERT INTO config (key, value) VALUES ('acct:account', '" + b + "');");
  // The sql call above comes first because make_earlier opens a database that must already hold
  // these tables.
  if (c.earlier_existing) make_earlier(existing);

  const auto target = home / "work" / "merged" / "db" / "corvetail.db";
  auto merged = merge_account_copy(existing / "db" / "corvetail.db", extracted, target, is_skip_marker);
  ASSERT_TRUE(merged) << c.what << ": " << merged.error().message;
  const auto folder = target.parent_path().parent_path();
  ASSERT_TRUE(open_store(folder / "db")) << c.what;  // as the split opens what it prepared
  using Texts = std::vector<std::string>;
  // The existing folder adds no rows to these tables, so when the mixed database lacked them the
  // merged tables must be there but empty.
  const auto expected = [&](Texts rows) { return c.earlier_mixed ? Texts{} : rows; };
  // Only the g1 row may arrive; the g2 row belongs to the account that stays.
  EXPECT_EQ(texts(folder, "SELECT group_id || '/' || account || '/' || seen_at FROM group_members"),
            expected({"g1/b/5"}))
      << c.what;
  EXPECT_EQ(texts(folder, "SELECT group_id || '/' || peer FROM group_key_proofs"), expected({"g1/pb"})) << c.what;
  EXPECT_EQ(texts(folder, "SELECT group_id || '/' || message_id FROM message_deletions"), expected({"g1/gone-b"}))
      << c.what;
  // In SQL, joining text with NULL gives NULL, so "m3/" also shows that a missing writer order
  // arrives as empty text and not as NULL.
  EXPECT_EQ(texts(folder, "SELECT id || '/' || writer_order FROM messages ORDER BY id"),
            (Texts{c.earlier_mixed ? "m1/" : "m1/0190ab", "m3/"}))
      << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    Versions, AccountMergeSchemaTest,
    ::testing::Values(SchemaCase{"BothOfThisVersion", "both written by this version", false, false},
                      SchemaCase{"IntoAnEarlierFolder", "into a folder an earlier version wrote", false, true},
                      SchemaCase{"FromAnEarlierMixedDatabase", "from a mixed database an earlier version wrote", true,
                                 false}),
    [](const ::testing::TestParamInfo<SchemaCase>& info) { return std::string(info.param.name); });

// The name must match exactly, case included, and its presence decides rather than its count:
// `messages` with 0 rows is true, `Messages` with 2 is false.
TEST(AddedMessagesTest, OnlyTheMessagesTableItselfCounts) {
  EXPECT_FALSE(added_messages({}));
  EXPECT_FALSE(added_messages({{{"messages_old", 3}, {"Messages", 2}, {"message_contenders", 1}}, 0}));
  EXPECT_TRUE(added_messages({{{"groups", 1}, {"messages", 0}}, 0}));
}

TEST(SkipMarkerTest, DeletedEntriesLeftGroupsAndMessageDeletions) {
  // The deleted flag decides whatever the key. Otherwise the key must start with "msgdel/", or
  // with "grp/" and hold the one value that is skipped, 08 02; "grp" without its slash, other
  // values and a lone ff are not markers.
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
