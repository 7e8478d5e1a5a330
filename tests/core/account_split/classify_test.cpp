/*
 * Runs classification against a real database that mixes accounts a and b, then cuts it into one
 * copy per account. list_other_accounts tells whether the database is mixed, classify_mixed_db
 * turns it into a SplitClassification, and make_account_copy and verify_split_copies work from
 * that result and the original database. Owners are bit masks over split.accounts: bit 0 is a and
 * bit 1 is b, so 0b11 means both. Expected errors are compared as full Spanish texts, so rewording
 * one breaks its test.
 */
#include "core/account_split/classify.hpp"

#include <gtest/gtest.h>

#include "core/account_split/account_copy.hpp"
#include "core/account_split/verify_copies.hpp"
#include "tests/core/account_split/mixed_folder.hpp"

namespace corvetail::core {
namespace {

class ClassifyTest : public testing::MixedFolderTest {
 protected:
  std::filesystem::path database() const { return root / "db" / "corvetail.db"; }

  // The empty first list means that no account has a folder elsewhere yet; the second field is the
  // account in use.
  SplitInput input() const { return SplitInput{{}, a, live_state_counts}; }

  // A failed classification is reported here and replaced by an empty one, so a later at() throws
  // inside the test instead of reading an error as a value.
  SplitClassification classified() {
    auto split = classify_mixed_db(database(), input());
    EXPECT_TRUE(split) << split.error().message;
    return split.value_or(SplitClassification{});
  }
};

TEST_F(ClassifyTest, OwnersOfTheWorkedCase) {
  const auto found = list_other_accounts(database());
  ASSERT_TRUE(found && *found);
  EXPECT_EQ((*found)->own, a);
  EXPECT_EQ((*found)->others, std::vector<std::string>{b});

  const auto split = classified();
  EXPECT_EQ(split.accounts, (std::vector<std::string>{a, b}));
  // c1 and g1 follow their foreign marks, and g2 its live state row. g3 has neither, so b owns it
  // through the message b sent there.
  EXPECT_EQ(split.conversations.at("c1"), 0b10u);
  EXPECT_EQ(split.conversations.at("g1"), 0b10u);
  EXPECT_EQ(split.conversations.at("g2"), 0b01u);
  EXPECT_EQ(split.conversations.at("g3"), 0b10u);
  EXPECT_EQ(split.media.at("cid-b"), 0b10u);
  // Sums of media_size by sender: 100 from a's message in g2 and 10 from b's in g3.
  EXPECT_EQ(split.account_bytes, (std::vector<std::uint64_t>{100, 10}));
  EXPECT_EQ(split.default_account, 0u);
  EXPECT_EQ(split.in_use_account, 0u);
  EXPECT_EQ(split.config.at("network_version"), 0b11u);
}

TEST_F(ClassifyTest, AGroupLiveForBothAccountsGoesToBoth) {
  // The foreign mark for b stays in place, so the live row adds bit 0 to 0b10 and gives 0b11.
  sql(root, "INSERT INTO acct_state (key, lamport, device, deleted, value) VALUES ('grp/g1', 1, 1, 0, x'0801')");
  EXPECT_EQ(classified().conversations.at("g1"), 0b11u);
}

TEST_F(ClassifyTest, AGroupTheAccountLeftIsNotLive) {
  // Differs from the previous test only in the last byte of value, which shows that the row's
  // content decides, not its mere presence.
  sql(root, "INSERT INTO acct_state (key, lamport, device, deleted, value) VALUES ('grp/g1', 1, 1, 0, x'0802')");
  EXPECT_EQ(classified().conversations.at("g1"), 0b10u);
}

TEST_F(ClassifyTest, AccountWithAFolderElsewhereCannotBeTheKeeper) {
  // Listing a as having its own folder moves the default to index 1, although a has more media
  // bytes. With both listed there is no candidate left and the call fails.
  auto split = classify_mixed_db(database(), SplitInput{{a}, a, live_state_counts});
  ASSERT_TRUE(split);
  EXPECT_EQ(split->default_account, 1u);
  auto none = classify_mixed_db(database(), SplitInput{{a, b}, a, live_state_counts});
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message, "todas las cuentas de la base tienen ya su carpeta en el dispositivo");
}

// Each case breaks one condition for being mixed, on its own copy of the database.
// list_other_accounts then succeeds with an empty optional, while classify_mixed_db returns an
// error; callers must tell these apart. An own account of two spaces counts as blank.
TEST_F(ClassifyTest, DatabasesThatDoNotMixAccounts) {
  const struct {
    const char* name;
    const char* statements;
  } cases[] = {
      {"own account blank", "UPDATE config SET value = '  ' WHERE key = 'acct:account'"},
      {"own account absent", "DELETE FROM config WHERE key = 'acct:account'"},
      {"marks name nobody else", "UPDATE acct_foreign SET account = ''"},
      {"no marks table", "DROP TABLE acct_foreign"},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    const auto copy = home / test.name;
    std::filesystem::create_directories(copy);
    std::filesystem::copy(root / "db", copy / "db", std::filesystem::copy_options::recursive);
    sql(copy, test.statements);
    auto found = list_other_accounts(copy / "db" / "corvetail.db");
    ASSERT_TRUE(found) << found.error().message;
    EXPECT_FALSE(*found);
    auto split = classify_mixed_db(copy / "db" / "corvetail.db", input());
    ASSERT_FALSE(split);
    EXPECT_EQ(split.error().message, "la base no está mezclada");
  }
  // A database file that does not exist is also a success with nothing found, not an error.
  auto missing = list_other_accounts(home / "nowhere.db");
  ASSERT_TRUE(missing);
  EXPECT_FALSE(*missing);
}

TEST_F(ClassifyTest, UnknownTablesAreRefusedByName) {
  // Created as zeta then alfa but reported in sorted order. ANALYZE adds SQLite's own statistics
  // table, which must not appear among the unknown ones.
  sql(root, "CREATE TABLE zeta (x); CREATE TABLE alfa (x); ANALYZE;");
  auto split = classify_mixed_db(database(), input());
  ASSERT_FALSE(split);
  EXPECT_EQ(split.error().message, "la base tiene tablas que la separación no conoce: alfa, zeta");
}

TEST_F(ClassifyTest, CopiesHoldEachAccountsRowsAndTogetherEveryRow) {
  const auto split = classified();
  const auto copy_a = home / "copies" / "a.db";
  const auto copy_b = home / "copies" / "b.db";
  ASSERT_TRUE(make_account_copy(database(), copy_a, split, 0));
  auto counts = make_account_copy(database(), copy_b, split, 1);
  ASSERT_TRUE(counts) << counts.error().message;
  const std::filesystem::path copies[] = {copy_a, copy_b};
  auto checked = verify_split_copies(database(), copies);
  EXPECT_TRUE(checked) << checked.error().message;

  // One copy alone misses the other account's rows, and the check names the table.
  auto partial = verify_split_copies(database(), std::span(copies, 1));
  ASSERT_FALSE(partial);
  EXPECT_TRUE(partial.error().message.ends_with("filas de la base original no están en ninguna copia"))
      << partial.error().message;

  // Every path is a valid copy, so only the number of copies can cause the refusal.
  for (std::size_t n : {0u, 9u}) {
    std::vector<std::filesystem::path> many(n, copy_a);
    auto refused = verify_split_copies(database(), many);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, "comprobación con " + std::to_string(n) + " copias");
  }
  // Valid indexes are 0 and 1 here. Index 2 must fail before a destination file is left behind.
  auto out_of_range = make_account_copy(database(), home / "copies" / "c.db", split, 2);
  ASSERT_FALSE(out_of_range);
  EXPECT_EQ(out_of_range.error().message, "cuenta 2 fuera de la separación");
  EXPECT_FALSE(std::filesystem::exists(home / "copies" / "c.db"));
}

}  // namespace
}  // namespace corvetail::core
