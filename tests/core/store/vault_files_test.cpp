/*
 * Exercises the rows behind shared files on a real store: adding, upserting, rekeying, deleting,
 * ownership and thumbnails. Tests write through the store functions, and use raw SQL for
 * neighbouring tables or columns such as thumb_cid that those calls do not take. They then read
 * back whole rows or counts, so a column or table that should stay untouched is checked as well as
 * the one that changes. Adding and upserting differ on conflict: adding protects the origin and
 * own flag, upserting overwrites them.
 */
#include "core/store/vault_files.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "core/store/shared_file_thumbs.hpp"
#include "tests/core/store/store_fixture.hpp"
#include "tests/core/store/store_queries.hpp"

namespace corvetail::core::testing {
namespace {

class VaultFilesTest : public StoreTest {
 protected:
  // Values are pasted straight into the SQL, so ids and cids must not contain a quote.
  void message_media(const std::string& id, const std::string& cid, std::int64_t timestamp) {
    exec("INSERT INTO messages (group_id, id, sender_peer_id, media_cid, media_type, timestamp) VALUES ('g', '" + id +
         "', X'01', '" + cid + "', 'image/png', " + std::to_string(timestamp) + ")");
  }
  // A missing row fails the test but yields a default row, so the caller's field checks can still
  // run.
  SharedFileRow row(const std::string& cid) {
    auto found = ok(get_shared_file(store(), cid));
    EXPECT_TRUE(found) << cid;
    return found.value_or(SharedFileRow{});
  }
};

TEST_F(VaultFilesTest, AddingKeepsTheFirstOriginOwnFlagAndTimesAndRefreshesTheRest) {
  message_media("m1", "c", 100);
  message_media("m2", "c", 200);
  ok(add_shared_file(store(), "c", "a.png", "image/png", 5, "", true));
  // Two messages name this file, at 100 and 200, and the later one gives its media time.
  EXPECT_EQ(row("c").media_ts, 200);
  const auto added_at = row("c").added_at;
  // Set by hand so that the second add can be seen to leave the thumbnail alone.
  exec("UPDATE shared_files SET thumb_cid = 't' WHERE cid = 'c'");

  // Passing false here must not take away the own flag set by the first add.
  ok(add_shared_file(store(), "c", "b.png", "image/jpeg", 7, "g2", false));
  auto updated = row("c");
  EXPECT_EQ(updated.filename, "b.png");
  EXPECT_EQ(updated.mime_type, "image/jpeg");
  EXPECT_EQ(updated.size, 7);
  EXPECT_EQ(updated.origin_group_id, "g2");  // filled while empty
  EXPECT_TRUE(updated.is_own_media);
  EXPECT_EQ(updated.added_at, added_at);
  EXPECT_EQ(scalar("SELECT thumb_cid = 't' FROM shared_files WHERE cid = 'c'"), 1);

  ok(add_shared_file(store(), "c", "b.png", "image/jpeg", 7, "g3", true));
  EXPECT_EQ(row("c").origin_group_id, "g2");  // never replaced

  // No message names this file, so its media time stays 0.
  ok(add_own_shared_file(store(), "n", "n.png", "image/png", 1));
  EXPECT_EQ(row("n").media_ts, 0);
  EXPECT_EQ(row("n").origin_group_id, "");
  EXPECT_TRUE(row("n").is_own_media);
}

// Unlike adding, an upsert lets an empty origin replace g1 and false replace true. Both times
// passed as 99 are ignored in favour of the stored 10 and 20.
TEST_F(VaultFilesTest, UpsertReplacesOriginAndOwnFlagButKeepsTimesAndThumb) {
  ok(upsert_shared_file(store(), SharedFileRow{"c", "a", "image/png", 1, 10, "g1", true, 20}));
  exec("UPDATE shared_files SET thumb_cid = 't' WHERE cid = 'c'");
  ok(upsert_shared_file(store(), SharedFileRow{"c", "b", "video/mp4", 2, 99, "", false, 99}));
  EXPECT_EQ(row("c"), (SharedFileRow{"c", "b", "video/mp4", 2, 10, "", false, 20}));
  EXPECT_EQ(scalar("SELECT thumb_cid = 't' FROM shared_files WHERE cid = 'c'"), 1);
}

// The file starts with a thumbnail, two albums and an HLS row, so the test can tell what follows
// the new cid from what is dropped.
TEST_F(VaultFilesTest, RekeyMovesRowMembershipsAndLeavesAMarker) {
  ok(upsert_shared_file(store(), SharedFileRow{"old", "a.jpg", "image/jpeg", 1, 10, "", true, 20}));
  exec("UPDATE shared_files SET thumb_cid = 't' WHERE cid = 'old';"
       "INSERT INTO shared_file_albums (cid, album_id, added_at) VALUES ('old', 'A', 5), ('old', 'B', 6);"
       "INSERT INTO media_hls (media_cid, hls_manifest, hls_init_cid, hls_segment_cids, updated_at) VALUES ('old', 'm', 'i', 's', 1)");

  // The outer result reports store errors, the inner optional whether the move happened; its value
  // is the albums the file belongs to.
  auto albums = ok(rekey_shared_file(store(), "old", "new", 17));
  ASSERT_TRUE(albums);
  // Sorted because the order of the returned albums is not part of the check.
  std::sort(albums->begin(), albums->end());
  EXPECT_EQ(*albums, (std::vector<std::string>{"A", "B"}));
  // The size becomes the 17 passed in; name, type, times and own flag come from the old row.
  EXPECT_EQ(row("new"), (SharedFileRow{"new", "a.jpg", "image/jpeg", 17, 10, "", true, 20}));
  // The thumbnail does not carry over to the new cid.
  EXPECT_EQ(scalar("SELECT thumb_cid = '' FROM shared_files WHERE cid = 'new'"), 1);
  // Joins album and time, so A5 shows that the membership kept its added_at of 5.
  EXPECT_EQ(query_texts(store(), "SELECT album_id || added_at FROM shared_file_albums ORDER BY 1"),
            (std::vector<std::string>{"A5", "B6"}));
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM shared_files WHERE cid = 'old'"), 0);
  EXPECT_EQ(count_rows("media_hls"), 0);
  // The marker's key holds both cids and its value is empty, hence the trailing equals sign.
  EXPECT_EQ(query_texts(store(), "SELECT key || '=' || value FROM config WHERE key LIKE 'vault-resealed:%'"),
            std::vector<std::string>{"vault-resealed:old:new="});
}

// A refusal is an empty optional inside a successful result, not an error. Here a message still
// names the file, the old cid has no row, or both cids are equal.
TEST_F(VaultFilesTest, RekeyRefusesWithoutChangingAnything) {
  ok(add_own_shared_file(store(), "kept", "a", "image/png", 1));
  message_media("m", "kept", 1);
  struct Case {
    const char* old_cid;
    const char* new_cid;
  };
  for (const Case& c : {Case{"kept", "new"}, Case{"absent", "new"}, Case{"kept", "kept"}}) {
    EXPECT_FALSE(ok(rekey_shared_file(store(), c.old_cid, c.new_cid, 3))) << c.old_cid << " -> " << c.new_cid;
  }
  EXPECT_EQ(query_texts(store(), "SELECT cid FROM shared_files"), std::vector<std::string>{"kept"});
}

// The old row goes, but the existing one keeps its own name and its size of 2 rather than taking
// the 99 passed in. The call still counts as a move.
TEST_F(VaultFilesTest, RekeyOntoAnExistingRowKeepsThatRow) {
  ok(add_own_shared_file(store(), "old", "old.png", "image/png", 1));
  ok(add_own_shared_file(store(), "new", "new.png", "image/png", 2));
  EXPECT_TRUE(ok(rekey_shared_file(store(), "old", "new", 99)));
  EXPECT_EQ(row("new").filename, "new.png");
  EXPECT_EQ(row("new").size, 2);
  EXPECT_EQ(count_rows("shared_files"), 1);
}

// The key row must outlive the file's other rows.
TEST_F(VaultFilesTest, DeletingRowsTakesMembershipsAndPathButNotTheKey) {
  ok(add_own_shared_file(store(), "c", "a", "image/png", 1));
  exec("INSERT INTO shared_file_albums (cid, album_id) VALUES ('c', 'A');"
       "INSERT INTO media_index (cid, relative_path) VALUES ('c', '_shared/c');"
       "INSERT INTO media_keys (cid, key_hex) VALUES ('c', 'k')");
  ok(delete_shared_file_rows(store(), "c"));
  EXPECT_EQ(count_rows("shared_files") + count_rows("shared_file_albums") + count_rows("media_index"), 0);
  EXPECT_EQ(count_rows("media_keys"), 1);
}

// All three files start as own. Only membership in an album whose live_kind is 'foreign' clears
// the flag; 'own' and an empty kind leave it set.
TEST_F(VaultFilesTest, FollowedAlbumsFilesStopBeingOwn) {
  for (auto cid : {"f", "o", "p"}) ok(add_own_shared_file(store(), cid, cid, "image/png", 1));
  exec("INSERT INTO shared_albums (id, live_kind) VALUES ('F', 'foreign'), ('O', 'own'), ('P', '');"
       "INSERT INTO shared_file_albums (cid, album_id) VALUES ('f', 'F'), ('o', 'O'), ('p', 'P')");
  ok(unmark_own_media_in_foreign_albums(store()));
  EXPECT_FALSE(row("f").is_own_media);
  EXPECT_TRUE(row("o").is_own_media);
  EXPECT_TRUE(row("p").is_own_media);
}

// The setters return whether a row changed, so repeating t1, filling a thumbnail that is already
// set and using an empty cid all give false.
TEST_F(VaultFilesTest, ThumbnailSettersAndLookup) {
  ok(add_own_shared_file(store(), "c", "a", "image/png", 1));
  EXPECT_FALSE(ok(get_shared_file_thumb(store(), "c")));
  EXPECT_TRUE(ok(set_shared_file_thumb(store(), "c", "t1")));
  EXPECT_FALSE(ok(set_shared_file_thumb(store(), "c", "t1")));
  EXPECT_FALSE(ok(set_shared_file_thumb_if_empty(store(), "c", "t2")));
  EXPECT_FALSE(ok(set_shared_file_thumb(store(), "", "t2")));
  // The pair is the thumbnail's cid and its key, which stays empty until media_keys has a row for
  // t1.
  EXPECT_EQ(ok(get_shared_file_thumb(store(), "c")), (std::pair<std::string, std::string>{"t1", ""}));
  exec("INSERT INTO media_keys (cid, key_hex) VALUES ('t1', 'kk')");
  EXPECT_EQ(ok(get_shared_file_thumb(store(), "c")), (std::pair<std::string, std::string>{"t1", "kk"}));
}

}  // namespace
}  // namespace corvetail::core::testing
