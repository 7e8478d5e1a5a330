/*
 * Checks the triggers that append a key to a change log whenever a message card, album, file, key
 * or manifest setting changes. create_album_message_index installs them, readers list the entries
 * after a sequence number they hold, and purging drops the entries up to a number. The tests run
 * plain SQL and compare the keys logged, their order and how the numbers go on after a purge.
 */
#include "core/store/album_card_changes.hpp"

#include <gtest/gtest.h>

#include "tests/core/store/store_fixture.hpp"
#include "tests/core/store/store_queries.hpp"

namespace corvetail::core::testing {
namespace {

class AlbumCardChangesTest : public StoreTest {
 protected:
  // The base class must set up the store first. The triggers have to be in place before a test
  // writes, since changes made earlier are not logged.
  void SetUp() override {
    StoreTest::SetUp();
    ok(create_album_message_index(store()));
  }
  // Entries with a number above seq only, in the order they were appended; duplicates are kept.
  std::vector<std::string> keys_after(std::int64_t seq) {
    std::vector<std::string> keys;
    for (const auto& change : ok(list_album_card_changes(store(), seq))) keys.push_back(change.key);
    return keys;
  }
};

// The SQL quotes are part of the text, so it can be pasted straight into a statement.
constexpr const char* kCard = "'application/x-corvetail-album'";

TEST_F(AlbumCardChangesTest, EveryTriggerAppendsItsKeysInOrder) {
  struct Case {
    std::string sql;
    std::vector<std::string> keys;
  };
  // The cases run on one store and build on each other, so their order matters. An update of a
  // message or file logs the old and the new key, which gives the same key twice if the id did not
  // change. Moving album B from A to P logs B, the old parent and the new one. A plain image and
  // an unrelated setting log nothing.
  const std::vector<Case> cases = {
      {std::string("INSERT INTO messages (group_id, id, sender_peer_id, media_type) VALUES ('g', 'm', X'01', ") + kCard + ")",
       {"card/g/m"}},
      {"INSERT INTO messages (group_id, id, sender_peer_id, media_type) VALUES ('g', 'plain', X'01', 'image/png')", {}},
      {"UPDATE messages SET text = 'x' WHERE id = 'm'", {"card/g/m", "card/g/m"}},
      {std::string("UPDATE messages SET media_type = ") + kCard + " WHERE id = 'plain'", {"card/g/plain", "card/g/plain"}},
      {"DELETE FROM messages WHERE id = 'm'", {"card/g/m"}},
      {"INSERT INTO shared_albums (id, parent_id) VALUES ('A', '')", {"album/A", "album/"}},
      {"INSERT INTO shared_albums (id, parent_id) VALUES ('B', 'A')", {"album/B", "album/A"}},
      {"UPDATE shared_albums SET parent_id = 'P' WHERE id = 'B'", {"album/B", "album/A", "album/P"}},
      {"DELETE FROM shared_albums WHERE id = 'B'", {"album/B", "album/P"}},
      {"INSERT INTO shared_file_albums (cid, album_id) VALUES ('c', 'A')", {"album/A"}},
      {"UPDATE shared_file_albums SET album_id = 'Z' WHERE cid = 'c'", {"album/A", "album/Z"}},
      {"DELETE FROM shared_file_albums WHERE cid = 'c'", {"album/Z"}},
      {"INSERT INTO shared_files (cid) VALUES ('f')", {"piece/f"}},
      {"UPDATE shared_files SET cid = 'f2' WHERE cid = 'f'", {"piece/f", "piece/f2"}},
      {"UPDATE shared_files SET media_ts = 3 WHERE cid = 'f2'", {"piece/f2", "piece/f2"}},
      {"DELETE FROM shared_files WHERE cid = 'f2'", {"piece/f2"}},
      {"INSERT INTO media_keys (cid, key_hex) VALUES ('k', 'aa')", {"piece/k"}},
      {"UPDATE media_keys SET key_hex = 'bb' WHERE cid = 'k'", {"piece/k"}},
      {"INSERT INTO group_keys (group_id, key_hex) VALUES ('g', 'aa')", {"gkey/g"}},
      {"UPDATE group_keys SET key_version = 2 WHERE group_id = 'g'", {"gkey/g"}},
      {"INSERT INTO config (key, value) VALUES ('live-manifest-key:p:d', 'k1')", {"mkey/live-manifest-key:p:d"}},
      {"UPDATE config SET value = 'k2' WHERE key = 'live-manifest-key:p:d'", {"mkey/live-manifest-key:p:d"}},
      {"INSERT INTO config (key, value) VALUES ('other', 'v')", {}},
  };
  for (const auto& c : cases) {
    // Taking the number before each statement keeps the entries of earlier cases out of the
    // comparison.
    const auto before = ok(get_album_card_seq(store()));
    exec(c.sql);
    EXPECT_EQ(keys_after(before), c.keys) << c.sql;
  }
}

TEST_F(AlbumCardChangesTest, CursorPurgeAndNumbersThatNeverComeBack) {
  EXPECT_EQ(ok(get_album_card_seq(store())), 0);
  EXPECT_TRUE(keys_after(0).empty());
  exec("INSERT INTO shared_albums (id) VALUES ('A')");
  const auto seq = ok(get_album_card_seq(store()));
  // One album insert logs two entries, the album and its parent.
  EXPECT_EQ(seq, 2);
  EXPECT_TRUE(keys_after(seq).empty());
  // The purge includes the given number, so 0 removes nothing and seq removes both entries.
  ok(purge_album_card_changes(store(), 0));
  EXPECT_EQ(keys_after(0).size(), 2u);
  ok(purge_album_card_changes(store(), seq));
  // An empty log reports 0, although the numbering has not started again.
  EXPECT_EQ(ok(get_album_card_seq(store())), 0);
  exec("INSERT INTO shared_albums (id) VALUES ('B')");
  // A reader still holding the old number would miss new entries if numbers were reused after a
  // purge.
  EXPECT_GT(ok(list_album_card_changes(store(), 0)).front().seq, seq);
}

TEST_F(AlbumCardChangesTest, InstallingTwiceChangesNothing) {
  // An underscore is a wildcard in LIKE, so it is escaped to match only names that really start
  // with acc_tr_.
  const auto before = scalar("SELECT COUNT(*) FROM sqlite_master WHERE name LIKE 'acc\\_tr\\_%' ESCAPE '\\'");
  // The count is fixed, so adding or removing a trigger means changing it here.
  EXPECT_EQ(before, 18);
  // SetUp has already installed everything once, so this is the second run.
  ok(create_album_message_index(store()));
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM sqlite_master WHERE name LIKE 'acc\\_tr\\_%' ESCAPE '\\'"), before);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM sqlite_master WHERE name = 'idx_messages_album'"), 1);
}

}  // namespace
}  // namespace corvetail::core::testing
