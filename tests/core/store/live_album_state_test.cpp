// The live state in an album's row, on a real store: lookups by address never match empty
// parts or a plain album, versions land only on live albums, the origin group survives a new
// state, and the own list holds published own albums alone.
#include "core/store/live_album_state.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <tuple>

#include "core/store/albums.hpp"
#include "tests/core/store/store_fixture.hpp"

namespace corvetail::core::testing {
namespace {

class LiveAlbumStateTest : public StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    for (const char* id : {"plain", "own", "own-unpublished", "foreign", "empty-address"}) {
      ok(create_album(store(), id, id));
    }
    ok(set_album_live_state(store(), "own", "own", "P", "D", 2, "m2", 20));
    ok(set_album_live_state(store(), "own-unpublished", "own", "P", "D2", 0, "", 0));
    ok(set_album_live_state(store(), "foreign", "foreign", "Q", "E", 5, "m5", 50));
    ok(set_album_live_state(store(), "empty-address", "own", "", "", 1, "m1", 10));
    // An address written into a plain album's row, as an older version could leave it.
    exec("UPDATE shared_albums SET live_pubkey = 'R', live_d = 'F' WHERE id = 'plain'");
  }
};

TEST_F(LiveAlbumStateTest, LookupsByAddress) {
  const struct {
    const char* pubkey;
    const char* d;
    std::optional<std::string> found;
  } cases[] = {
      {"P", "D", "own"}, {"Q", "E", "foreign"}, {"", "", std::nullopt}, {"P", "", std::nullopt},
      {"", "D", std::nullopt}, {"R", "F", std::nullopt}, {"P", "E", std::nullopt},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(std::string(test.pubkey) + "/" + test.d);
    EXPECT_EQ(ok(find_live_album(store(), test.pubkey, test.d)), test.found);
  }
}

TEST_F(LiveAlbumStateTest, VersionsLandOnLiveAlbumsOnlyAndTheOriginGroupStays) {
  ok(update_live_album_version(store(), "plain", 9, "m9", 90));
  ok(update_live_album_version(store(), "foreign", 6, "m6", 60));
  const auto plain = ok(get_album_live_state(store(), "plain"));
  ASSERT_TRUE(plain) << "a plain album has a state, with no kind";
  EXPECT_EQ(plain->live_kind, "");
  EXPECT_EQ(plain->live_ver, 0);
  EXPECT_EQ(plain->live_cid, "");
  EXPECT_EQ(plain->live_ts, 0);
  const auto foreign = ok(get_album_live_state(store(), "foreign"));
  ASSERT_TRUE(foreign);
  EXPECT_EQ(std::tie(foreign->live_ver, foreign->live_cid, foreign->live_ts), std::make_tuple(6, std::string("m6"), 60));
  EXPECT_EQ(ok(get_album_live_state(store(), "nadie")), std::nullopt);

  ok(set_album_live_origin_group(store(), "own", "g1"));
  ok(set_album_live_state(store(), "own", "own", "P", "D", 3, "m3", 30));
  const auto own = ok(get_album_live_state(store(), "own"));
  ASSERT_TRUE(own);
  EXPECT_EQ(*own, (AlbumLiveState{"own", "P", "D", 3, "m3", 30, "g1"}));
}

TEST_F(LiveAlbumStateTest, TheOwnListHoldsPublishedOwnAlbumsOnly) {
  auto own = ok(list_own_live_albums(store()));
  std::sort(own.begin(), own.end());
  EXPECT_EQ(own, (std::vector<std::pair<std::string, std::string>>{{"empty-address", "m1"}, {"own", "m2"}}));
}

}  // namespace
}  // namespace corvetail::core::testing
