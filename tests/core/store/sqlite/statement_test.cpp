/*
 * Checks prepared statements against a real in-memory SQLite database: binding and typed reads,
 * row queries, reuse of cached statements, and errors. Each test gets a fresh connection and an
 * empty table t from SetUp(), then prepares, binds, steps and reads through it. Results carry
 * either a value or an error, so the tests tell a failure apart from a missing row or a NULL.
 */
#include "core/store/sqlite/statement.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>

namespace corvetail::core {
namespace {

class StatementTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(":memory:", &db), SQLITE_OK);
    connection_ = std::make_unique<Connection>(db);
    ASSERT_TRUE(connection_->exec("CREATE TABLE t (k TEXT PRIMARY KEY, n INTEGER, r REAL, b BLOB, o TEXT)"));
  }
  Connection& db() { return *connection_; }
  std::unique_ptr<Connection> connection_;
};

TEST_F(StatementTest, BindsEachKindAndReadsItBackFromItsOwnStorageClass) {
  auto insert = db().prepare("INSERT INTO t (k, n, r, b, o) VALUES (?1, ?2, ?3, ?4, ?5)");
  ASSERT_TRUE(insert);
  // SQLite binds a null data pointer as NULL, whatever the length, so an empty byte string needs
  // care to stay a blob.
  ASSERT_TRUE(insert->bind_all(std::string("key"), std::int64_t{-7}, 0.5, Bytes{}, null_param));
  ASSERT_EQ(insert->execute().value_or(-1), 1);

  auto select = db().prepare("SELECT k, n, r, b, o FROM t");
  ASSERT_TRUE(select && *select->step());
  EXPECT_EQ(select->column_text(0).value_or(""), "key");
  EXPECT_EQ(select->column_int(1).value_or(0), -7);
  // 0.5 has an exact binary form, so comparing for equality is sound here.
  EXPECT_EQ(select->column_double(2).value_or(0), 0.5);
  auto blob = select->column_blob(3);
  ASSERT_TRUE(blob) << "an empty byte string is stored as a blob, not NULL";
  EXPECT_TRUE(blob->empty());
  EXPECT_EQ(select->column_opt_text(4).value(), std::nullopt);
}

TEST_F(StatementTest, AnEmptyTextIsStoredAsTextNotNull) {
  auto insert = db().prepare("INSERT INTO t (k, o) VALUES (?1, ?2)");
  ASSERT_TRUE(insert);
  // A default string_view has a null data pointer, the case that SQLite would by itself store as
  // NULL.
  ASSERT_TRUE(insert->bind_all(std::string("key"), std::string_view{}));
  ASSERT_EQ(insert->execute().value_or(-1), 1);
  auto select = db().prepare("SELECT o FROM t");
  ASSERT_TRUE(select && *select->step());
  EXPECT_EQ(select->column_text(0).value_or("not a text"), "");
}

TEST_F(StatementTest, AColumnOfAnotherStorageClassIsAnError) {
  // INTEGER affinity converts only text that looks like a number, so this value keeps the text
  // storage class in column n.
  ASSERT_TRUE(db().exec("INSERT INTO t (k, n, o) VALUES ('a', 'text in an integer column', NULL)"));
  auto select = db().prepare("SELECT n, o, k FROM t");
  ASSERT_TRUE(select && *select->step());
  auto n = select->column_int(0);
  ASSERT_FALSE(n);
  EXPECT_NE(n.error().message.find("name: n"), std::string::npos) << n.error().message;
  EXPECT_FALSE(select->column_text(1)) << "NULL is not a text";
  EXPECT_FALSE(select->column_opt_int(2)) << "a text is not an optional integer";
}

TEST_F(StatementTest, QueryRowGivesAbsentForNoRowAndTheFirstFailingRowFailsAList) {
  auto none = db().prepare("SELECT n FROM t WHERE k = ?1");
  ASSERT_TRUE(none && none->bind(1, "missing"));
  auto row = none->query_row([](const Statement& r) { return r.column_int(0); });
  // Two layers: the query succeeded, and the value inside it is absent because the table is still
  // empty.
  ASSERT_TRUE(row);
  EXPECT_FALSE(*row);

  // 'x' stays text in the integer column. In key order the first row reads as 1 and the second
  // fails, which must fail the whole list rather than return a short one.
  ASSERT_TRUE(db().exec("INSERT INTO t (k, n) VALUES ('a', 1), ('b', 'x')"));
  auto all = db().prepare("SELECT n FROM t ORDER BY k");
  auto rows = all->query_rows([](const Statement& r) { return r.column_int(0); });
  EXPECT_FALSE(rows);
}

TEST_F(StatementTest, TheSameCachedStatementCanBeInUseTwiceAndIsResetOnReturn) {
  ASSERT_TRUE(db().exec("INSERT INTO t (k, n) VALUES ('a', 1), ('b', 2)"));
  constexpr std::string_view sql = "SELECT n FROM t ORDER BY k";
  {
    auto outer = db().prepare(sql);
    auto inner = db().prepare(sql);
    ASSERT_TRUE(outer && inner);
    // Were both the same statement, stepping inner would move outer on as well.
    EXPECT_NE(outer->raw(), inner->raw());
    ASSERT_TRUE(*outer->step());
    ASSERT_TRUE(*inner->step());
  }
  // Returned mid-iteration: the next user starts from the first row with no bindings left.
  for (int i = 0; i < 20; ++i) {
    // Each round stops on the first row. A statement handed out again without a reset would go on
    // to the second row and read 2 instead of 1.
    auto again = db().prepare(sql);
    ASSERT_TRUE(again && *again->step());
    EXPECT_EQ(again->column_int(0).value_or(0), 1);
  }
  for (int i = 0; i < 40; ++i) {  // more distinct statements than the cache keeps
    auto other = db().prepare("SELECT " + std::to_string(i));
    ASSERT_TRUE(other && *other->step());
    // Each statement selects its own number, so one handed out for the wrong SQL would show up
    // here.
    EXPECT_EQ(other->column_int(0).value_or(-1), i);
  }
}

TEST_F(StatementTest, PrepareTakesExactlyOneStatement) {
  EXPECT_TRUE(db().prepare("SELECT 1;  "));
  EXPECT_FALSE(db().prepare("SELECT 1; DELETE FROM t"));
  // SQLite reports success for blank or comment-only SQL but gives back no statement, so this has
  // to be turned into an error separately.
  EXPECT_FALSE(db().prepare("   "));
  EXPECT_FALSE(db().prepare_uncached("-- only a comment"));
}

TEST_F(StatementTest, SqlErrorsCarryTheDatabaseMessage) {
  // An unknown column already fails while preparing, whereas the duplicate key below fails only
  // when the insert runs.
  auto bad = db().prepare("SELECT missing_column FROM t");
  ASSERT_FALSE(bad);
  EXPECT_NE(bad.error().message.find("no such column"), std::string::npos) << bad.error().message;
  auto duplicate = db().prepare("INSERT INTO t (k) VALUES (?1)");
  ASSERT_TRUE(duplicate->bind(1, "x") && duplicate->execute());
  // The same SQL again while the first statement is still in scope; the key 'x' it binds is
  // already stored, so the primary key refuses it.
  auto second = db().prepare("INSERT INTO t (k) VALUES (?1)");
  ASSERT_TRUE(second->bind(1, "x"));
  auto failed = second->execute();
  ASSERT_FALSE(failed);
  EXPECT_NE(failed.error().message.find("UNIQUE"), std::string::npos) << failed.error().message;
}

}  // namespace
}  // namespace corvetail::core
