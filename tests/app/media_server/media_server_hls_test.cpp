// HLS from the media server to ffmpeg: a 12 s H.264/AAC video made at test time, its playlist
// stored as the node stores it, and every piece built by the server from the whole video.
// ffmpeg reading the playlist URL must decode the very frames of the original; a name the
// playlist does not have costs nothing.
#include "app/media_send/sent_hls_segments.hpp"
#include "core/media/hls_plan.hpp"
#include "core/store/media_hls.hpp"
#include "p2p/core/manual_timer.hpp"
#include "support/tree_paths.hpp"
#include "tests/app/media_server/media_server_fixture.hpp"
#include "tests/p2p/core/log_capture.hpp"

namespace corvetail::app::testing {
namespace {

// The md5 column of each video frame ffmpeg decodes from `input`.
std::vector<std::string> frame_checksums(const std::string& input) {
  const auto [output, status] =
      run_command("ffmpeg -v error -nostdin -i '" + input + "' -map 0:v:0 -f framemd5 - 2>&1");
  EXPECT_EQ(status, 0) << output;
  std::vector<std::string> sums;
  std::size_t at = 0;
  while (at < output.size()) {
    const auto end = output.find('\n', at);
    const std::string line = output.substr(at, end == std::string::npos ? std::string::npos : end - at);
    at = end == std::string::npos ? output.size() : end + 1;
    if (line.empty() || line.front() == '#') continue;
    sums.push_back(line.substr(line.rfind(',') + 1));
  }
  return sums;
}

class MediaServerHlsTest : public MediaServerTest {
 protected:
  // The video as a plain object with its plan's playlist stored; its CID.
  std::string store_video() {
    const auto source = folder_ / "source.mp4";
    const auto [output, status] = run_command(
        "ffmpeg -v error -nostdin -f lavfi -i testsrc2=size=320x240:rate=25 -f lavfi -i sine=frequency=440 -t 12 "
        "-c:v libx264 -pix_fmt yuv420p -g 50 -c:a aac -movflags +faststart -y '" +
        source.string() + "' 2>&1");
    EXPECT_EQ(status, 0) << output;
    const std::string file = read_text(source);
    const ByteView bytes(reinterpret_cast<const std::uint8_t*>(file.data()), file.size());
    auto plan = core::build_hls_plan(bytes);
    EXPECT_TRUE(plan) << (plan ? "" : plan.error().message);
    if (!plan) return {};
    const auto cid = put_plain(file, "video/mp4");
    EXPECT_TRUE(core::upsert_media_hls(*store_, cid, plan->playlist, plan->init_hash, plan->segment_hashes, 1));
    return cid;
  }
};

TEST_F(MediaServerHlsTest, FfmpegDecodesTheOriginalFramesThroughThePlaylist) {
  const auto cid = store_video();
  ASSERT_FALSE(cid.empty());
  const auto original = frame_checksums((folder_ / "source.mp4").string());
  ASSERT_EQ(original.size(), 300u);
  EXPECT_EQ(frame_checksums(base() + "/hls/" + cid + "/playlist.m3u8"), original);
}

TEST_F(MediaServerHlsTest, PiecesAreServedAsVideoMp4) {
  const auto cid = store_video();
  ASSERT_FALSE(cid.empty());
  const auto playlist = curl("", base() + "/hls/" + cid + "/playlist.m3u8").body;
  const auto init_at = playlist.find("init_");
  ASSERT_NE(init_at, std::string::npos) << playlist;
  const std::string init_name = playlist.substr(init_at, 5 + 64 + 4);
  const auto init = curl("", base() + "/hls/" + cid + "/" + init_name);
  EXPECT_TRUE(init.head.starts_with("HTTP/1.1 200 OK\r\nContent-Type: video/mp4\r\nContent-Length: " +
                                    std::to_string(init.body.size()) + "\r\n" + origin_line()))
      << init.head;
  EXPECT_EQ(core::sha256_hex(ByteView(reinterpret_cast<const std::uint8_t*>(init.body.data()), init.body.size())),
            init_name.substr(5, 64));
}

// The player asking for a video the node must still fetch is what tells the download lanes
// that the video plays; one the node holds whole plays without them.
TEST_F(MediaServerHlsTest, OnlyAVideoStillToComeCountsAsPlayingOnceItsPlaylistIsAskedFor) {
  const auto whole = store_video();
  ASSERT_FALSE(whole.empty());
  const auto manifest = core::get_hls_manifest(*store_, whole);
  ASSERT_TRUE(manifest && *manifest);
  const std::string coming(64, 'c');
  ASSERT_TRUE(core::upsert_media_hls(*store_, coming, **manifest, "", {}, 1));
  for (const auto& cid : {whole, coming}) {
    EXPECT_TRUE(curl("", base() + "/hls/" + cid + "/playlist.m3u8").head.starts_with("HTTP/1.1 200")) << cid;
  }
  const auto now = std::chrono::steady_clock::now();
  EXPECT_FALSE(player_activity_->known(whole));
  EXPECT_TRUE(player_activity_->active(coming, now));
  EXPECT_FALSE(player_activity_->active(coming, now + kPlayerActiveFor));
}

// A video as the send pipeline leaves it: sealed on disk, its sealed pieces in the node's
// media-object cache and their CIDs in its playlist. The server answers from the cache.
class MediaServerSentVideoTest : public MediaServerHlsTest {
 protected:
  void SetUp() override {
    peer_cache_ = std::make_shared<MediaPeerCache>(std::make_shared<p2p::ManualTimerSource>());
    MediaServerHlsTest::SetUp();
  }
};

TEST_F(MediaServerSentVideoTest, FfmpegDecodesTheOriginalFramesFromTheCachedSealedPieces) {
  const auto plain_cid = store_video();
  ASSERT_FALSE(plain_cid.empty());
  const std::string plain = read_text(folder_ / "source.mp4");
  const auto cid = put_sealed(plain, "video/mp4");
  const auto pieces =
      seal_hls_pieces(*store_, ByteView(reinterpret_cast<const std::uint8_t*>(plain.data()), plain.size()), *peer_cache_);
  ASSERT_FALSE(pieces.segment_cids.empty());
  ASSERT_TRUE(core::upsert_media_hls(*store_, cid, pieces.manifest, pieces.init_cid, pieces.segment_cids, 1));
  EXPECT_EQ(frame_checksums(base() + "/hls/" + cid + "/playlist.m3u8"),
            frame_checksums((folder_ / "source.mp4").string()));
}

// A piece name the stored playlist does not have is refused at once: nothing is cut, built or
// put in the node's cache for it, and no hold waits for it to land.
TEST_F(MediaServerSentVideoTest, APieceNameNotInThePlaylistIsNotFoundWithoutAnyWork) {
  const auto cid = store_video();
  ASSERT_FALSE(cid.empty());
  const std::string unknown(64, 'f');
  p2p::testing::LogCapture log;
  for (const std::string& name : {"seg_" + unknown + ".m4s", "init_" + unknown + ".mp4"}) {
    const int fd = connect_client();
    const std::string head = "GET /" + key_ + "/hls/" + cid + "/" + name + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    ASSERT_EQ(::send(fd, head.data(), head.size(), MSG_NOSIGNAL), static_cast<ssize_t>(head.size()));
    const auto answer = read_until_closed(fd);
    ::close(fd);
    ASSERT_TRUE(answer) << name << ": held instead of refused";
    EXPECT_EQ(*answer, "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n" + origin_line() + "\r\n") << name;
  }
  std::lock_guard lock(peer_cache_->mutex);
  EXPECT_EQ(peer_cache_->cache.total(), 0u) << "pieces were built for a name no playlist has";
  EXPECT_TRUE(log.lines_with("[HLS]").empty());
}

// A piece neither on disk nor in the cache, of a video only a peer holds, keeps the player's
// request waiting: the wishes hear when the hold starts, are asked for the whole video, hear
// how the hold ended, and the piece is served once it lands in the cache.
TEST_F(MediaServerSentVideoTest, AHeldPieceIsToldToTheWishesAndServedWhenItLandsInTheCache) {
  ASSERT_FALSE(store_video().empty());
  const std::string plain = read_text(folder_ / "source.mp4");
  const auto cid = put_sealed(plain, "video/mp4");
  MediaPeerCache elsewhere(std::make_shared<p2p::ManualTimerSource>());
  const auto pieces =
      seal_hls_pieces(*store_, ByteView(reinterpret_cast<const std::uint8_t*>(plain.data()), plain.size()), elsewhere);
  ASSERT_FALSE(pieces.segment_cids.empty());
  ASSERT_TRUE(core::upsert_media_hls(*store_, cid, pieces.manifest, pieces.init_cid, pieces.segment_cids, 1));
  std::filesystem::remove(media_root() / cid);
  const auto piece = pieces.segment_cids.front();
  const auto landing = elsewhere.cache.get(piece);
  ASSERT_TRUE(landing);

  const int fd = connect_client();
  const std::string head = "GET /" + key_ + "/hls/" + cid + "/seg_" + piece +
                           ".m4s HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
  ASSERT_EQ(::send(fd, head.data(), head.size(), MSG_NOSIGNAL), static_cast<ssize_t>(head.size()));
  // The hold is told, then the video's whole file is asked for: nobody brings it.
  const std::vector<std::string> held{"hold " + cid + " " + piece, "whole " + cid};
  ASSERT_TRUE(within_ten_seconds([&] { return wishes_->calls().size() >= 2; })) << "the request was not held";
  EXPECT_EQ(wishes_->calls(), held);
  {
    std::lock_guard lock(peer_cache_->mutex);
    peer_cache_->cache.put(piece, *landing);
  }
  const auto answer = read_until_closed(fd);
  ::close(fd);
  ASSERT_TRUE(answer) << "the held request was never answered";
  EXPECT_TRUE(answer->starts_with("HTTP/1.1 200 OK\r\n")) << answer->substr(0, answer->find("\r\n"));
  auto ended = held;
  ended.push_back("ended " + piece + " " + std::to_string(static_cast<int>(HoldOutcome::ArrivedInCache)));
  EXPECT_EQ(wishes_->calls(), ended);
}

// The page's origin is allowed before the server starts: its port is taken here.
class MediaServerPlayerTest : public MediaServerHlsTest {
 protected:
  void SetUp() override {
    page_port_ = free_loopback_port();
    origin_ = "http://127.0.0.1:" + std::to_string(page_port_);
    MediaServerHlsTest::SetUp();
  }
  static std::uint16_t free_loopback_port() {
    auto listener = bind_media_listener();
    return listener ? listener->port() : 0;
  }
  std::uint16_t page_port_ = 0;
};

TEST_F(MediaServerPlayerTest, ChromiumWithHlsJsPlaysPastEightSeconds) {
  const auto cid = store_video();
  ASSERT_FALSE(cid.empty());
  const auto [size, probed] = run_command("ffprobe -v error -select_streams v:0 -show_entries stream=width,height -of "
                                          "csv=s=x:p=0 '" + (folder_ / "source.mp4").string() + "'");
  ASSERT_EQ(probed, 0) << size;
  const auto x = size.find('x');
  ASSERT_NE(x, std::string::npos) << size;
  const std::string width = size.substr(0, x);
  const std::string height = size.substr(x + 1, size.find_first_of("\r\n") - x - 1);
  const auto [output, status] =
      run_command("node '" + support::source_root() + "/tests/app/media_server/hls_play.mjs' " +
                  std::to_string(page_port_) + " '" + base() + "/hls/" + cid + "/playlist.m3u8' " + width + " " +
                  height + " 2>&1");
  EXPECT_EQ(status, 0) << output;
}

}  // namespace
}  // namespace corvetail::app::testing
