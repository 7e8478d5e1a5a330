// The "restore:" settings on a real store: which texts make a record, when a restore counts as
// running (its 72-hour cap included) and what the writes leave behind.
#include "core/store/restore_marks.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "core/store/settings.hpp"
#include "tests/core/platform/temp_folder.hpp"

namespace corvetail::core {
namespace {

class RestoreMarksTest : public ::testing::Test {
 protected:
  RestoreMarksTest() : store(open_store(folder.path() / "db").value()) {}
  void set(std::string_view key, std::string_view value) { ASSERT_TRUE(set_config(*store, key, value)); }

  // Declared before the store because members are built in order and destroyed in reverse: the
  // folder must exist when the database opens and outlive it until it closes.
  corvetail::testing::TempFolder folder;
  SqliteStorePtr store;
};

TEST_F(RestoreMarksTest, TheRecordIsReadFromTrimmedNumbers) {
  struct Case {
    const char* started;
    const char* account;
    const char* root_seen;
    const char* finished;
    std::optional<RestoreRecord> expected;
  };
  // A start that is a whole number and a non-blank account are required; without either there is
  // no record. The other two are lenient: an unreadable root counts as 0 and an unreadable finish
  // as not finished. The root is unsigned and takes the full 64-bit range, while the start may be
  // negative.
  const Case cases[] = {
      {" 100 ", "acc", " 7\n", nullptr, RestoreRecord{100, "acc", 7, std::nullopt}},
      {"100", "acc", "siete", "ayer", RestoreRecord{100, "acc", 0, std::nullopt}},
      {"100", "acc", nullptr, "250", RestoreRecord{100, "acc", 0, 250}},
      {"-5", "acc", "18446744073709551615", nullptr, RestoreRecord{-5, "acc", 18'446'744'073'709'551'615u, std::nullopt}},
      {"1e3", "acc", "1", nullptr, std::nullopt},
      {nullptr, "acc", "1", nullptr, std::nullopt},
      {"100", "  ", "1", nullptr, std::nullopt},
      {"100", nullptr, "1", nullptr, std::nullopt},
  };
  for (const auto& c : cases) {
    // Empties the family between cases, since a null column writes nothing and would otherwise
    // leave the previous case's value in place.
    ASSERT_TRUE(replace_config_prefix(*store, kRestorePrefix, {}));
    if (c.started) set("restore:started_at", c.started);
    if (c.account) set("restore:account", c.account);
    if (c.root_seen) set("restore:root_seen", c.root_seen);
    if (c.finished) set("restore:finished_at", c.finished);
    EXPECT_EQ(load_restore_status(*store), c.expected) << (c.started ? c.started : "-") << " " << (c.account ? c.account : "-");
  }
}

TEST_F(RestoreMarksTest, ARestoreRunsForItsAccountUntilFinishedOrSeventyTwoHours) {
  constexpr std::int64_t kStart = 1'700'000'000;
  ASSERT_TRUE(begin_restore_status(*store, kStart, "acc", 3));
  EXPECT_EQ(restore_in_progress(*store, "acc", kStart), true);
  EXPECT_EQ(restore_in_progress(*store, "acc", kStart + 259'199), true);
  // 72 * 3600 = 259,200 seconds, and the end is exclusive: the last running second is 259,199.
  EXPECT_EQ(restore_in_progress(*store, "acc", kStart + 259'200), false);
  EXPECT_EQ(restore_in_progress(*store, "otra", kStart), false);
  ASSERT_TRUE(mark_restore_finished(*store, kStart + 10));
  EXPECT_EQ(restore_in_progress(*store, "acc", kStart + 11), false);

  constexpr auto kLatest = std::numeric_limits<std::int64_t>::max();
  // Adding the 72 hours to this start would pass the largest 64-bit value. Held at that maximum,
  // the end is still one above the time asked about, so the restore counts as running.
  const RestoreRecord late{kLatest - 5, "acc", 0, std::nullopt};
  EXPECT_TRUE(restore_running(late, "acc", kLatest - 1)) << "the cap saturates instead of wrapping";
}

TEST_F(RestoreMarksTest, EachStartClearsTheFamilyAndTheCreationMarkClearsARestore) {
  ASSERT_TRUE(begin_restore_status(*store, 100, "acc", 3));
  ASSERT_TRUE(mark_restore_finished(*store, 200));
  ASSERT_TRUE(begin_restore_status(*store, 300, "acc", 4));
  // The finish at 200 belonged to the first restore. Had it survived the second start, the new
  // restore would look finished from the beginning.
  EXPECT_EQ(load_restore_status(*store), (RestoreRecord{300, "acc", 4, std::nullopt}));
  ASSERT_TRUE(note_restore_root_seen(*store, 9));
  EXPECT_EQ(load_restore_status(*store)->root_seen, 9u);
  // The account is stored trimmed, and the same call removes the restore record.
  ASSERT_TRUE(mark_created_here(*store, " acc "));
  EXPECT_EQ(load_restore_status(*store), std::nullopt);
  EXPECT_EQ(created_here_account(*store), "acc");
}

}  // namespace
}  // namespace corvetail::core
