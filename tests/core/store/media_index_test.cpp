// The media index over a real store: one row per content id, and the folder rewrite that
// moves only the rows of exactly that folder.
#include "core/store/media_index.hpp"

#include <algorithm>

#include "core/store/settings.hpp"
#include "tests/core/store/store_fixture.hpp"

namespace corvetail::core {
namespace {

using testing::ok;
using Row = std::pair<std::string, std::string>;

class MediaIndexTest : public testing::StoreTest {
 protected:
  // Sorted by content id, so comparisons don't depend on the order in which the store lists its
  // rows.
  std::vector<Row> rows() {
    auto listed = ok(list_media_paths(store()));
    std::sort(listed.begin(), listed.end());
    return listed;
  }
};

TEST_F(MediaIndexTest, PutReplacesGetAndDeleteAreForgiving) {
  EXPECT_TRUE(rows().empty());
  ok(put_media_path(store(), "c1", "g1/a.jpg"));
  ok(put_media_path(store(), "c1", "g1\\b.jpg"));
  EXPECT_EQ(rows(), (std::vector<Row>{{"c1", "g1/b.jpg"}})) << "one row, the last path, stored with /";
  EXPECT_EQ(ok(get_media_path(store(), "never")), std::nullopt);
  ok(delete_media_path(store(), "c1"));
  EXPECT_EQ(ok(get_media_path(store(), "c1")), std::nullopt);
  // The row is already gone here, and deleting it again must still succeed.
  ok(delete_media_path(store(), "c1"));
}

// The presence check's one read: each half is absent on its own when unset, whatever the other.
TEST_F(MediaIndexTest, PlaceReadsTheCustomFolderAndTheRecordedPathApart) {
  EXPECT_EQ(ok(get_media_place(store(), "c1")).custom_path, std::nullopt);
  EXPECT_EQ(ok(get_media_place(store(), "c1")).relative_path, std::nullopt);
  ok(put_media_path(store(), "c1", "g1/a.jpg"));
  EXPECT_EQ(ok(get_media_place(store(), "c1")).custom_path, std::nullopt);
  EXPECT_EQ(ok(get_media_place(store(), "c1")).relative_path, "g1/a.jpg");
  // The folder is one setting for the whole store, not a value per object, which is why "c2" sees
  // it below without a row in the index.
  ok(set_config(store(), "media:custom_path", "/elegida"));
  EXPECT_EQ(ok(get_media_place(store(), "c1")).custom_path, "/elegida");
  EXPECT_EQ(ok(get_media_place(store(), "c2")).custom_path, "/elegida") << "an object with no recorded path";
  EXPECT_EQ(ok(get_media_place(store(), "c2")).relative_path, std::nullopt);
}

// Four rows move: the first three of the table and "raw". The others keep their path because their
// first component is not exactly "g1", as with "g10", "G1" and "x".
TEST_F(MediaIndexTest, RewriteMovesOnlyTheFirstComponentOfThatExactFolder) {
  struct Case {
    const char* path;
    const char* after;
  };
  const Case cases[] = {
      {"g1/a.jpg", "g2/a.jpg"},
      {"g1/sub/g1/c.jpg", "g2/sub/g1/c.jpg"},  // a same-named folder deeper down keeps its name
      {"g1\\d.jpg", "g2/d.jpg"},               // an older writer's separator
      {"x/g1/b.jpg", "x/g1/b.jpg"},
      {"g10/d.jpg", "g10/d.jpg"},
      {"G1/f.jpg", "G1/f.jpg"},  // case counts
      {"_shared/e.bin", "_shared/e.bin"},
  };
  // The counter names the rows c0 to c6 in table order. It goes back to 0 before the second loop
  // so that each path is checked against its own case.
  int n = 0;
  for (const Case& c : cases) ok(put_media_path(store(), "c" + std::to_string(n++), c.path));
  // put_media_path stores backslashes as slashes, so only a direct insert leaves one in the table
  // for the rewrite to meet.
  exec("INSERT INTO media_index (cid, relative_path) VALUES ('raw', 'g1\\e.jpg')");
  EXPECT_EQ(ok(rewrite_media_paths(store(), "g1", "g2")), 4u);
  n = 0;
  for (const Case& c : cases) EXPECT_EQ(ok(get_media_path(store(), "c" + std::to_string(n++))), c.after) << c.path;
  EXPECT_EQ(ok(get_media_path(store(), "raw")), "g2/e.jpg");
}

// In an SQL LIKE pattern "_" matches any one character, so "a_b" would also take "axb" and the
// count would be 2. The folder "100" must likewise not reach into "100%".
TEST_F(MediaIndexTest, RewriteTreatsPatternCharactersAsText) {
  ok(put_media_path(store(), "a", "axb/f.jpg"));
  ok(put_media_path(store(), "b", "a_b/g.jpg"));
  ok(put_media_path(store(), "c", "100%/h.jpg"));
  EXPECT_EQ(ok(rewrite_media_paths(store(), "a_b", "n")), 1u);
  EXPECT_EQ(ok(get_media_path(store(), "a")), "axb/f.jpg");
  EXPECT_EQ(ok(get_media_path(store(), "b")), "n/g.jpg");
  EXPECT_EQ(ok(rewrite_media_paths(store(), "100", "n")), 0u);
  EXPECT_EQ(ok(rewrite_media_paths(store(), "nadie", "n")), 0u);
  EXPECT_EQ(ok(rewrite_media_paths(store(), "Fotos_ñ", "n")), 0u);
}

// In UTF-8 this folder name has 14 characters but 16 bytes. SQLite's substr counts characters on
// text, so cutting by the byte length would also swallow "/f" and leave only ".jpg" of the rest.
TEST_F(MediaIndexTest, RewriteCountsCharactersNotBytes) {
  ok(put_media_path(store(), "a", "Fotos_ñandú_ab/f.jpg"));
  EXPECT_EQ(ok(rewrite_media_paths(store(), "Fotos_ñandú_ab", "Fotos_b")), 1u);
  EXPECT_EQ(ok(get_media_path(store(), "a")), "Fotos_b/f.jpg");
}

// The bad row holds a blob where a text path belongs. The listing still succeeds and returns the
// readable row, so one damaged entry does not hide the others.
TEST_F(MediaIndexTest, ListingSkipsUnreadableRows) {
  exec("INSERT INTO media_index (cid, relative_path) VALUES ('good', 'g/a'), ('bad', X'00ff')");
  EXPECT_EQ(rows(), (std::vector<Row>{{"good", "g/a"}}));
}

}  // namespace
}  // namespace corvetail::core
