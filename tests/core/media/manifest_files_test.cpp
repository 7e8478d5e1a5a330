/*
 * Feeds small JSON arrays to the album reader and the live reader and compares the lists that come
 * back. Album entries hold the thumb and key as plain text, while live entries hold an optional
 * thumb and no key, so the same input is checked against both shapes. A bad field costs only its
 * own value, but a bad cid costs the whole entry.
 */
#include "core/media/manifest_files.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace corvetail::core {
namespace {

TEST(ManifestFiles, MissingOrMistypedFieldsTakeTheirDefaults) {
  // 12.5 is a JSON number but not an integer, so the size becomes 0 and is not truncated to 12.
  const auto files = nlohmann::json::parse(R"([{"cid": "abc", "size": 12.5}])");
  EXPECT_EQ(read_album_manifest_files(files),
            (std::vector<AlbumManifestFile>{{"abc", "", "application/octet-stream", 0, "", ""}}));
  EXPECT_EQ(read_live_manifest_files(files),
            (std::vector<LiveManifestFile>{{"abc", "", "application/octet-stream", 0, std::nullopt}}));

  const auto full = nlohmann::json::parse(
      R"([{"cid": "Q1_x-2", "filename": "a.jpg", "mime": "image/jpeg", "size": 99, "thumb": "t1", "key": "00ff"}])");
  EXPECT_EQ(read_album_manifest_files(full),
            (std::vector<AlbumManifestFile>{{"Q1_x-2", "a.jpg", "image/jpeg", 99, "t1", "00ff"}}));
  EXPECT_EQ(read_live_manifest_files(full),
            (std::vector<LiveManifestFile>{{"Q1_x-2", "a.jpg", "image/jpeg", 99, "t1"}}));
  const auto typed = nlohmann::json::parse(R"([{"cid": "a", "filename": 1, "mime": null, "thumb": 3, "key": []}])");
  EXPECT_EQ(read_album_manifest_files(typed), (std::vector<AlbumManifestFile>{{"a", "", "application/octet-stream", 0, "", ""}}));
  EXPECT_EQ(read_live_manifest_files(typed).at(0).thumb, std::nullopt);
}

TEST(ManifestFiles, SizesPassOnlyAsSigned64BitIntegers) {
  // 18446744073709551615 is 2^64-1, too big for a signed 64-bit integer, so it becomes 0 instead
  // of wrapping to -1.
  const auto files = nlohmann::json::parse(
      R"([{"cid": "a", "size": -5}, {"cid": "b", "size": 18446744073709551615}, {"cid": "c", "size": "7"},
          {"cid": "d", "size": 9223372036854775807}])");
  const auto read = read_album_manifest_files(files);
  ASSERT_EQ(read.size(), 4u);
  EXPECT_EQ(read[0].size, -5);
  EXPECT_EQ(read[1].size, 0);
  EXPECT_EQ(read[2].size, 0);
  EXPECT_EQ(read[3].size, INT64_MAX);
}

TEST(ManifestFiles, EntriesWhoseCidCannotNameAFileAreLeftOutAndTheRestStayInOrder) {
  // One byte over the longest cid that is kept, which is the 128-byte one below. The names con and
  // LPT1 are Windows devices, refused in either letter case.
  const std::string long_cid(129, 'a');
  const auto files = nlohmann::json::array({
      {{"cid", "first"}}, {{"cid", long_cid}}, {{"cid", "a.b"}}, {{"cid", "a/b"}}, {{"cid", "con"}},
      {{"cid", "LPT1"}}, {{"cid", 42}}, {{"filename", "x"}}, {{"cid", ""}}, "not an object",
      {{"cid", std::string(128, 'z')}}, {{"cid", "last"}},
  });
  std::vector<std::string> kept;
  for (const auto& entry : read_album_manifest_files(files)) kept.push_back(entry.cid);
  EXPECT_EQ(kept, (std::vector<std::string>{"first", std::string(128, 'z'), "last"}));
  EXPECT_EQ(read_live_manifest_files(files).size(), 3u);
  EXPECT_TRUE(read_album_manifest_files(nlohmann::json::array()).empty());
  EXPECT_TRUE(read_album_manifest_files(nlohmann::json::object()).empty());
}

}  // namespace
}  // namespace corvetail::core
