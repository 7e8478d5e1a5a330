// The send pipeline's stops: a cancellation at each of its three check points, the content
// filter's refusal and a group that refuses the sealing. Each leaves behind exactly what was
// stored before it.
#include <gtest/gtest.h>

#include "core/crypto/sha256.hpp"
#include "core/store/group_keys.hpp"
#include "p2p/util/hex.hpp"
#include "tests/app/media_send/media_send_fixture.hpp"

namespace corvetail::app::testing {
namespace {

namespace fs = std::filesystem;

class SendPipelineTest : public MediaSendTest {
 protected:
  MediaSendRequest request_for(const fs::path& path, const std::string& mime, const std::string& group = "g") {
    MediaSendRequest request;
    request.group_id = group;
    request.path = path;
    request.path_text = path.string();
    request.mime_type = mime;
    request.filename = path.filename().string();
    return request;
  }

  static std::ptrdiff_t files_in(const fs::path& folder) {
    std::error_code missing;
    return std::distance(fs::directory_iterator(folder, missing), fs::directory_iterator());
  }
};

TEST_F(SendPipelineTest, CancellationStopsAtEachCheckPoint) {
  const struct {
    int cancelled_at;  // the check point (1: file read, 2: pictures made, 3: pieces sealed)
    std::int64_t objects_indexed;  // the video and its thumbnail piece
    bool previews_made;
    bool pieces_sealed;
  } cases[] = {{1, 0, false, false}, {2, 2, true, false}, {3, 2, true, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cancelled_at);
    // Each case sends a video of its own (its own CIDs), so only its own traces are counted.
    const std::string name = "clip" + std::to_string(c.cancelled_at) + ".mp4";
    const std::string size = std::to_string(320 + 16 * c.cancelled_at) + "x240";
    auto request = request_for(make_media(name, "-f lavfi -i testsrc2=size=" + size + ":rate=25 -t 9 -c:v libx264 "
                                                "-preset ultrafast -g 25 -pix_fmt yuv420p"),
                               "video/mp4");
    const auto indexed_before = rows("media_index");
    const auto keys_before = rows("media_keys");
    const auto previews_before = files_in(account_folder / "thumbs");
    auto checks = std::make_shared<int>(0);
    request.cancelled = [checks, at = c.cancelled_at] { return ++*checks >= at; };

    auto sent = run_send_pipeline(env.state, request, nullptr);
    ASSERT_FALSE(sent);
    EXPECT_EQ(sent.error(), "UPLOAD_CANCELLED");
    EXPECT_EQ(*checks, c.cancelled_at);
    EXPECT_EQ(rows("media_index") - indexed_before, c.objects_indexed);
    EXPECT_EQ(files_in(account_folder / "thumbs") - previews_before, c.previews_made ? 1 : 0);
    // Pieces add the keys of an init and at least two segments beyond the video's and piece's.
    EXPECT_EQ(rows("media_keys") - keys_before > c.objects_indexed, c.pieces_sealed);
    EXPECT_EQ(rows("messages"), 0);
    EXPECT_EQ(rows("live_outbox"), 0);
    EXPECT_TRUE(announced().empty());
  }
}

// The filter sees the file as the user picked it (a video before its moov is moved) by its
// SHA-256, and a picture's bytes besides, for the perceptual hash; a picture too large to read
// whole is screened by its digest alone.
TEST_F(SendPipelineTest, ScreenedOutBytesAreNeverWritten) {
  const fs::path huge = make_media("enorme.jpg", photo_args("64x48"));
  fs::resize_file(huge, kPictureReadLimit + 1);
  const struct {
    fs::path path;
    const char* mime;
    bool picture;
  } cases[] = {
      {make_media("foto.jpg", photo_args("64x48")), "image/jpeg", true},
      {make_media("clip.mov", video_args()), "video/quicktime", false},
      {huge, "image/jpeg", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mime);
    const Bytes original = read_file(c.path);
    std::string screened_sha;
    Bytes screened;
    const MediaScreen screen = [&](const ScreenedFile& file) -> std::optional<std::string> {
      screened_sha = file.sha256_hex;
      screened.assign(file.picture.begin(), file.picture.end());
      return "Contenido bloqueado por filtro de seguridad";
    };
    auto sent = run_send_pipeline(env.state, request_for(c.path, c.mime), screen);
    ASSERT_FALSE(sent);
    EXPECT_EQ(sent.error(), "Contenido bloqueado por filtro de seguridad");
    EXPECT_EQ(screened_sha, hex_encode(core::sha256(original)));
    EXPECT_EQ(screened, c.picture ? original : Bytes{});
  }
  EXPECT_FALSE(fs::exists(account_folder / "media"));
  EXPECT_EQ(rows("media_index"), 0);
  EXPECT_EQ(rows("media_keys"), 0);
  EXPECT_EQ(rows("messages"), 0);
}

TEST_F(SendPipelineTest, RefusedSealingRemovesTheMessageButKeepsTheMedia) {
  // A key this device cannot read: the group is sealed, but not by us.
  ASSERT_TRUE(core::upsert_group_key(*store, "g", std::string(62, 'a'), 1));
  const auto photo = make_media("foto.jpg", photo_args("64x48"));
  auto sent = run_send_pipeline(env.state, request_for(photo, "image/jpeg"), nullptr);
  ASSERT_FALSE(sent);
  EXPECT_FALSE(sent.error().empty());
  EXPECT_EQ(rows("messages"), 0);
  EXPECT_EQ(rows("media_index"), 2) << "the object and its thumbnail piece stay";
  EXPECT_EQ(rows("live_outbox"), 0);
  EXPECT_TRUE(announced().empty());
}

}  // namespace
}  // namespace corvetail::app::testing
