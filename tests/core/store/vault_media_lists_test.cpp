// Reads over many vault rows, on a real store: documents stay out of the media lists but not
// out of the list of every cid nor out of what the Baúl shows and counts (manifests do), lookups by cid lists (over 500 ids too) answer only vault rows,
// per-origin and per-album counts, an album's newest member by its vault time, and the own
// media work lists (the backup tray's among them).
#include "core/store/vault_media_lists.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <tuple>

#include "core/store/media_cids.hpp"
#include "core/store/vault_listing.hpp"
#include "tests/core/store/store_fixture.hpp"

namespace corvetail::core::testing {
namespace {

class VaultMediaListsTest : public StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    exec(R"sql(
INSERT INTO shared_files (cid, filename, mime_type, size, added_at, media_ts, origin_group_id, is_own_media) VALUES
 ('img', 'foto.jpg', 'image/jpeg', 10, 300, 0, 'g1', 1),
 ('vid', 'clip.mp4', 'VIDEO/MP4', 40, 200, 0, 'g1', 1),
 ('snd', 'nota.ogg', 'audio/ogg', 5, 100, 0, 'g2', 1),
 ('doc', 'informe.pdf', 'application/pdf', 7, 400, 0, 'g2', 1),
 ('own-old', 'a.jpg', 'image/jpeg', 1, 10, 0, '', 1),
 ('own-new', 'b.jpg', 'image/jpeg', 2, 20, 0, '', 1),
 ('own-keyed', 'c.jpg', 'image/jpeg', 3, 30, 0, '', 1),
 ('own-json', 'm.json', 'application/json', 4, 5, 0, '', 1),
 ('theirs', 'd.jpg', 'image/jpeg', 6, 40, 0, '', 0);
INSERT INTO media_keys (cid, key_hex) VALUES ('own-keyed', '01');
INSERT INTO shared_file_albums (cid, album_id) VALUES ('img', 'A'), ('vid', 'A'), ('doc', 'A'), ('vid', 'B'),
 ('gone', 'B'), ('doc', 'C');
INSERT INTO messages (id, group_id, media_cid) VALUES ('m1', 'g1', 'only-in-message'), ('m2', 'g1', 'img');
)sql");
  }

  template <class T>
  static std::vector<T> sorted(std::vector<T> rows) {
    std::sort(rows.begin(), rows.end());
    return rows;
  }
  using Strings = std::vector<std::string>;
};

TEST_F(VaultMediaListsTest, DocumentsStayOutOfTheMediaListsButAreShownAndCounted) {
  const Strings media = {"img", "own-keyed", "own-new", "own-old", "snd", "theirs", "vid"};
  EXPECT_EQ(sorted(ok(list_vault_media_cids(store()))), media);
  const auto counts = ok(get_vault_media_counts(store()));
  auto shown = media;
  shown.push_back("doc");
  EXPECT_EQ(sorted(counts.cids), sorted(shown)) << "the document too, not the manifest";
  EXPECT_EQ(std::make_tuple(counts.file_count, counts.total_size, counts.image_count, counts.video_count),
            std::make_tuple(8, 74, 5, 1));
  EXPECT_EQ(ok(count_vault_media(store(), VaultFileQuery{})), 8);
  auto every = media;
  every.insert(every.end(), {"doc", "only-in-message", "own-json"});
  EXPECT_EQ(sorted(ok(list_all_media_cids(store()))), sorted(every));
}

TEST_F(VaultMediaListsTest, LookupsByCidListsAnswerVaultRowsOnly) {
  EXPECT_TRUE(ok(get_shared_files_by_cids(store(), {})).empty());
  auto briefs = ok(get_shared_files_by_cids(store(), {"doc", "nada", "img", "img"}));
  std::sort(briefs.begin(), briefs.end(), [](const auto& a, const auto& b) { return a.cid < b.cid; });
  EXPECT_EQ(briefs,
            (std::vector<VaultFileBrief>{{"doc", "informe.pdf", "application/pdf", 7}, {"img", "foto.jpg", "image/jpeg", 10}}));
  // 1,201 ids: more than one statement's share, with vault rows in the first and the last.
  Strings many;
  for (int i = 0; i < 1199; ++i) many.push_back("nada-" + std::to_string(i));
  many.insert(many.begin(), "img");
  many.push_back("doc");
  EXPECT_EQ(ok(find_vault_cids(store(), many)), (std::set<std::string>{"doc", "img"}));
  EXPECT_TRUE(ok(find_vault_cids(store(), {})).empty());
}

TEST_F(VaultMediaListsTest, CountsByOriginAndAlbumAndEachAlbumsNewestMember) {
  const auto by_origin = ok(count_vault_media_by_origin(store()));
  EXPECT_EQ(by_origin, (std::vector<std::pair<std::string, std::int64_t>>{{"g1", 2}, {"g2", 2}}))
      << "a document counts, files from no group do not; a tie goes by the group's id";
  EXPECT_EQ(sorted(ok(count_album_media(store()))),
            (std::vector<std::pair<std::string, std::int64_t>>{{"A", 3}, {"B", 1}, {"C", 1}}))
      << "a member without a vault row does not count";
  // "vid" joined album A after "img" (a later membership row) but entered the vault earlier.
  EXPECT_EQ(sorted(ok(list_album_newest_media(store()))),
            (std::vector<std::pair<std::string, std::string>>{{"A", "img"}, {"B", "vid"}}));
}

TEST_F(VaultMediaListsTest, TheOwnWorkListsOfSealingAndBackup) {
  EXPECT_EQ(ok(list_own_unkeyed_media(store())),
            (std::vector<OwnMediaItem>{{"own-old", "image/jpeg", 0}, {"own-new", "image/jpeg", 0}}))
      << "oldest first; no manifest, no file from a group, no sealed one, none of another's";
  EXPECT_EQ(ok(list_own_keyed_media(store())), (std::vector<OwnMediaItem>{{"own-keyed", "image/jpeg", 3}}));
  EXPECT_EQ(ok(list_own_vault_files(store())),
            (std::vector<VaultFileBrief>{{"own-old", "a.jpg", "image/jpeg", 1},
                                         {"own-new", "b.jpg", "image/jpeg", 2},
                                         {"own-keyed", "c.jpg", "image/jpeg", 3}}))
      << "sealed or not, in the order they came; no manifest, no file from a group, none of another's";
}

}  // namespace
}  // namespace corvetail::core::testing
