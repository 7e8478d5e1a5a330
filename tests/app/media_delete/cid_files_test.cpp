// The files of one media object in a real folder: which one is found, which go, and the ids and
// recorded paths that must name no file at all.
#include "app/media_delete/cid_files.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "tests/core/platform/temp_folder.hpp"

namespace corvetail::app {
namespace {

namespace fs = std::filesystem;

// Gives each test a temporary account folder whose media root is "custom-media", so the files of
// one object can lie both there and under the account's own "media" folder. Tests write real
// files, then ask for the existing path and for removal through the same kind of lookup, and check
// the disk afterwards.
class CidFilesTest : public ::testing::Test {
 protected:
  void write(const fs::path& file, const std::string& text) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << text;
  }
  core::MediaLookup lookup(std::string cid, std::optional<std::string> relative = std::nullopt) const {
    return core::MediaLookup{account.path(), media, std::move(cid), std::move(relative)};
  }

  // Must stay declared before `media`, whose initializer reads it.
  corvetail::testing::TempFolder account;
  fs::path media = account / "custom-media";
  std::string cid = std::string(64, 'c');
};

TEST_F(CidFilesTest, EveryCopyGoesWithItsSideFileAndASecondRemovalFindsNone) {
  write(account / "media" / "_shared" / cid, "shared");
  write(media / cid, "root");
  write(media / (cid + ".mime"), "image/jpeg");
  write(media / "_fragments" / cid, "fragment");
  // Copies exist in three places; the one directly in the media root is found ahead of those in
  // "_fragments" and "_shared".
  EXPECT_EQ(existing_media_path(lookup(cid)), media / cid);
  EXPECT_TRUE(remove_cid_files(lookup(cid)));
  for (const auto& file : {media / cid, media / (cid + ".mime"), media / "_fragments" / cid,
                           account / "media" / "_shared" / cid}) {
    EXPECT_FALSE(fs::exists(file)) << file;
  }
  EXPECT_FALSE(existing_media_path(lookup(cid)));
  // The result tells whether anything was removed, so repeating a removal is harmless and returns
  // false.
  EXPECT_FALSE(remove_cid_files(lookup(cid)));
}

TEST_F(CidFilesTest, AnIdOrRecordedPathThatIsNotPlainNamesNoFile) {
  // The files named by the refused ids and path really exist, so a false below means the name was
  // refused, not that nothing was there.
  write(account / "outside" / "photo.jpg", "outside");
  write(media / "CON", "a user's file");
  write(media / std::string(129, 'c'), "too long for an id");
  struct Case {
    const char* name;
    std::string cid;
    std::optional<std::string> relative;
  };
  // 129 characters is one over the limit. In the last case the id itself is plain but has no file,
  // so only the recorded path could match: from "custom-media" it leads to the existing
  // "outside/photo.jpg".
  const std::vector<Case> cases{
      {"a reserved device name", "CON", std::nullopt},
      {"an id longer than 128", std::string(129, 'c'), std::nullopt},
      {"a recorded path that climbs out of the root", std::string(64, 'd'), std::string("../outside/photo.jpg")},
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(existing_media_path(lookup(c.cid, c.relative))) << c.name;
    EXPECT_FALSE(remove_cid_files(lookup(c.cid, c.relative))) << c.name;
  }
  EXPECT_TRUE(fs::exists(account / "outside" / "photo.jpg"));
  EXPECT_TRUE(fs::exists(media / "CON"));
  EXPECT_TRUE(fs::exists(media / std::string(129, 'c')));
}

}  // namespace
}  // namespace corvetail::app
