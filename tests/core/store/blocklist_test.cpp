// The content blocklist over a real store: loads that add and overwrite but never delete, the
// SHA-256 test, the counts, and a load that fails half-way leaving nothing behind.
#include "core/store/blocklist.hpp"

#include "tests/core/store/store_fixture.hpp"

namespace corvetail::core {
namespace {

using testing::ok;

class BlocklistTest : public testing::StoreTest {};

TEST_F(BlocklistTest, LoadsAddAndReplaceButNeverDelete) {
  EXPECT_EQ(ok(replace_remote_blocklist(store(), {})), 0u) << "an empty list commits nothing";
  EXPECT_EQ(count_rows("blocked_hashes"), 0);

  ok(replace_remote_blocklist(store(), {{"aa", "sha256", "x"}, {"bb", "phash", "y"}}));
  exec("UPDATE blocked_hashes SET added_at = 5");
  // Two entries of one list with the same key end as the later one; both count.
  EXPECT_EQ(ok(replace_remote_blocklist(store(), {{"aa", "sha256", "first"}, {"aa", "sha256", "second"}})), 2u);

  EXPECT_EQ(count_rows("blocked_hashes"), 2) << "bb, missing from the second list, stays";
  EXPECT_EQ(scalar("SELECT added_at FROM blocked_hashes WHERE hash = 'bb'"), 5) << "with its old time";
  EXPECT_GT(scalar("SELECT added_at FROM blocked_hashes WHERE hash = 'aa'"), 5);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM blocked_hashes WHERE hash = 'aa' AND category = 'second' "
                   "AND source = 'remote_blocklist'"),
            1);
  EXPECT_EQ(ok(list_blocked_hashes(store())),
            (std::vector<BlocklistEntry>{{"bb", "phash", "y"}, {"aa", "sha256", "second"}}))
      << "oldest write first";
}

TEST_F(BlocklistTest, OnlyASha256EntryBlocksAHashAndCountsAreByType) {
  ok(replace_remote_blocklist(store(), {{"aa", "sha256", ""}, {"bb", "phash", ""}, {"cc", "md5", ""}}));
  EXPECT_TRUE(is_hash_blocked(store(), "aa"));
  EXPECT_FALSE(is_hash_blocked(store(), "bb")) << "listed only as a perceptual hash";
  EXPECT_FALSE(is_hash_blocked(store(), "AA")) << "compared exactly";
  EXPECT_EQ(count_blocked_hashes(store(), "sha256"), 1);
  EXPECT_EQ(count_blocked_hashes(store(), "phash"), 1);
  EXPECT_EQ(count_blocked_hashes(store(), "nothing"), 0);
}

TEST_F(BlocklistTest, ALoadThatFailsHalfWayKeepsNothingOfIt) {
  exec("CREATE TRIGGER refuse_bad BEFORE INSERT ON blocked_hashes WHEN NEW.hash = 'bad' "
       "BEGIN SELECT RAISE(ABORT, 'refused'); END");
  EXPECT_FALSE(replace_remote_blocklist(store(), {{"good", "sha256", ""}, {"bad", "sha256", ""}}));
  EXPECT_EQ(count_rows("blocked_hashes"), 0);
}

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
