// The content blocklist over a real store: each source's list replaces that source's entries
// whole and no other's, sources that no longer count are dropped, the SHA-256 test, the counts,
// and a load that fails half-way leaving the source as it was.
#include "core/store/blocklist.hpp"

#include "tests/core/store/store_fixture.hpp"

namespace corvetail::core {
namespace {

using testing::ok;

class BlocklistTest : public testing::StoreTest {};

// Sources are told apart by this exact text. One query below spells the first address out again,
// so the two must change together.
constexpr const char* kNerve = "https://nerve.test/blocklist.json";
constexpr const char* kOther = "http://10.0.0.5:8080/blocklist.json";

TEST_F(BlocklistTest, ASourcesNextListReplacesItsEntriesWhole) {
  EXPECT_EQ(ok(replace_source_blocklist(store(), kNerve, {})), 0u);
  EXPECT_EQ(count_rows("blocked_hashes"), 0);

  ok(replace_source_blocklist(store(), kNerve, {{"aa", "sha256", "x"}, {"bb", "phash", "y"}}));
  // Pushes the time back to 5 so that the later check for added_at above 5 proves the row was
  // written again by the second load.
  exec("UPDATE blocked_hashes SET added_at = 5");
  // Two entries of one list with the same key end as the later one; both count.
  EXPECT_EQ(ok(replace_source_blocklist(store(), kNerve, {{"aa", "sha256", "first"}, {"aa", "sha256", "second"}})),
            2u);
  EXPECT_EQ(count_rows("blocked_hashes"), 1) << "bb, no longer listed, is gone";
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM blocked_hashes WHERE hash = 'aa' AND category = 'second' AND added_at > 5 "
                   "AND source = 'https://nerve.test/blocklist.json'"),
            1);
  ok(replace_source_blocklist(store(), kNerve, {}));
  EXPECT_EQ(count_rows("blocked_hashes"), 0) << "an empty list empties the source";
}

// The same hash from two sources makes two rows: aa and bb from one, aa and cc from the other,
// four in all. The count by type works on distinct hashes, so sha256 gives 2 (aa, bb). Blocking
// holds as long as one source still lists the hash.
TEST_F(BlocklistTest, EachSourcesEntriesAreKeptApart) {
  ok(replace_source_blocklist(store(), kNerve, {{"aa", "sha256", "abuse"}, {"bb", "sha256", ""}}));
  ok(replace_source_blocklist(store(), kOther, {{"aa", "sha256", "other"}, {"cc", "phash", ""}}));
  EXPECT_EQ(count_rows("blocked_hashes"), 4);
  EXPECT_EQ(count_blocked_hashes(store(), "sha256"), 2) << "aa counts once though two sources list it";
  EXPECT_EQ(ok(list_blocked_hashes(store())).size(), 4u);

  ok(replace_source_blocklist(store(), kNerve, {}));
  EXPECT_TRUE(is_hash_blocked(store(), "aa")) << "still listed by the other source";
  EXPECT_FALSE(is_hash_blocked(store(), "bb"));

  ok(replace_source_blocklist(store(), kNerve, {{"dd", "sha256", ""}}));
  // A row whose source is neither of the two addresses, to show that dropping goes by what is not
  // in the kept list.
  exec("INSERT INTO blocked_hashes (hash, hash_type, source) VALUES ('ee', 'sha256', 'remote_blocklist')");
  // The three dropped are aa and cc from the other address and ee from the row just inserted. A
  // kept source that has no entries does no harm, and dd remains.
  EXPECT_EQ(ok(drop_other_blocklist_sources(store(), {kNerve, "https://never.test/blocklist.json"})), 3u);
  EXPECT_EQ(ok(list_blocked_hashes(store())), (std::vector<BlocklistEntry>{{"dd", "sha256", ""}}));
  EXPECT_EQ(ok(drop_other_blocklist_sources(store(), {kNerve})), 0u);
}

// The three hashes differ in type as well as value, so a lookup that ignored the type would
// wrongly find bb.
TEST_F(BlocklistTest, OnlyASha256EntryBlocksAHashAndCountsAreByType) {
  ok(replace_source_blocklist(store(), kNerve, {{"aa", "sha256", ""}, {"bb", "phash", ""}, {"cc", "md5", ""}}));
  EXPECT_TRUE(is_hash_blocked(store(), "aa"));
  EXPECT_FALSE(is_hash_blocked(store(), "bb")) << "listed only as a perceptual hash";
  EXPECT_FALSE(is_hash_blocked(store(), "AA")) << "compared exactly";
  EXPECT_EQ(count_blocked_hashes(store(), "sha256"), 1);
  EXPECT_EQ(count_blocked_hashes(store(), "phash"), 1);
  EXPECT_EQ(count_blocked_hashes(store(), "nothing"), 0);
}

TEST_F(BlocklistTest, ALoadThatFailsHalfWayLeavesTheSourceAsItWas) {
  ok(replace_source_blocklist(store(), kNerve, {{"old", "sha256", ""}}));
  // In SQLite, RAISE(ABORT) undoes only the statement that failed, not the transaction around it.
  // Finding "old" alone afterwards therefore shows that the replacement as a whole was rolled
  // back, including "good", which comes before the refused entry in the list.
  exec("CREATE TRIGGER refuse_bad BEFORE INSERT ON blocked_hashes WHEN NEW.hash = 'bad' "
       "BEGIN SELECT RAISE(ABORT, 'refused'); END");
  EXPECT_FALSE(replace_source_blocklist(store(), kNerve, {{"good", "sha256", ""}, {"bad", "sha256", ""}}));
  EXPECT_EQ(ok(list_blocked_hashes(store())), (std::vector<BlocklistEntry>{{"old", "sha256", ""}}));
}

// Both events share one content id, so they must be kept as separate rows. No time is passed in;
// the insert supplies blocked_at itself. The smallest id being below the largest shows that the
// two got different numbers.
TEST_F(BlocklistTest, EventsAreNumberedInOrder) {
  EXPECT_EQ(count_blocked_events(store()), 0);
  ok(insert_blocked_event(store(), "c", "h", "sha256", "blocked", "send_media_file"));
  ok(insert_blocked_event(store(), "c", "p", "phash", "blocked", "scan_existing"));
  EXPECT_EQ(count_blocked_events(store()), 2);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM blocked_events WHERE cid = 'c' AND blocked_at > 0"), 2);
  EXPECT_LT(scalar("SELECT MIN(id) FROM blocked_events"), scalar("SELECT MAX(id) FROM blocked_events"));
}

}  // namespace
}  // namespace corvetail::core
