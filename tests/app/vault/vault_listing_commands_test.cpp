// The Baúl's listing commands over a real store: pages, the summary, the thumbnail answers and
// the deletion of one file from the rows and the disk.
#include <gtest/gtest.h>

#include <fstream>

#include "app/commands/vault/vault_commands.hpp"
#include "app/downloads/partial/partial_meta.hpp"
#include "core/media/object_names.hpp"
#include "core/store/file_albums.hpp"
#include "core/store/media_hls.hpp"
#include "core/store/media_index.hpp"
#include "core/store/shared_file_thumbs.hpp"
#include "core/store/vault_files.hpp"
#include "tests/app/commands/identity/command_fixture.hpp"
#include "tests/core/media/ffmpeg_fixture.hpp"

namespace corvetail::app::testing {
namespace {

namespace fs = std::filesystem;

class VaultListingCommandsTest : public CommandTest {
 protected:
  void SetUp() override { start_account(); }
  void file(const std::string& cid, const std::string& mime, std::int64_t added_at, std::int64_t size = 10) {
    ASSERT_TRUE(core::upsert_shared_file(*store, core::SharedFileRow{cid, cid + ".x", mime, size, added_at, "", true, 0}));
  }
};

// Every file the Baúl took is listed and counted, a document too, so that it can be seen and
// removed; an album's manifest is not.
TEST_F(VaultListingCommandsTest, PagesNewestFirstEveryFileButTheManifests) {
  EXPECT_EQ(answer_json(&get_vault_summary),
            nlohmann::json::parse(
                R"({"total_files":0,"total_bytes":0,"backed_up":0,"image_count":0,"video_count":0,"here_files":0})"));
  for (int i = 0; i < 90; ++i) file("c" + std::to_string(100 + i), i % 2 ? "image/png" : "video/mp4", 1000 + i);
  file("doc", "application/octet-stream", 5000);
  file("manifest", "application/json", 6000);
  const auto first = answer_json(&get_shared_files);
  ASSERT_EQ(first.size(), 80u);
  EXPECT_EQ(first[0]["cid"], "doc");
  EXPECT_EQ(first[1]["cid"], "c189");
  EXPECT_EQ(first[1]["album_ids"], nlohmann::json::array());
  EXPECT_EQ(first[1]["media_on_disk"], false);
  const auto rest = answer_json(&get_shared_files, {{"offset", 80u}});
  ASSERT_EQ(rest.size(), 11u);
  EXPECT_EQ(rest.back()["cid"], "c100");
  EXPECT_EQ(answer_json(&get_shared_files_count), 91);
  EXPECT_EQ(answer_json(&get_shared_files_count, {{"kind", "video/"}}), 45);
  EXPECT_EQ(answer_json(&get_shared_files_count, {{"albumId", ""}}), 91);  // empty: every album
  const auto summary = answer_json(&get_vault_summary);
  EXPECT_EQ(summary["total_files"], 91);
  EXPECT_EQ(summary["total_bytes"], 910);
  EXPECT_EQ(summary["image_count"], 45);
  EXPECT_EQ(summary["here_files"], 0) << "none of them came to this disk";
  env.state.confirmed_copies->insert(p2p::PeerId::random(), "c100");
  EXPECT_EQ(answer_json(&get_vault_summary)["backed_up"], 1);
  std::filesystem::create_directories(account_folder / "media");
  std::ofstream(account_folder / "media" / "c101") << "0123456789";
  EXPECT_EQ(answer_json(&get_vault_summary)["here_files"], 1);
  EXPECT_FALSE(call(&get_shared_files, {{"limit", -1}}));
}

TEST_F(VaultListingCommandsTest, ThumbnailAnswersAndDeletion) {
  file("withthumb", "image/png", 1);
  file("bare", "image/png", 2);
  ASSERT_TRUE(core::set_shared_file_thumb(*store, "withthumb", "piece"));
  EXPECT_EQ(answer_json(&get_media_thumb_info, {{"cids", {"", ""}}}), nlohmann::json::array());
  const auto infos = answer_json(&get_media_thumb_info, {{"cids", {"withthumb", "bare"}}});
  ASSERT_EQ(infos.size(), 1u);
  EXPECT_EQ(infos[0]["cid"], "withthumb");
  EXPECT_EQ(infos[0]["thumb_cid"], "piece");
  EXPECT_FALSE(infos[0].contains("thumb_data_b64"));

  // The file's rows and its files at the usual places go; its key and others stay.
  ASSERT_TRUE(core::add_file_to_album(*store, "withthumb", "A"));
  ASSERT_TRUE(core::put_media_path(*store, "withthumb", "_shared/withthumb"));
  const fs::path shared = account_folder / "media" / "_shared";
  fs::create_directories(shared);
  core::testing::write_file(shared / "withthumb", Bytes{1});
  core::testing::write_file(shared / "withthumb.mime", as_bytes(std::string_view("image/png")));
  core::testing::write_file(shared / "bare", Bytes{2});
  EXPECT_EQ(call(&delete_shared_file, {{"cid", "withthumb"}}).value(), "null");
  EXPECT_FALSE(core::get_shared_file(*store, "withthumb").value());
  EXPECT_FALSE(core::get_media_path(*store, "withthumb").value());
  EXPECT_FALSE(fs::exists(shared / "withthumb"));
  EXPECT_FALSE(fs::exists(shared / "withthumb.mime"));
  EXPECT_TRUE(fs::exists(shared / "bare"));
  // An id with a slash touches the rows only.
  EXPECT_EQ(call(&delete_shared_file, {{"cid", "../bare"}}).value(), "null");
  EXPECT_TRUE(fs::exists(shared / "bare"));
}

// A video whose download holds the start playback needs, none of its pieces stored: the thumbnail
// answer counts it ready to start, the file list goes by the pieces alone.
TEST_F(VaultListingCommandsTest, AVideosDownloadedStartCountsInTheThumbnailAnswer) {
  const std::string cid(64, 'v');
  file(cid, "video/mp4", 1);
  ASSERT_TRUE(core::set_shared_file_thumb(*store, cid, "piece"));
  ASSERT_TRUE(core::upsert_media_hls(*store, cid, "#EXTM3U\n", "init", {"s1"}, 1));
  auto meta_path = core::part_file_path(account_folder, cid);
  meta_path += "meta";
  fs::create_directories(meta_path.parent_path());
  const std::vector<std::pair<std::uint64_t, std::uint64_t>> start{{0, 100}};
  std::ofstream(meta_path) << downloads::write_partial_meta(
      downloads::PartialMeta{4'194'304, "video/mp4", 2'097'152, "80", 2'097'152, start, false});
  const auto infos = answer_json(&get_media_thumb_info, {{"cids", {cid}}});
  ASSERT_EQ(infos.size(), 1u);
  EXPECT_EQ(infos[0]["media_start_ready"], true);
  EXPECT_EQ(infos[0]["media_on_disk"], false);
  EXPECT_EQ(answer_json(&get_shared_files)[0]["media_start_ready"], false);
}

}  // namespace
}  // namespace corvetail::app::testing
