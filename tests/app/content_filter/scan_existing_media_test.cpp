// The scan of stored media: which folders it walks (each once), which names it examines, and
// that it only records.
#include "app/content_filter/scan_existing_media.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "core/store/blocklist.hpp"
#include "core/store/settings.hpp"
#include "tests/app/swarm_task/swarm_task_fixture.hpp"

namespace corvetail::app {
namespace {

namespace fs = std::filesystem;

const std::string kScanListed(64, 'b');

class ScanExistingMediaTest : public ::testing::Test {
 protected:
  void SetUp() override {
    store = swarm_task::testing::open_test_store(folder, Bytes(38, 1));
    ASSERT_TRUE(core::replace_source_blocklist(*store, "https://n.test/blocklist.json",
        {{kScanListed, "sha256", ""}, {std::string(64, 'c'), "phash", ""}}));
  }
  void touch(const fs::path& file) {
    fs::create_directories(file.parent_path());
    std::ofstream(file) << "x";
  }
  corvetail::testing::TempFolder folder;
  corvetail::testing::TempFolder custom;
  core::SqliteStorePtr store;
};

TEST_F(ScanExistingMediaTest, WalksTheMediaFolderTheCustomRootAndItsFoldersEachOnce) {
  touch(folder.path() / "media" / kScanListed);
  touch(folder.path() / "media" / "sub" / kScanListed);  // a folder of the default, not of the root
  touch(custom.path() / kScanListed);
  touch(custom.path() / "Grupo_g1" / kScanListed);
  touch(custom.path() / "Grupo_g1" / (kScanListed + ".mime"));
  touch(custom.path() / "Grupo_g1" / std::string(64, 'c'));  // listed only as a perceptual hash
  ASSERT_TRUE(core::set_config(*store, "media:custom_path", custom.path().string()));
  EXPECT_EQ(scan_existing_media(*store, folder.path()), 3u);
  EXPECT_TRUE(fs::exists(custom.path() / kScanListed)) << "nothing is deleted";
}

TEST_F(ScanExistingMediaTest, WithoutTheAccountsMediaFolderNothingIsScanned) {
  touch(custom.path() / kScanListed);
  ASSERT_TRUE(core::set_config(*store, "media:custom_path", custom.path().string()));
  EXPECT_EQ(scan_existing_media(*store, folder.path()), 0u);
}

}  // namespace
}  // namespace corvetail::app
