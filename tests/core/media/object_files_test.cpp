// The files that stand for one media object, on a real folder: which count, which go together,
// and that neither an id nor a recorded path leads anywhere else.
#include "core/media/object_files.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "tests/core/platform/temp_folder.hpp"

namespace corvetail::core {
namespace {

namespace fs = std::filesystem;

// An ofstream does not create folders, so without this step the write would fail with no error
// raised.
void write_object(const fs::path& file, std::size_t size) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << std::string(size, 'x');
}

TEST(ObjectFiles, EveryPlaceIsCountedAndGoesWithItsSideFile) {
  corvetail::testing::TempFolder data;
  const auto root = data / "otra";
  const std::string cid(64, 'c');
  // The recorded path is written with a backslash, yet it must lead to grupo/foto.jpg under the
  // root on any platform.
  const MediaLookup lookup{data.path(), root, cid, std::string("grupo\\foto.jpg")};
  EXPECT_TRUE(existing_object_files(lookup).empty());
  write_object(root / "_fragments" / cid, 5);
  EXPECT_EQ(existing_object_files(lookup), std::vector<fs::path>{root / "_fragments" / cid})
      << "a file the clean-up removes counts, wherever it lies";
  // The list is compared in order, so this is also the order of the search: the recorded path, the
  // root's flat and fragment places, then the shared and flat places under data/media.
  const std::vector<fs::path> places = {root / "grupo" / "foto.jpg", root / cid, root / "_fragments" / cid,
                                        data / "media" / "_shared" / cid, data / "media" / cid};
  for (const auto& place : places) {
    write_object(place, 1);
    // The side file is named after the id even when the object has a name of its own: beside
    // grupo/foto.jpg lies the id with .mime, in grupo.
    write_object(place.parent_path() / (cid + ".mime"), 1);
  }
  // A neighbour that the lookup does not name; it must be neither listed nor removed, although its
  // folder is visited.
  write_object(root / "grupo" / "otra.jpg", 1);
  EXPECT_EQ(existing_object_files(lookup), places) << "each place once, the recorded path first, no side file";
  // The result tells whether something was removed, and the repeated call below must come back
  // empty.
  EXPECT_FALSE(remove_object_files(lookup).empty());
  for (const auto& place : places) {
    EXPECT_FALSE(fs::exists(place)) << place;
    EXPECT_FALSE(fs::exists(place.parent_path() / (cid + ".mime"))) << place;
  }
  EXPECT_TRUE(fs::exists(root / "grupo" / "otra.jpg"));
  EXPECT_TRUE(remove_object_files(lookup).empty()) << "nothing left";
}

TEST(ObjectFiles, AFileNamedByTwoPlacesCountsOnce) {
  corvetail::testing::TempFolder data;
  const std::string cid(64, 'e');
  write_object(data / "media" / cid, 3);
  write_object(data / "media" / "_fragments" / cid, 3);
  // The default root is data/"media": its flat place is the old flat one, and the recorded path
  // names the fragments folder.
  const MediaLookup lookup{data.path(), data / "media", cid, "_fragments/" + cid};
  // The places overlap here and come down to two files. The fragment file leads because the
  // recorded path is looked up first.
  EXPECT_EQ(existing_object_files(lookup),
            (std::vector<fs::path>{data / "media" / "_fragments" / cid, data / "media" / cid}));
}

TEST(ObjectFiles, NoIdOrRecordedPathLeadsOutside) {
  corvetail::testing::TempFolder data;
  write_object(data / "fuera" / "foto.jpg", 1);
  // This file does exist in the media folder, so an empty result for the id CON comes from
  // refusing the id, not from finding nothing.
  write_object(data / "media" / "CON", 1);
  // The first two lookups pair an acceptable id with a recorded path that leaves the root, by
  // climbing and by being absolute. The other three have no recorded path and an unacceptable id:
  // a device name, a climbing path, and 129 characters, one over the limit.
  for (const MediaLookup& lookup : {
           MediaLookup{data.path(), data / "media", std::string(64, 'd'), std::string("../fuera/foto.jpg")},
           MediaLookup{data.path(), data / "media", std::string(64, 'd'), (data / "fuera" / "foto.jpg").string()},
           MediaLookup{data.path(), data / "media", "CON", std::nullopt},
           MediaLookup{data.path(), data / "media", "../fuera", std::nullopt},
           MediaLookup{data.path(), data / "media", std::string(129, 'c'), std::nullopt},
       }) {
    EXPECT_TRUE(existing_object_files(lookup).empty()) << lookup.cid;
    EXPECT_TRUE(remove_object_files(lookup).empty()) << lookup.cid;
  }
  EXPECT_TRUE(fs::exists(data / "fuera" / "foto.jpg"));
  EXPECT_TRUE(fs::exists(data / "media" / "CON"));
}

}  // namespace
}  // namespace corvetail::core
