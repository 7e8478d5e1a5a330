// A gesture's claim of keys another account had marked, over a real store: what it logs, a
// failed attempt tried again, and the marks left for the next gesture when every attempt fails.
// The failures come from a trigger on the marks' removal, whose condition a function of
// the test's own answers, so a failure can last exactly as many attempts as a case wants.
#include "core/store/foreign_claims.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "tests/core/store/store_fixture.hpp"
#include "tests/core/store/store_queries.hpp"
#include "tests/p2p/core/log_capture.hpp"

namespace corvetail::core::testing {
namespace {

using Keys = std::vector<std::string>;

class ForeignClaimsTest : public StoreTest {
 protected:
  /// The next `attempts` claims that reach the queue fail, each rolled back whole.
  void fail_next(int attempts) {
    failures_left_ = attempts;
    auto writer = store().lock_writer();
    ASSERT_EQ(sqlite3_create_function(writer->raw(), "claim_fails", 0, SQLITE_UTF8, &failures_left_,
                                      [](sqlite3_context* context, int, sqlite3_value**) {
                                        int& left = *static_cast<int*>(sqlite3_user_data(context));
                                        sqlite3_result_int(context, left > 0 ? left-- : 0);
                                      },
                                      nullptr, nullptr),
              SQLITE_OK);
    ASSERT_TRUE(writer->exec("CREATE TEMP TRIGGER busy BEFORE DELETE ON acct_foreign WHEN claim_fails() "
                             "BEGIN SELECT RAISE(ABORT, 'disco ocupado'); END"));
  }

  int failures_left_ = 0;
};

TEST_F(ForeignClaimsTest, AFailedClaimIsLoggedAndTriedAgainUntilItsLastAttempt) {
  struct Case {
    const char* name;
    int failures;
    bool claimed;
    std::size_t warnings;
  };
  const Case cases[] = {
      {"first attempt", 0, true, 0},
      {"second attempt", 1, true, 1},
      {"last attempt", kForeignClaimAttempts - 1, true, kForeignClaimAttempts - 1},
      {"every attempt fails", kForeignClaimAttempts, false, kForeignClaimAttempts},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    exec("DROP TRIGGER IF EXISTS temp.busy; DELETE FROM acct_changes; DELETE FROM acct_foreign;"
         "INSERT INTO acct_foreign (key, account) VALUES ('vault/file/a', 'AB');");
    fail_next(c.failures);
    p2p::testing::LogCapture log;
    claim_foreign_keys(store(), Keys{"vault/file/a", "unmarked"});
    EXPECT_EQ(log.lines_with("warning [ACCT] no se pudo quitar la marca de otra cuenta: ").size(), c.warnings);
    EXPECT_EQ(log.lines_with("[ACCT] 1 clave(s) que eran de otra cuenta pasan a ésta por un gesto").size(),
              c.claimed ? 1u : 0u);
    EXPECT_EQ(count_rows("acct_foreign"), c.claimed ? 0 : 1) << "a claim that never went through leaves its mark";
    EXPECT_EQ(query_texts(store(), "SELECT key FROM acct_changes"), c.claimed ? Keys{"vault/file/a"} : Keys{});
  }
}

TEST_F(ForeignClaimsTest, NothingMarkedIsNothingToSay) {
  p2p::testing::LogCapture log;
  claim_foreign_key(store(), "grp/g");
  exec("INSERT INTO acct_foreign (key, account) VALUES ('grp/other', 'AB')");
  claim_foreign_key(store(), "grp/g");
  EXPECT_TRUE(log.lines().empty());
  EXPECT_EQ(count_rows("acct_changes"), 0);
}

}  // namespace
}  // namespace corvetail::core::testing
