// The files that stand for one media object, on a real folder: which count, which go together,
// and that neither an id nor a recorded path leads anywhere else.
#include "core/media/object_files.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "tests/core/platform/temp_folder.hpp"

namespace corvetail::core {
namespace {

namespace fs = std::filesystem;

void write_object(const fs::path& file, std::size_t size) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << std::string(size, 'x');
}

TEST(ObjectFiles, EveryPlaceGoesWithItsSideFileAndTheRecordedOneStandsFirst) {
  corvetail::testing::TempFolder data;
  const auto root = data / "otra";
  const std::string cid(64, 'c');
  const MediaLookup lookup{data.path(), root, cid, std::string("grupo\\foto.jpg")};
  EXPECT_FALSE(existing_object_file(lookup));
  write_object(root / "_fragments" / cid, 5);
  EXPECT_FALSE(existing_object_file(lookup)) << "a fragment does not stand for the object";
  const std::vector<fs::path> places = {root / "grupo" / "foto.jpg", root / cid, root / "_fragments" / cid,
                                        data / "media" / "_shared" / cid, data / "media" / cid};
  for (const auto& place : places) {
    write_object(place, 1);
    write_object(place.parent_path() / (cid + ".mime"), 1);
  }
  write_object(root / "grupo" / "otra.jpg", 1);
  EXPECT_EQ(existing_object_file(lookup), places.front());
  EXPECT_TRUE(remove_object_files(lookup));
  for (const auto& place : places) {
    EXPECT_FALSE(fs::exists(place)) << place;
    EXPECT_FALSE(fs::exists(place.parent_path() / (cid + ".mime"))) << place;
  }
  EXPECT_TRUE(fs::exists(root / "grupo" / "otra.jpg"));
  EXPECT_FALSE(remove_object_files(lookup)) << "nothing left";
}

TEST(ObjectFiles, NoIdOrRecordedPathLeadsOutside) {
  corvetail::testing::TempFolder data;
  write_object(data / "fuera" / "foto.jpg", 1);
  write_object(data / "media" / "CON", 1);
  for (const MediaLookup& lookup : {
           MediaLookup{data.path(), data / "media", std::string(64, 'd'), std::string("../fuera/foto.jpg")},
           MediaLookup{data.path(), data / "media", std::string(64, 'd'), (data / "fuera" / "foto.jpg").string()},
           MediaLookup{data.path(), data / "media", "CON", std::nullopt},
           MediaLookup{data.path(), data / "media", "../fuera", std::nullopt},
           MediaLookup{data.path(), data / "media", std::string(129, 'c'), std::nullopt},
       }) {
    EXPECT_FALSE(existing_object_file(lookup)) << lookup.cid;
    EXPECT_FALSE(remove_object_files(lookup)) << lookup.cid;
  }
  EXPECT_TRUE(fs::exists(data / "fuera" / "foto.jpg"));
  EXPECT_TRUE(fs::exists(data / "media" / "CON"));
}

}  // namespace
}  // namespace corvetail::core
