/*
 * Pins down the rules that the rest of the split builds on: how masks resolve to accounts, which
 * media ids an account gets, and which rule each table follows. The mask tests use hand-built
 * classifications, while one test opens a new store to compare the table rules with the real
 * schema. The URI test at the end covers the read-only address under which a database is opened.
 */
#include "core/account_split/split_model.hpp"

#include <gtest/gtest.h>

#include "core/account_split/read_only_access.hpp"
#include "core/store/sqlite/sqlite_store.hpp"
#include "core/store/statement_helpers.hpp"
#include "tests/core/platform/temp_folder.hpp"

namespace corvetail::core {
namespace {

TEST(SplitModelTest, EffectiveMasksAddTheDefaultAccountForUnknownOrMissingOwners) {
  SplitClassification split;
  split.accounts = {"a", "b", "c"};
  // The default is index 1, or 0b010. It replaces the unknown bit, so marked becomes 0b100 | 0b010
  // = 0b110, and it stands in for an empty mask or a missing entry. In these cases a conversation
  // therefore ends up with at least one account.
  split.default_account = 1;
  split.conversations = {
      {"mine", 0b001}, {"marked", kUnknownOwner | 0b100}, {"marked_only", kUnknownOwner}, {"nobody", 0}};
  EXPECT_EQ(conversation_mask(split, "mine"), 0b001u);
  EXPECT_EQ(conversation_mask(split, "marked"), 0b110u);
  EXPECT_EQ(conversation_mask(split, "marked_only"), 0b010u);
  EXPECT_EQ(conversation_mask(split, "nobody"), 0b010u);
  EXPECT_EQ(conversation_mask(split, "absent"), 0b010u);
}

TEST(SplitModelTest, IdsForAccountListSharedMediaUnderEveryOwnerInByteOrder) {
  SplitClassification split;
  split.accounts = {"a", "b"};
  // z has both bits and appears in both lists. The ids are given out of order to show that the
  // result is sorted.
  split.media = {{"z", 0b11}, {"m", 0b10}, {"a", 0b01}};
  EXPECT_EQ(ids_for_account(split, 0), (std::vector<std::string>{"a", "z"}));
  EXPECT_EQ(ids_for_account(split, 1), (std::vector<std::string>{"m", "z"}));
}

TEST(SplitModelTest, TableKindsAreExactAndSqliteTablesAreInternal) {
  EXPECT_EQ(table_kind("messages")->kind, TableKind::ByConversation);
  EXPECT_EQ(table_kind("messages")->column, "group_id");
  EXPECT_EQ(table_kind("groups")->column, "id");
  EXPECT_EQ(table_kind("media_hls")->column, "media_cid");
  EXPECT_EQ(table_kind("sqlite_stat1")->kind, TableKind::Internal);
  EXPECT_EQ(table_kind("peers")->kind, TableKind::DeviceOnly);
  EXPECT_EQ(table_kind("sqlite_sequence")->kind, TableKind::Internal);
  // Names match exactly, including case and trailing spaces. table_kind returns nothing for an
  // unknown name, whereas required_table_kind turns that into an error naming the table.
  EXPECT_FALSE(table_kind("Messages"));
  EXPECT_FALSE(table_kind("messages "));
  EXPECT_FALSE(table_kind("zeta"));
  EXPECT_EQ(required_table_kind("groups")->column, "id");
  auto refused = required_table_kind("tabla_rara");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "tabla desconocida tabla_rara");
}

// A split or a merge refuses a database with a table it has no rule for: every table a store
// opened now holds has one.
TEST(SplitModelTest, EveryTableOfANewStoreHasItsRule) {
  corvetail::testing::TempFolder folder;
  auto store = open_store(folder.path() / "db");
  ASSERT_TRUE(store) << store.error().message;
  auto reader = (*store)->acquire_read_connection();
  auto tables = query_list(*reader, "SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name",
                           [](const Statement& row) { return row.column_text(0); });
  ASSERT_TRUE(tables) << tables.error().message;
  // Without this check an empty list would let the loop below pass without testing anything.
  ASSERT_FALSE(tables->empty());
  for (const auto& table : *tables) EXPECT_TRUE(required_table_kind(table)) << table;
}

TEST(ReadOnlyUriTest, PathBytesOutsideTheSafeSetArePercentEncoded) {
  // The drive letter needs the extra slash, and backslashes become slashes while the colon stays.
  EXPECT_EQ(read_only_uri("C:\\Datos\\cuenta 1\\base.db"), "file:///C:/Datos/cuenta%201/base.db?mode=ro");
  // A bare # or ? would end the path part of the URI, so both are encoded. ñ is two bytes in UTF-8
  // and becomes %C3%B1.
  EXPECT_EQ(read_only_uri("/tmp/a#b?c/ñ.db"), "file:///tmp/a%23b%3Fc/%C3%B1.db?mode=ro");
}

}  // namespace
}  // namespace corvetail::core
