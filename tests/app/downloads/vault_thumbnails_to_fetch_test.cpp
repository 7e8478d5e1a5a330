// The vault's thumbnails to fetch from the network, on a real store and folder.
#include <gtest/gtest.h>

#include <fstream>

#include "app/downloads/vault_thumbnails_to_fetch.hpp"
#include "core/store/media_keys.hpp"
#include "core/store/settings.hpp"
#include "core/store/shared_file_thumbs.hpp"
#include "core/store/vault_files.hpp"
#include "p2p/core/manual_timer.hpp"
#include "tests/app/swarm_task/swarm_task_fixture.hpp"

namespace corvetail::app::downloads {
namespace {

void touch_thumbnail(const std::filesystem::path& file) {
  std::filesystem::create_directories(file.parent_path());
  std::ofstream(file) << "x";
}

class VaultThumbnailsToFetch : public ::testing::Test {
 protected:
  /// A vault file with its thumbnail and, when `key` is not empty, the thumbnail's key.
  void add(const std::string& cid, const std::string& thumb, const std::string& key = "k",
           const std::string& mime = "image/jpeg") {
    ASSERT_TRUE(core::add_own_shared_file(*store, cid, cid + ".jpg", mime, 10));
    if (!thumb.empty()) {
      ASSERT_TRUE(core::set_shared_file_thumb(*store, cid, thumb));
    }
    if (!key.empty()) {
      ASSERT_TRUE(core::upsert_media_key(*store, thumb, key, "", 1));
    }
  }
  std::vector<std::string> fetch() { return vault_thumbnails_to_fetch(*store, folder.path(), *park); }

  void advance(p2p::Duration by) { timers->advance(by); }

  std::shared_ptr<p2p::ManualTimerSource> timers = std::make_shared<p2p::ManualTimerSource>();
  std::shared_ptr<NotFoundPark> park = std::make_shared<NotFoundPark>(
      timers, std::make_shared<core::DialNotifier>(), std::make_shared<AvailabilityOutlet>());
  corvetail::testing::TempFolder folder;
  core::SqliteStorePtr store = swarm_task::testing::open_test_store(folder, Bytes{1, 2, 3});
};

// Each case's items, then which thumbnails are to be fetched.
TEST_F(VaultThumbnailsToFetch, SkipsWhatIsHereWhatCannotBeFetchedAndRepeats) {
  add("m1", "t1");
  add("m2", "t1");                   // the same thumbnail twice: listed once
  add("m3", "m3");                   // its own thumbnail
  add("m4", "t4", "");               // a thumbnail with no key
  add("m5", "t5");                   // the media file is here: the thumbnail is made locally
  add("m6", "t6");                   // the thumbnail's file is here
  add("m7", "t7");                   // parked as not found
  add("m8", "");                     // no thumbnail
  add("d1", "t9", "k", "text/plain");  // not a media file
  add("m10", "t10", "k", "video/mp4");
  touch_thumbnail(folder.path() / "media" / "m5");
  touch_thumbnail(folder.path() / "media" / "t6");
  park->park_not_found("t7");
  EXPECT_EQ(fetch(), (std::vector<std::string>{"t1", "t10"}));
}

TEST_F(VaultThumbnailsToFetch, LooksUnderTheChosenMediaFolder) {
  add("m1", "t1");
  add("m2", "t2");
  const auto chosen = folder.path() / "elegida";
  ASSERT_TRUE(core::set_config(*store, "media:custom_path", chosen.string()));
  touch_thumbnail(chosen / "m2");
  EXPECT_EQ(fetch(), (std::vector<std::string>{"t1"}));
}

TEST_F(VaultThumbnailsToFetch, AParkThatRanOutNoLongerHoldsAThumbnailBack) {
  add("m1", "t1");
  park->park_not_found("t1");
  EXPECT_TRUE(fetch().empty());
  advance(kParkDuration);
  EXPECT_EQ(fetch(), (std::vector<std::string>{"t1"}));
}

TEST_F(VaultThumbnailsToFetch, AThousandMissingGiveTheFirstFourHundredInVaultOrder) {
  std::vector<std::string> expected;
  for (int n = 0; n < 1000; ++n) {
    add("m" + std::to_string(n), "t" + std::to_string(n));
    if (n < 400) expected.push_back("t" + std::to_string(n));
  }
  EXPECT_EQ(fetch(), expected);
}

}  // namespace
}  // namespace corvetail::app::downloads
