// The vault listing against the sqlite3 program: each search and kind is also run as a LIKE
// pattern escaped by hand, so an escaping fault of ours cannot agree with itself. Every file is
// listed, a document too, but the albums' manifests.
#include "core/store/vault_listing.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "tests/core/media/ffmpeg_fixture.hpp"
#include "tests/core/store/store_fixture.hpp"

namespace corvetail::core::testing {
namespace {

// The rows come in near pairs that only a literal match tells apart: '50% off' and '500 off',
// 'a_b' and 'axb', a backslash and an X in the same place. c07 and c10 differ only in the case of
// their names, and c11 is the JSON manifest that listings leave out.
class VaultListingTest : public StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    // A fatal failure in SetUp keeps the test body from running, so a missing program shows up as
    // this message and not as wrong listings.
    ASSERT_TRUE(run_quietly("command -v sqlite3")) << "sqlite3 is missing: install Debian's sqlite3 (scripts/install-deps)";
    // cid, name, type, size, added_at, media_ts, origin
    exec(R"sql(
INSERT INTO shared_files (cid, filename, mime_type, size, added_at, media_ts, origin_group_id) VALUES
 ('c01', '50% off.jpg', 'image/jpeg', 10, 100, 0, ''),
 ('c02', '500 off.jpg', 'image/jpeg', 30, 200, 0, 'g1'),
 ('c03', 'a_b.png', 'image/png', 30, 300, 150, 'g1'),
 ('c04', 'axb.png', 'image/png', 20, 300, 150, ''),
 ('c05', 'back\slash.mp4', 'video/mp4', 50, 400, 0, 'g2'),
 ('c06', 'backXslash.mp4', 'VIDEO/MP4', 40, 500, 900, ''),
 ('c07', 'UPPER 50%.JPG', 'image/jpeg', 5, 600, 0, 'g1'),
 ('c08', 'song.ogg', 'audio/ogg', 1, 700, 0, ''),
 ('c09', '50% report.pdf', 'application/pdf', 9, 800, 0, ''),
 ('c10', 'upper 50%.jpg', 'image/jpeg', 5, 600, 0, ''),
 ('c11', '50% Viaje.json', 'application/json', 3, 1000, 0, '');
INSERT INTO shared_file_albums (cid, album_id) VALUES ('c01', 'A'), ('c03', 'A'), ('c03', 'B'), ('c09', 'A'), ('c11', 'A');
)sql");
  }

  // Keeps the listing's order, so comparisons check sorting as well as membership.
  std::vector<std::string> listed(const VaultFileQuery& query) {
    std::vector<std::string> cids;
    for (const auto& entry : ok(list_vault_files(store(), query))) cids.push_back(entry.cid);
    return cids;
  }

  // The sqlite3 program's answer to `sql` on the store's own file.
  std::vector<std::string> reference(const std::string& sql) {
    // The SQL goes through a file so that its quotes, backslashes and percent signs do not pass
    // through the shell.
    const auto script = database_path().parent_path() / "reference.sql";
    // The temporary stream closes at the end of this statement, so the script is fully written
    // before sqlite3 reads it.
    std::ofstream(script) << sql << ";\n";
    std::istringstream lines(run_command("sqlite3 '" + database_path().string() + "' < '" + script.string() + "'"));
    std::vector<std::string> rows;
    // One line is one row, which holds because the queries select a single cid column.
    for (std::string line; std::getline(lines, line);) rows.push_back(line);
    return rows;
  }
};

constexpr const char* kShown = "SELECT cid FROM shared_files WHERE mime_type != 'application/json'";
// Must match the listing's default order: the media time when positive, otherwise the time added,
// with ties going to the higher cid.
constexpr const char* kNewestFirst =
    " ORDER BY CASE WHEN media_ts > 0 THEN media_ts ELSE added_at END DESC, cid DESC";

TEST_F(VaultListingTest, SearchAndKindMatchLiterallyAsTheHandEscapedReference) {
  struct Case {
    const char* search;
    const char* kind;
    const char* where;  // the same filter escaped by hand
  };
  // Unescaped, '50%' would also find '500 off.jpg' and the kind '_mage/' would match 'image/'.
  // LIKE ignores ASCII case, so 'UPPER' finds both c07 and c10, and 'video/' also finds c06's
  // 'VIDEO/MP4'.
  const Case cases[] = {
      {"50%", "", " AND filename LIKE '%50\\%%' ESCAPE '\\'"},
      {"a_b", "", " AND filename LIKE '%a\\_b%' ESCAPE '\\'"},
      {"\\", "", " AND filename LIKE '%\\\\%' ESCAPE '\\'"},
      {"UPPER", "", " AND filename LIKE '%upper%'"},
      {"off", "image/", " AND mime_type LIKE 'image/%' AND filename LIKE '%off%'"},
      {"", "video/", " AND mime_type LIKE 'video/%'"},
      {"", "_mage/", " AND mime_type LIKE '\\_mage/%' ESCAPE '\\'"},
      {"", "%", " AND mime_type LIKE '\\%%' ESCAPE '\\'"},
  };
  for (const Case& c : cases) {
    VaultFileQuery query;
    query.search = c.search;
    query.kind = c.kind;
    const auto expected = reference(std::string(kShown) + c.where + kNewestFirst);
    EXPECT_EQ(listed(query), expected) << "search=" << c.search << " kind=" << c.kind;
    // The count must apply the same filters as the listing.
    EXPECT_EQ(ok(count_vault_media(store(), query)), static_cast<std::int64_t>(expected.size())) << c.search;
  }
  // The literal matches themselves, so that the reference cannot be wrong with us.
  VaultFileQuery percent;
  percent.search = "50%";
  // c10 and c07 share the time 600, so the higher cid comes first.
  EXPECT_EQ(listed(percent), (std::vector<std::string>{"c09", "c10", "c07", "c01"}));
  VaultFileQuery underscore;
  underscore.search = "a_b";
  EXPECT_EQ(listed(underscore), std::vector<std::string>{"c03"});
  VaultFileQuery backslash;
  backslash.search = "\\";
  EXPECT_EQ(listed(backslash), std::vector<std::string>{"c05"});
}

TEST_F(VaultListingTest, SortsBreakTiesByContentId) {
  struct Case {
    const char* sort;
    std::vector<std::string> cids;
  };
  // Ties fall to the higher cid in the default order and to the lower one in the other three: at
  // time 150 c04 precedes c03 by default, but follows it under 'old'. Names sort without regard to
  // case, so 'back\slash' precedes 'backXslash' and c07 ties with c10.
  const Case cases[] = {
      {"", {"c06", "c09", "c08", "c10", "c07", "c05", "c02", "c04", "c03", "c01"}},
      {"old", {"c01", "c03", "c04", "c02", "c05", "c07", "c10", "c08", "c09", "c06"}},
      {"size", {"c05", "c06", "c02", "c03", "c04", "c01", "c09", "c07", "c10", "c08"}},
      {"name", {"c01", "c09", "c02", "c03", "c04", "c05", "c06", "c08", "c07", "c10"}},
  };
  for (const Case& c : cases) {
    VaultFileQuery query;
    query.sort = c.sort;
    EXPECT_EQ(listed(query), c.cids) << c.sort;
  }
  // Checks the hand-written default order against the sqlite3 program as well.
  EXPECT_EQ(reference(std::string(kShown) + kNewestFirst), cases[0].cids);
}

TEST_F(VaultListingTest, PagesAlbumsGroupsAndTheMediaDate) {
  VaultFileQuery page;
  page.sort = "old";
  page.limit = 3;
  page.offset = 2;
  // The 'old' order starts c01, c03, and the offset skips those two.
  EXPECT_EQ(listed(page), (std::vector<std::string>{"c04", "c02", "c05"}));

  VaultFileQuery album;
  album.album_id = "A";
  const auto entries = ok(list_vault_files(store(), album));
  ASSERT_EQ(entries.size(), 3u);  // the pdf member is listed, the manifest is not
  EXPECT_EQ(entries[0].cid, "c09");
  EXPECT_EQ(entries[1].cid, "c03");
  // Filtering by album A must not trim the entry's album list: c03 still reports B.
  auto albums = entries[1].album_ids;
  std::sort(albums.begin(), albums.end());
  EXPECT_EQ(albums, (std::vector<std::string>{"A", "B"}));
  EXPECT_EQ(entries[1].media_ts, 150);  // media_ts wins over added_at
  EXPECT_EQ(entries[2].media_ts, 100);  // no media_ts: added_at
  EXPECT_TRUE(entries[2].album_ids == std::vector<std::string>{"A"});

  // An album id set to the empty string matches no file, whereas leaving it unset applies no album
  // filter.
  VaultFileQuery empty_album;
  empty_album.album_id = "";
  EXPECT_TRUE(listed(empty_album).empty());

  VaultFileQuery group_and_search;
  group_and_search.group_id = "g1";
  group_and_search.search = "50%";
  // Both filters must hold: g1 has c02, c03 and c07, and only c07 has '50%' in its name.
  EXPECT_EQ(listed(group_and_search), std::vector<std::string>{"c07"});
  EXPECT_EQ(ok(count_vault_media(store(), group_and_search)), 1);
  // Ten of the eleven rows, the manifest being left out.
  EXPECT_EQ(ok(count_vault_media(store(), VaultFileQuery{})), 10);
}

// Escaping the backslash last would double the ones just added before % and _, turning both back
// into wildcards.
TEST(EscapeLike, EscapesTheEscapeFirst) { EXPECT_EQ(escape_like("a\\%_b"), "a\\\\\\%\\_b"); }

}  // namespace
}  // namespace corvetail::core::testing
