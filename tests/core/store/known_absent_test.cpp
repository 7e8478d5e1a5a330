/*
 * Checks the record of messages a group is known not to have, where reason 4 marks a deletion and
 * the other reasons used here are refusals. Refusals are temporary: they replace one another, are
 * capped per group and expire after seven days. Deletions outlast all of that and go only when the
 * whole group's records are deleted. Most tests seed the table with raw SQL to control stamps and
 * times exactly, then run one store function and look at the rows left.
 */
#include "core/store/known_absent.hpp"

#include <gtest/gtest.h>

#include "core/messaging/message_withdrawal.hpp"
#include "core/store/messages_insert.hpp"
#include "tests/core/store/store_fixture.hpp"
#include "tests/core/store/store_queries.hpp"

namespace corvetail::core {
namespace {

using testing::ok;
using testing::query_texts;
using testing::StoreTest;

// The three columns a later write may change, compared together so that an unwanted change in one
// of them fails the case.
struct AbsentRow {
  std::int64_t stamp = 0;
  std::int64_t reason = 0;
  std::int64_t at = 0;
  bool operator==(const AbsentRow&) const = default;
};

class KnownAbsentTest : public StoreTest {
 protected:
  // Reads each column with its own query, always in group g. The id goes straight into the SQL
  // text, so it must not contain a quote.
  AbsentRow row(std::string_view id) {
    const std::string where = " FROM hist_known_absent WHERE group_id = 'g' AND id = '" + std::string(id) + "'";
    return {scalar("SELECT stamp" + where), scalar("SELECT reason" + where), scalar("SELECT at" + where)};
  }
  // `count` refusals "r00001"… in group g, with at = stamp = their number, code 1.
  void fill_refusals(int count) {
    // One recursive statement makes the rows, far cheaper than thousands of inserts. The recursion
    // begins with a row for 1, so a count below 1 still yields one. Padding to five digits makes
    // text order equal number order, which the tie-break by id relies on.
    exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " + std::to_string(count) +
         ") INSERT INTO hist_known_absent (group_id, id, stamp, reason, at) "
         "SELECT 'g', printf('r%05d', i), i, 1, i FROM n");
  }
};

// How a later write meets the row already there: a deletion is never undone and keeps its first
// time; a refusal replaces a refusal.
TEST_F(KnownAbsentTest, ALaterWriteMeetsTheRowAlreadyThere) {
  struct Case {
    const char* name;
    AbsentRow before;
    std::function<void(SqliteStore&)> write;
    AbsentRow after;
  };
  // The two deletion calls differ in the stamp: mark_message_absent is given none, so the 77
  // already stored survives, while record_known_absent with reason 4 brings its own and 55
  // replaces it. In the fourth case the time stays at 100 although the second deletion came at
  // 300.
  const std::vector<Case> cases = {
      {"a refusal over a deletion changes nothing", {10, 4, 100},
       [](SqliteStore& s) { ok(record_known_absent(s, "g", {{20, "m"}}, 2, 200)); }, {10, 4, 100}},
      {"a refusal over a refusal replaces it", {10, 1, 100},
       [](SqliteStore& s) { ok(record_known_absent(s, "g", {{20, "m"}}, 3, 200)); }, {20, 3, 200}},
      {"a deletion over a refusal keeps the stamp it did not know", {77, 1, 100},
       [](SqliteStore& s) { ok(mark_message_absent(s, "g", "m", 300)); }, {77, 4, 300}},
      {"a second deletion keeps the first time", {77, 4, 100},
       [](SqliteStore& s) { ok(mark_message_absent(s, "g", "m", 300)); }, {77, 4, 100}},
      {"a deletion given a stamp takes it", {77, 1, 100},
       [](SqliteStore& s) { ok(record_known_absent(s, "g", {{55, "m"}}, 4, 300)); }, {55, 4, 300}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from an empty table, so the row for m is exactly the one described by
    // before.
    exec("DELETE FROM hist_known_absent");
    exec("INSERT INTO hist_known_absent (group_id, id, stamp, reason, at) VALUES ('g', 'm', " +
         std::to_string(c.before.stamp) + ", " + std::to_string(c.before.reason) + ", " +
         std::to_string(c.before.at) + ")");
    c.write(store());
    EXPECT_EQ(row("m"), c.after);
  }
}

TEST_F(KnownAbsentTest, RefusalsBeyondTheCapGoOldestFirstAndDeletionsNeverCount) {
  // Fills the group exactly to the cap, so a single new refusal must push one out.
  fill_refusals(20'000);
  exec("INSERT INTO hist_known_absent (group_id, id, stamp, reason, at) VALUES "
       "('g', 'deleted-a', 0, 4, 0), ('g', 'deleted-b', 0, 4, 0), ('other', 'x', 0, 1, 0)");
  // Same `at` as the oldest refusal: the smaller stamp, then the smaller id decides.
  exec("UPDATE hist_known_absent SET at = 1, stamp = 1 WHERE id = 'r00002'");

  // With 20'001 refusals one has to go. r00001 and r00002 tie at time 1 and stamp 1, so the
  // smaller id leaves. The two deletions and the other group's row have time 0 and are older
  // still, but neither competes for these places.
  ok(record_known_absent(store(), "g", {{9, "new"}}, 2, 50'000));
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM hist_known_absent WHERE group_id = 'g' AND reason != 4"), 20'000);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM hist_known_absent WHERE id = 'r00001'"), 0) << "(1, 1, r00001) goes first";
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM hist_known_absent WHERE id = 'r00002'"), 1);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM hist_known_absent WHERE reason = 4"), 2);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM hist_known_absent WHERE group_id = 'other'"), 1);

  // 20'000 refusals and two deletions become 20'003 rows with this third deletion.
  ok(record_known_absent(store(), "g", {{9, "deleted-c"}}, 4, 50'000));
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM hist_known_absent WHERE group_id = 'g'"), 20'003) << "a deletion trims nothing";

  // Inserted directly, these bypass the cap and bring the refusals to 20'002. At time 0 they are
  // the oldest, so the next call removes exactly these two.
  exec("INSERT INTO hist_known_absent (group_id, id, stamp, reason, at) VALUES ('g', 'a', 0, 1, 0), ('g', 'b', 0, 1, 0)");
  ok(record_known_absent(store(), "g", {}, 1, 60'000));
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM hist_known_absent WHERE group_id = 'g' AND reason != 4"), 20'000)
      << "an empty list still applies the cap";
  EXPECT_EQ(query_texts(store(), "SELECT id FROM hist_known_absent WHERE id IN ('a', 'b')"), std::vector<std::string>{});
}

TEST_F(KnownAbsentTest, LookupsOfManyIdsCrossTheirChunksAndKeepTheirGroup) {
  std::vector<std::string> ids;
  // Puts each of the 1001 ids in twice, giving 2002 entries. Matches near both ends show that no
  // part of a long list is skipped, and repeats must not disturb the result.
  for (int i = 0; i < 1001; ++i) {
    const auto id = "id" + std::to_string(i);
    ids.push_back(id);
    ids.push_back(id);
  }
  exec("INSERT INTO hist_known_absent (group_id, id, stamp, reason, at) VALUES "
       "('g', 'id0', 0, 4, 0), ('g', 'id999', 0, 4, 0), ('g', 'id5', 0, 1, 0), ('other', 'id7', 0, 4, 0)");
  // id5 is only refused and id7 is deleted in another group, so neither counts as deleted in g.
  EXPECT_EQ(ok(find_deleted_ids(store(), "g", ids)), (std::set<std::string>{"id0", "id999"}));
  EXPECT_TRUE(ok(find_deleted_ids(store(), "g", {})).empty());

  for (const auto& [group, id, at] : {std::tuple{"g", "id3", 30}, {"g", "id998", 40}, {"other", "id4", 50}}) {
    ok(insert_message(store(), testing::text_message(group, id, 1, at)));
  }
  // id4 is stored, but in the other group, so it has no stamp here.
  EXPECT_EQ(ok(get_message_stamps(store(), "g", ids)), (std::map<std::string, std::int64_t>{{"id3", 30}, {"id998", 40}}));
}

TEST_F(KnownAbsentTest, RecentRefusalsAreListedForSevenDaysAndDeletionsNever) {
  constexpr std::int64_t now = 1'000'000;
  // Seven days are 604'800 seconds, so the bound is 1'000'000 - 604'800 = 395'200. A refusal at
  // exactly that time has expired and one at 395'201 is still listed. The result is ordered by
  // stamp and then id: early has stamp 1, while a and b share 5.
  exec("INSERT INTO hist_known_absent (group_id, id, stamp, reason, at) VALUES "
       "('g', 'b', 5, 0, 395201), ('g', 'a', 5, 2, 999999), ('g', 'early', 1, 1, 500000), "
       "('g', 'expired', 0, 1, 395200), ('g', 'deleted', 0, 4, 999999), ('other', 'x', 0, 1, 999999)");
  EXPECT_EQ(ok(list_recent_known_absent(store(), "g", now)),
            (std::vector<StampedId>{{1, "early"}, {5, "a"}, {5, "b"}}));
  // Subtracting seven days here would overflow. With the bound held at the minimum, all four
  // refusals of g are recent, the expired one included; the deletion and the other group's row
  // stay out.
  EXPECT_EQ(ok(list_recent_known_absent(store(), "g", INT64_MIN + 5)).size(), 4u)
      << "the bound stays at the smallest value instead of wrapping";
}

// Only a deletion counts as deleted; the stored row is reported either way.
TEST_F(KnownAbsentTest, TheCheckReadsTheDeletionAndTheStoredRow) {
  exec("INSERT INTO hist_known_absent (group_id, id, stamp, reason, at) VALUES "
       "('g', 'refused', 0, 3, 1), ('g', 'deleted', 0, 4, 1), ('other', 'stored', 0, 4, 1)");
  ok(insert_message(store(), testing::text_message("g", "stored", 1, 70)));
  struct Case {
    const char* id;
    bool deleted;
    bool exists;
    std::int64_t timestamp;
  };
  // "stored" is marked deleted only in the other group, so in g it must come back as present and
  // not deleted. A refused id looks just like an unknown one.
  for (const auto& c : {Case{"refused", false, false, 0}, Case{"deleted", true, false, 0}, Case{"stored", false, true, 70},
                        Case{"unknown", false, false, 0}}) {
    SCOPED_TRACE(c.id);
    // The check works on the writer it is handed, so the caller takes the lock; it is released at
    // the end of each pass and taken anew in the next.
    auto writer = store().lock_writer();
    const auto check = ok(check_known_absent(*writer, "g", c.id));
    EXPECT_EQ(check.deleted, c.deleted);
    EXPECT_EQ(check.exists, c.exists);
    EXPECT_EQ(check.timestamp, c.timestamp);
  }
}

// The purge and the listing split the refusals at the same instant; deletions stay for good.
TEST_F(KnownAbsentTest, ThePurgeTakesExpiredRefusalsAndTheGroupDeleteTakesTheRest) {
  constexpr std::int64_t now = 1'000'000;
  exec("INSERT INTO hist_known_absent (group_id, id, stamp, reason, at) VALUES "
       "('g', 'expired', 0, 1, 395200), ('g', 'kept', 0, 2, 395201), ('g', 'deleted', 0, 4, 0), "
       "('other', 'expired', 0, 3, 10)");
  // The purge covers all groups at once and removes the expired refusal of each, which makes 2.
  // The deletion at time 0 is far older than the bound and stays.
  EXPECT_EQ(ok(purge_expired_known_absent(store(), now)), 2);
  EXPECT_EQ(query_texts(store(), "SELECT group_id || '/' || id FROM hist_known_absent ORDER BY 1"),
            (std::vector<std::string>{"g/deleted", "g/kept"}));
  EXPECT_EQ(ok(purge_expired_known_absent(store(), INT64_MIN + 5)), 0) << "the bound stays at the smallest value";

  exec("INSERT INTO hist_known_absent (group_id, id, stamp, reason, at) VALUES ('other', 'x', 0, 4, 0)");
  {
    // The inner scope gives the writer back before the next query reads the table.
    auto writer = store().lock_writer();
    // Removes both remaining rows of g, the deletion included, and leaves the other group's
    // deletion in place.
    EXPECT_EQ(ok(delete_group_known_absent(*writer, "g")), 2);
  }
  EXPECT_EQ(query_texts(store(), "SELECT group_id FROM hist_known_absent"), std::vector<std::string>{"other"});
}

}  // namespace
}  // namespace corvetail::core
