// Whether a media file is on this machine, on a real store and folder.
#include <gtest/gtest.h>

#include <fstream>

#include "app/downloads/media_presence.hpp"
#include "core/store/media_index.hpp"
#include "core/store/settings.hpp"
#include "tests/app/swarm_task/swarm_task_fixture.hpp"

namespace corvetail::app::downloads {
namespace {

void touch(const std::filesystem::path& file) {
  std::filesystem::create_directories(file.parent_path());
  std::ofstream(file) << "x";
}

TEST(MediaPresence, LooksInTheChosenFolderOrTheDefaultOne) {
  corvetail::testing::TempFolder folder;
  auto store = swarm_task::testing::open_test_store(folder, Bytes{1, 2, 3});
  const std::string cid(64, 'd');
  EXPECT_FALSE(media_present_locally(*store, folder.path(), cid));
  touch(folder.path() / "media" / cid);
  EXPECT_TRUE(media_present_locally(*store, folder.path(), cid)) << "the default media folder";

  const std::string other(64, 'e');
  const auto chosen = folder.path() / "elegida";
  ASSERT_TRUE(core::set_config(*store, "media:custom_path", chosen.string()));
  ASSERT_TRUE(core::put_media_path(*store, other, "grupo/foto.jpg"));
  EXPECT_FALSE(media_present_locally(*store, folder.path(), other));
  touch(chosen / "grupo" / "foto.jpg");
  EXPECT_TRUE(media_present_locally(*store, folder.path(), other)) << "the recorded path under the chosen folder";
}

}  // namespace
}  // namespace corvetail::app::downloads
