/*
 * Checks the album tree and its file links against a real store. Tests mostly lay down album and
 * file rows with raw SQL, which lets them build states the store's own calls might refuse, such as
 * two albums that are each other's parent. They then run the moves, walks, copies and deletes and
 * read the result back through getters, row counts or plain queries. A parent is held as an id in
 * the child's row, with an empty string for the top level, so most expectations come down to which
 * parent id a row holds afterwards.
 */
#include <gtest/gtest.h>

#include "core/store/album_moves.hpp"
#include "core/store/album_walks.hpp"
#include "core/store/albums.hpp"
#include "core/store/file_albums.hpp"
#include "core/store/vault_files.hpp"
#include "tests/core/store/store_fixture.hpp"
#include "tests/core/store/store_queries.hpp"

namespace corvetail::core::testing {
namespace {

class AlbumTreeTest : public StoreTest {
 protected:
  // The name is 'n' followed by the id, so album "early" is called "nearly". Nothing here checks
  // that the parent exists or that the link makes no loop, and the cycle and missing-parent tests
  // depend on that.
  void album(const std::string& id, const std::string& parent = "", std::int64_t created = 0,
             const std::string& live_kind = "") {
    exec("INSERT INTO shared_albums (id, name, created_at, parent_id, live_kind) VALUES ('" + id + "', 'n" + id + "', " +
         std::to_string(created) + ", '" + parent + "', '" + live_kind + "')");
  }
  // Writes the vault row first and then one link per album. added_at goes on the vault row alone;
  // the links take their column defaults.
  void file(const std::string& cid, std::int64_t added_at, const std::vector<std::string>& albums) {
    exec("INSERT INTO shared_files (cid, filename, mime_type, added_at) VALUES ('" + cid + "', 'f', 'image/png', " +
         std::to_string(added_at) + ")");
    for (const auto& a : albums) exec("INSERT INTO shared_file_albums (cid, album_id) VALUES ('" + cid + "', '" + a + "')");
  }
  std::string parent(const std::string& id) { return ok(get_album_parent(store(), id)).value_or("<none>"); }
  AlbumMoveOutcome move(const std::string& id, const std::string& to) { return ok(move_album(store(), id, to)); }
  // A chain c1 <- c2 <- ... <- c<n>: c1 at the top, each below the one before.
  void chain(int n) {
    album("c1");
    for (int i = 2; i <= n; ++i) album("c" + std::to_string(i), "c" + std::to_string(i - 1), i);
  }
};

std::vector<std::string> cids_of(const std::vector<AlbumFileRow>& rows) {
  std::vector<std::string> cids;
  for (const auto& row : rows) cids.push_back(row.cid);
  return cids;
}

// Creating an album over an existing id starts it afresh: name, parent, live kind and creation
// time are all replaced. The upsert with a parent is gentler and keeps created_at and live_kind.
TEST_F(AlbumTreeTest, RowsAndTheirWriters) {
  album("A", "P", 5, "own");
  ok(create_album(store(), "A", "nuevo"));
  auto row = ok(get_album(store(), "A"));
  ASSERT_TRUE(row);
  EXPECT_EQ(row->name, "nuevo");
  EXPECT_EQ(row->parent_id, "");
  EXPECT_EQ(row->live_kind, "");
  EXPECT_GT(row->created_at, 5);

  album("L", "", 7, "own");
  ok(upsert_album_with_parent(store(), "L", "otro", "A"));
  row = ok(get_album(store(), "L"));
  EXPECT_EQ(row->created_at, 7);
  EXPECT_EQ(row->live_kind, "own");
  EXPECT_EQ(row->parent_id, "A");

  EXPECT_EQ(parent("missing"), "<none>");
  EXPECT_EQ(parent("A"), "");
  // Renaming or re-parenting an unknown id succeeds but inserts nothing, so the count stays at A
  // and L.
  ok(rename_album(store(), "missing", "x"));
  ok(update_album_parent(store(), "missing", "x"));
  EXPECT_EQ(count_rows("shared_albums"), 2);
}

// Album "A" has no row in this test, so a link doesn't depend on one. Two messages carry content
// "m", at 100 and 200, and the vault row takes the later time as its media_ts. "bare" is in no
// message, so its own id serves as the filename.
TEST_F(AlbumTreeTest, MembershipMakesAVaultRowFromAMessageOrTheContentId) {
  exec("INSERT INTO messages (group_id, id, sender_peer_id, media_cid, media_type, media_filename, media_size, "
       "timestamp) VALUES ('g', '1', X'01', 'm', 'video/mp4', 'v.mp4', 9, 100), ('g', '2', X'01', 'm', 'video/mp4', "
       "'v.mp4', 9, 200)");
  ok(add_file_to_album(store(), "m", "A"));
  ok(add_file_to_album(store(), "bare", "A"));
  // An empty album id is accepted but leaves no link, which is why the album list further down
  // holds "A" alone.
  ok(add_file_to_album(store(), "m", ""));
  auto made = ok(get_shared_file(store(), "m"));
  ASSERT_TRUE(made);
  EXPECT_EQ(made->filename, "v.mp4");
  EXPECT_EQ(made->media_ts, 200);
  auto bare = ok(get_shared_file(store(), "bare"));
  ASSERT_TRUE(bare);
  EXPECT_EQ(*bare, (SharedFileRow{"bare", "bare", "", 0, bare->added_at, "", true, 0}));
  EXPECT_TRUE(ok(is_file_in_album(store(), "m", "A")));
  EXPECT_EQ(ok(list_file_albums(store(), "m")), std::vector<std::string>{"A"});

  // The link's time is set to 3 by hand so that adding the file again would show if it rewrote the
  // row. It must keep the first time.
  exec("UPDATE shared_file_albums SET added_at = 3 WHERE cid = 'm'");
  ok(add_file_to_album(store(), "m", "A"));
  EXPECT_EQ(scalar("SELECT added_at FROM shared_file_albums WHERE cid = 'm'"), 3);

  // The bare link call differs from add_file_to_album in that it makes no vault row, and an empty
  // content id is no error.
  ok(add_file_album_link(store(), "", "A"));
  ok(add_file_album_link(store(), "link", "A"));
  EXPECT_FALSE(ok(get_shared_file(store(), "link")));
  ok(remove_file_from_album(store(), "m", "A"));
  ok(remove_file_from_album(store(), "m", "A"));
  EXPECT_FALSE(ok(is_file_in_album(store(), "m", "A")));
  EXPECT_TRUE(ok(get_shared_file(store(), "m")));
}

TEST_F(AlbumTreeTest, MoveRulesInOrder) {
  album("A", "", 1);
  album("B", "A", 2);
  album("C", "B", 3);
  album("F", "", 4, "foreign");
  album("O", "", 5, "own");
  struct Case {
    const char* id;
    const char* to;
    AlbumMoveRefusal refusal;
  };
  // The tree is A over B over C, with the live albums F and O beside it. A to C is refused as its
  // own branch because going up from C passes B and reaches A. O is refused even for the top
  // level, so being live matters before the destination does.
  for (const Case& c : {Case{"X", "A", AlbumMoveRefusal::NoAlbum}, Case{"O", "", AlbumMoveRefusal::LiveAlbum},
                        Case{"F", "A", AlbumMoveRefusal::LiveAlbum}, Case{"A", "X", AlbumMoveRefusal::NoDestination},
                        Case{"A", "A", AlbumMoveRefusal::IntoItself},
                        Case{"B", "F", AlbumMoveRefusal::FollowedDestination},
                        Case{"A", "C", AlbumMoveRefusal::OwnBranch}}) {
    const auto outcome = move(c.id, c.to);
    ASSERT_TRUE(std::holds_alternative<AlbumMoveRefusal>(outcome)) << c.id << " -> " << c.to;
    EXPECT_EQ(std::get<AlbumMoveRefusal>(outcome), c.refusal) << c.id << " -> " << c.to;
  }
  EXPECT_EQ(parent("A"), "");
  // A successful move answers with the album at the top of the new place: O for C, and B itself
  // once B has no parent.
  EXPECT_EQ(std::get<std::string>(move("C", "O")), "O");  // into an own live album: its root
  EXPECT_EQ(parent("C"), "O");
  EXPECT_EQ(std::get<std::string>(move("B", "")), "B");
  EXPECT_EQ(parent("B"), "");
}

TEST_F(AlbumTreeTest, SixtyThreeAlbumsAboveAreAcceptedSixtyFourRefused) {
  chain(65);  // c64 has 63 albums above it, c65 has 64
  album("M");
  EXPECT_EQ(std::get<std::string>(move("M", "c64")), "c1");
  // M goes back to the top so that the empty parent checked at the end shows the refused move
  // wrote nothing; otherwise it would still read c64.
  ok(update_album_parent(store(), "M", ""));
  const auto refused = move("M", "c65");
  ASSERT_TRUE(std::holds_alternative<AlbumMoveRefusal>(refused));
  EXPECT_EQ(std::get<AlbumMoveRefusal>(refused), AlbumMoveRefusal::TooDeep);
  EXPECT_EQ(parent("M"), "");
}

TEST_F(AlbumTreeTest, AStoredCycleEndsEveryWalk) {
  // A below B below A, as two moves on two devices could leave it; D elsewhere.
  album("A", "B", 1);
  album("B", "A", 2);
  album("C", "B", 3);
  album("D");
  file("a", 10, {"A"});
  file("b", 20, {"B", "A"});
  file("c", 30, {"C"});

  // B's children are A and C, but A is where the walk began, so it is not listed again.
  EXPECT_EQ(ok(list_album_tree(store(), "A")), (std::vector<std::string>{"B", "C"}));
  // A's own files come first, the newer b (20) before a (10). B adds nothing because b is already
  // listed, and C adds c. The manifest below does not merge folders this way.
  EXPECT_EQ(cids_of(ok(collect_album_files(store(), "A"))), (std::vector<std::string>{"b", "a", "c"}));
  auto tree = ok(build_album_manifest(store(), "A"));
  ASSERT_TRUE(tree);
  EXPECT_EQ(tree->files, (std::vector<std::string>{"b", "a"}));
  ASSERT_EQ(tree->folders.size(), 1u);
  EXPECT_EQ(tree->folders[0].id, "B");
  ASSERT_EQ(tree->folders[0].folders.size(), 1u);
  EXPECT_EQ(tree->folders[0].folders[0].id, "C");
  EXPECT_TRUE(tree->folders[0].folders[0].folders.empty());

  // What lies below A is copied, not A's own files: D gains two albums, with b coming through B
  // and c through C, while a stays behind.
  ok(copy_album_subtree(store(), "A", "D"));
  EXPECT_EQ(ok(list_album_tree(store(), "D")).size(), 2u);
  EXPECT_EQ(cids_of(ok(collect_album_files(store(), "D"))), (std::vector<std::string>{"b", "c"}));

  // Going up from A runs A, B, A, B and meets neither D nor a top, so the depth limit is what ends
  // it and names the refusal.
  const auto refused = move("D", "A");
  ASSERT_TRUE(std::holds_alternative<AlbumMoveRefusal>(refused));
  EXPECT_EQ(std::get<AlbumMoveRefusal>(refused), AlbumMoveRefusal::TooDeep);

  ok(delete_album_tree(store(), "A"));
  EXPECT_EQ(query_texts(store(), "SELECT id FROM shared_albums WHERE id IN ('A', 'B', 'C')"), std::vector<std::string>{});
  EXPECT_EQ(count_rows("shared_files"), 3);
}

// "late" is inserted before "early", so the expected order can only come from created_at (1 before
// 9). File x is in both R and "early": the manifest shows it in each folder, while the flat
// collection lists it once. An album without sub-albums gets no manifest.
TEST_F(AlbumTreeTest, ManifestTreeOnlyWithSubAlbumsAndChildrenOldestFirst) {
  album("R");
  album("late", "R", 9);
  album("early", "R", 1);
  album("alone");
  file("x", 1, {"R", "early"});
  file("y", 2, {"alone"});
  EXPECT_FALSE(ok(build_album_manifest(store(), "alone")));
  EXPECT_EQ(cids_of(ok(collect_album_files(store(), "alone"))), std::vector<std::string>{"y"});
  auto tree = ok(build_album_manifest(store(), "R"));
  ASSERT_TRUE(tree);
  EXPECT_EQ(tree->files, std::vector<std::string>{"x"});
  ASSERT_EQ(tree->folders.size(), 2u);
  EXPECT_EQ(tree->folders[0], (ManifestFolder{"early", "nearly", {"x"}, {}}));
  EXPECT_EQ(tree->folders[1], (ManifestFolder{"late", "nlate", {}, {}}));
  EXPECT_EQ(cids_of(ok(collect_album_files(store(), "R"))), std::vector<std::string>{"x"});
}

// K keeps naming P as its parent after P's row is gone, and the walk from P still finds it, since
// it matches on parent ids and doesn't need P itself to exist.
TEST_F(AlbumTreeTest, DeletingOneAlbumLeavesChildrenAndFiles) {
  album("P");
  album("K", "P");
  file("f", 1, {"P"});
  ok(delete_album(store(), "P"));
  EXPECT_EQ(parent("K"), "P");
  EXPECT_EQ(count_rows("shared_file_albums"), 0);
  EXPECT_EQ(count_rows("shared_files"), 1);
  EXPECT_EQ(ok(list_album_tree(store(), "P")), std::vector<std::string>{"K"});
}

}  // namespace
}  // namespace corvetail::core::testing
