// Whether a media file is on this machine, on a real store and folder.
#include <gtest/gtest.h>

#include <fstream>

#include "app/state/media/media_presence.hpp"
#include "core/store/media_index.hpp"
#include "core/store/settings.hpp"
#include "tests/app/swarm_task/swarm_task_fixture.hpp"

namespace corvetail::app::downloads {
namespace {

// Makes the missing parent folders first, as opening a file for writing does not create them.
void touch(const std::filesystem::path& file) {
  std::filesystem::create_directories(file.parent_path());
  std::ofstream(file) << "x";
}

TEST(MediaPresence, LooksInTheChosenFolderOrTheDefaultOne) {
  corvetail::testing::TempFolder folder;
  auto store = swarm_task::testing::open_test_store(folder, Bytes{1, 2, 3});
  const std::string cid(64, 'd');
  EXPECT_FALSE(media_present_locally(*store, folder.path(), cid));
  // With no folder chosen and no path recorded, a file is looked for as media/<cid> under the data
  // folder.
  touch(folder.path() / "media" / cid);
  EXPECT_TRUE(media_present_locally(*store, folder.path(), cid)) << "the default media folder";

  const std::string other(64, 'e');
  const auto chosen = folder.path() / "elegida";
  ASSERT_TRUE(core::set_config(*store, "media:custom_path", chosen.string()));
  // The recorded path is relative to the chosen folder, so "grupo/foto.jpg" is looked for as
  // elegida/grupo/foto.jpg.
  ASSERT_TRUE(core::put_media_path(*store, other, "grupo/foto.jpg"));
  // A recorded path alone does not count: the file has to be there.
  EXPECT_FALSE(media_present_locally(*store, folder.path(), other));
  touch(chosen / "grupo" / "foto.jpg");
  EXPECT_TRUE(media_present_locally(*store, folder.path(), other)) << "the recorded path under the chosen folder";
}


// Each case stores some of a video's objects and reads the two flags; "" in a segment list is
// an empty entry.
TEST(MediaPresence, OnDiskAndStartReadyOfPhotosAndVideos) {
  // stored names the files put in the media folder, and the last two fields are the expected
  // flags.
  struct Case {
    const char* name;
    std::string mime;
    std::string init;
    std::vector<std::string> segments;
    std::vector<std::string> stored;
    bool on_disk;
    bool start_ready;
  };
  // on_disk asks for the whole object, never its pieces. start_ready is also true for a video with
  // its init piece and its first segments, up to three: with s1 to s4 listed, s4 may be missing.
  // Empty entries do not count towards them, so {"", "s1", "", "s2"} asks for s1 and s2. At least
  // one real segment must be listed, and a photo's pieces count for nothing.
  const std::vector<Case> cases = {
      {"photo stored", "image/jpeg", "", {}, {"obj"}, true, true},
      {"photo missing", "image/jpeg", "", {}, {}, false, false},
      {"photo whose pieces are stored", "image/jpeg", "i", {"s1"}, {"i", "s1"}, false, false},
      {"video stored whole", "video/mp4", "i", {"s1"}, {"obj"}, true, true},
      {"video from init and first three", "video/mp4", "i", {"s1", "s2", "s3", "s4"}, {"i", "s1", "s2", "s3"}, false,
       true},
      {"short video, one segment", "video/mp4", "i", {"s1"}, {"i", "s1"}, false, true},
      {"empty entries are skipped", "video/mp4", "i", {"", "s1", "", "s2"}, {"i", "s1", "s2"}, false, true},
      {"a missing first segment", "video/mp4", "i", {"s1", "s2"}, {"i", "s2"}, false, false},
      {"no init piece", "video/mp4", "i", {"s1"}, {"s1"}, false, false},
      {"no segment listed", "video/mp4", "i", {}, {"i"}, false, false},
      {"only empty entries", "video/mp4", "i", {"", ""}, {"i"}, false, false},
      {"no init id", "video/mp4", "", {"s1"}, {"s1"}, false, false},
  };
  for (const auto& c : cases) {
    // A fresh folder and store for each case, or files from the case before would count as
    // present.
    corvetail::testing::TempFolder folder;
    auto store = swarm_task::testing::open_test_store(folder, Bytes{1, 2, 3});
    const auto root = folder.path() / "media";
    for (const auto& name : c.stored) touch(root / name);
    const auto presence = media_present_on_disk(*store, folder.path(), root, {"obj", c.mime, c.init, c.segments});
    EXPECT_EQ(presence.on_disk, c.on_disk) << c.name;
    EXPECT_EQ(presence.start_ready, c.start_ready) << c.name;
  }
}

// The views that ask also count a video whose partial download holds its start; the check is
// consulted only for a video with an init piece, and only for the object itself.
TEST(MediaPresence, APartialDownloadsStartCountsOnlyForTheViewsThatAsk) {
  struct Case {
    const char* name;
    std::string mime;
    std::string init;
    // The outer optional tells "does not ask" from "asks and is told no"; both give false here,
    // but by different ways.
    std::optional<bool> partial;  ///< none: the view does not ask
    bool start_ready;
  };
  // No file is stored in these cases, so start_ready can come only from the check. The last two
  // cases have a check that would say yes, yet without an init id it does not count.
  const std::vector<Case> cases = {
      {"video whose download has its start", "video/mp4", "i", true, true},
      {"video whose download lacks its start", "video/mp4", "i", false, false},
      {"video, the view does not ask", "video/mp4", "i", std::nullopt, false},
      {"photo whose download has its start", "image/jpeg", "", true, false},
      {"video without an init id", "video/mp4", "", true, false},
  };
  for (const auto& c : cases) {
    corvetail::testing::TempFolder folder;
    auto store = swarm_task::testing::open_test_store(folder, Bytes{1, 2, 3});
    // This segment is listed but not on disk, so the stored pieces cannot make the video ready by
    // themselves.
    const std::vector<std::string> segments{"s1"};
    PartialStartCheck check;
    // The answer is copied into the function, and it is yes only for "obj": asking about the init
    // piece or a segment instead would fail the first case.
    if (c.partial) check = [ready = *c.partial](std::string_view cid) { return ready && cid == "obj"; };
    const auto presence =
        media_present_on_disk(*store, folder.path(), folder.path() / "media", {"obj", c.mime, c.init, segments, check});
    EXPECT_FALSE(presence.on_disk) << c.name;
    EXPECT_EQ(presence.start_ready, c.start_ready) << c.name;
  }
}

TEST(MediaPresence, AnEmptyIdIsNeverPresent) {
  corvetail::testing::TempFolder folder;
  auto store = swarm_task::testing::open_test_store(folder, Bytes{1, 2, 3});
  // Joined to an empty id, the media path names the folder itself. This file makes that folder
  // exist, so a bare existence test would report the empty id as present.
  touch(folder.path() / "media" / "x");
  const auto presence = media_present_on_disk(*store, folder.path(), folder.path() / "media", {"", "image/png", "", {}});
  EXPECT_FALSE(presence.on_disk);
  EXPECT_FALSE(presence.start_ready);
}

}  // namespace
}  // namespace corvetail::app::downloads
