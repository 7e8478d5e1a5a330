/*
 * Checks the calls that write and read acct_state rows. put_acct_state and delete_acct_record
 * touch the rows alone, while acct_save writes records, optional acct_apply_pending marks and
 * settings in one transaction. list_acct_state reads everything back in key order, which lets the
 * tests compare whole vectors.
 */
#include "core/store/account_records.hpp"

#include <gtest/gtest.h>

#include "tests/core/store/store_fixture.hpp"
#include "tests/core/store/store_queries.hpp"

namespace corvetail::core::testing {
namespace {

// Device 42, wall time 1000 and the live flag are fixed, so records made here differ only in key,
// lamport and value.
RecordV1 record(std::string key, std::int64_t lamport, Bytes value = {1}) {
  return RecordV1{std::move(key), lamport, 42, 1000, false, std::move(value)};
}

class AccountRecordsTest : public StoreTest {
 protected:
  std::vector<RecordV1> listed() {
    auto records = list_acct_state(store());
    EXPECT_TRUE(records);
    // On a failed read the expectation is recorded and an empty list returned, so the test goes on
    // without dereferencing an error.
    return records ? *records : std::vector<RecordV1>{};
  }
  // Makes every write of the setting "boom" fail.
  void arm_failing_setting() {
    exec("CREATE TEMP TRIGGER boom BEFORE INSERT ON config WHEN NEW.key = 'boom' BEGIN SELECT RAISE(ABORT, 'boom'); END");
  }
};

TEST_F(AccountRecordsTest, PutReplacesWholeRowsAndListsInKeyOrder) {
  const std::vector<RecordV1> first = {record("grp/g", 1), record("chat/c", 1), record("block/b", 1)};
  ASSERT_TRUE(put_acct_state(store(), first));
  // UINT64_MAX does not fit SQLite's signed 64-bit integer, so this device id checks that the
  // upper half of the range survives the round trip.
  const RecordV1 replaced{"chat/c", 9, UINT64_MAX, 5, true, {}};
  ASSERT_TRUE(put_acct_state(store(), std::vector<RecordV1>{replaced}));

  EXPECT_EQ(listed(), (std::vector<RecordV1>{record("block/b", 1), replaced, record("grp/g", 1)}));
  // Pending marks come from acct_save with its last argument true, not from a plain put.
  EXPECT_EQ(count_rows("acct_apply_pending"), 0);
}

TEST_F(AccountRecordsTest, DeletesTheGivenKeysOnly) {
  ASSERT_TRUE(put_acct_state(store(), std::vector<RecordV1>{record("a", 1), record("b", 1), record("c", 1)}));
  ASSERT_TRUE(delete_acct_record(store(), std::vector<std::string>{"a", "c", "missing"}));
  EXPECT_EQ(listed(), (std::vector<RecordV1>{record("b", 1)}));
}

TEST_F(AccountRecordsTest, SaveWritesRecordsPendingMarksAndSettingsTogether) {
  // Saving nothing succeeds, even when pending marks are asked for.
  ASSERT_TRUE(acct_save(store(), {}, {}, true));
  EXPECT_TRUE(listed().empty());

  const std::vector<SettingPair> settings = {{"acct:lamport", "7"}, {"acct:dirty", "1-0"}};
  ASSERT_TRUE(acct_save(store(), std::vector<RecordV1>{record("grp/a", 1)}, settings, false));
  EXPECT_EQ(count_rows("acct_apply_pending"), 0);
  EXPECT_EQ(query_texts(store(), "SELECT value FROM config WHERE key IN ('acct:dirty', 'acct:lamport') ORDER BY key"),
            (std::vector<std::string>{"1-0", "7"}));

  ASSERT_TRUE(acct_save(store(), std::vector<RecordV1>{record("grp/b", 1), record("chat/c", 1)}, {}, true));
  // grp/a was saved with the flag off and stays unmarked; only the records of this call are
  // listed.
  EXPECT_EQ(query_texts(store(), "SELECT key FROM acct_apply_pending ORDER BY key"),
            (std::vector<std::string>{"chat/c", "grp/b"}));
}

TEST_F(AccountRecordsTest, AFailedSaveLeavesNothingBehind) {
  arm_failing_setting();
  // The good setting stands before the failing one, so a save that wrote settings one by one
  // without a transaction would leave acct:lamport behind.
  const std::vector<SettingPair> settings = {{"acct:lamport", "7"}, {"boom", "x"}};
  auto saved = acct_save(store(), std::vector<RecordV1>{record("grp/a", 1)}, settings, true);
  ASSERT_FALSE(saved);
  // The text raised by the trigger reaches the caller inside the error message.
  EXPECT_NE(saved.error().message.find("boom"), std::string::npos);
  EXPECT_TRUE(listed().empty());
  EXPECT_EQ(count_rows("acct_apply_pending"), 0);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM config WHERE key = 'acct:lamport'"), 0);
}

}  // namespace
}  // namespace corvetail::core::testing
