#include "app/media_server/segments/whole_video_segments.hpp"

#include <gtest/gtest.h>

#include <map>
#include <thread>
#include <vector>

#include "app/media_server/segments/avcc_repair.hpp"
#include "tests/app/media_server/segments/hls_video_fixture.hpp"
#include "tests/p2p/core/log_capture.hpp"

namespace corvetail::app {
namespace {

using testing::HlsVideoTest;
using testing::PublishedVideo;

class FullVideoPieces : public HlsVideoTest {
 protected:
  // Every piece the manifest names, asked for one by one, equals the plan's; afterwards each
  // is in the media-peer cache, from which it is served the same.
  void expect_every_piece_served(const PublishedVideo& video) {
    for (const auto& [cid, plain] : video.plain_pieces) {
      const bool is_init = cid == video.init_cid;
      EXPECT_EQ(serve_piece_from_full_video(context, video.cid, cid, is_init), plain) << cid;
      std::optional<Bytes> cached;
      {
        std::lock_guard lock(context.peer_cache->mutex);
        cached = context.peer_cache->cache.get(cid);
      }
      ASSERT_TRUE(cached) << cid;
      // A sealed piece has its own convergent key, as its media-key row gives it.
      const std::optional<std::string> piece_key =
          video.key_hex ? std::optional(core::encrypt_convergent(plain).key_hex) : std::nullopt;
      EXPECT_EQ(prepare_cached_piece(is_init, cid, piece_key, *cached), plain) << cid;
    }
  }
};

TEST_F(FullVideoPieces, PiecesCutByRangeFromASealedOrPlainWholeFileEqualThePlan) {
  make();
  for (const bool sealed : {false, true}) {
    p2p::testing::LogCapture log;
    const PublishedVideo video = publish(sealed);
    expect_every_piece_served(video);
    EXPECT_EQ(log.lines_with("por rango del completo").size(), 4u) << sealed;
    EXPECT_TRUE(log.lines_with("on-the-fly").empty()) << sealed;
    EXPECT_EQ(log.lines_with("+ índice").size(), 1u) << "the index is read once, by the first cut";
  }
  EXPECT_FALSE(serve_piece_from_full_video(context, std::string(64, 'a'), "x", false)) << "no such video here";
}

TEST_F(FullVideoPieces, WhenTheCutCannotTheWholeVideosPlanServesAndFillsTheCache) {
  make("-movflags +faststart");
  // A plain video whose manifest lost its init line: the cut refuses, the plan does not.
  PublishedVideo plain = publish(false);
  ASSERT_TRUE(core::upsert_media_hls(*store, plain.cid, "#EXTM3U\nseg_x.m4s\n", "", {}, 2));
  p2p::testing::LogCapture log;
  EXPECT_EQ(serve_piece_from_full_video(context, plain.cid, plain.segment_cids[1], false),
            plain.plain_pieces[plain.segment_cids[1]]);
  EXPECT_EQ(log.lines_with("vídeo entero (el manifiesto no declara init)").size(), 1u);

  // A sealed video under a key scheme the cut cannot read by range: every piece, sealed as
  // published, goes to the cache whichever one was asked for.
  PublishedVideo sealed = publish(true);
  ASSERT_TRUE(core::upsert_media_key(*store, sealed.cid, *sealed.key_hex, "digest", 2));
  EXPECT_EQ(serve_piece_from_full_video(context, sealed.cid, sealed.init_cid, true), plan.init);
  EXPECT_EQ(log.lines_with("cifrado sin lectura por rango (esquema 2)").size(), 1u);
  for (const auto& [cid, plain_piece] : sealed.plain_pieces) {
    std::lock_guard lock(context.peer_cache->mutex);
    const auto cached = context.peer_cache->cache.get(cid);
    ASSERT_TRUE(cached) << cid;
    EXPECT_EQ(core::media_cid(*cached), cid);
  }
  EXPECT_FALSE(serve_piece_from_full_video(context, sealed.cid, std::string(64, 'b'), false));
}

// Builds from the whole video run one at a time; each asks the cache again once its turn has
// come, so that requests arriving together for the pieces of one video cost one build.
TEST_F(FullVideoPieces, RequestsTogetherForOneVideoCostOneWholeBuild) {
  make("-movflags +faststart");
  // A sealed video under a key scheme the cut cannot read by range.
  PublishedVideo video = publish(true);
  ASSERT_TRUE(core::upsert_media_key(*store, video.cid, *video.key_hex, "digest", 2));
  p2p::testing::LogCapture log;
  std::map<std::string, std::optional<Bytes>> served;
  for (const auto& [cid, plain] : video.plain_pieces) served[cid];
  std::vector<std::thread> requests;
  for (auto& [cid, answer] : served) {
    requests.emplace_back([&, cid = cid, answer = &answer] {
      const bool is_init = cid == video.init_cid;
      const std::string piece_key = core::encrypt_convergent(video.plain_pieces.at(cid)).key_hex;
      *answer = serve_piece_from_full_video(context, video.cid, cid, is_init, [&]() -> std::optional<Bytes> {
        std::optional<Bytes> cached;
        {
          std::lock_guard lock(context.peer_cache->mutex);
          cached = context.peer_cache->cache.get(cid);
        }
        if (!cached) return std::nullopt;
        return prepare_cached_piece(is_init, cid, piece_key, std::move(*cached));
      });
    });
  }
  for (auto& request : requests) request.join();
  for (const auto& [cid, answer] : served) EXPECT_EQ(answer, video.plain_pieces.at(cid)) << cid;
  EXPECT_EQ(log.lines_with("on-the-fly").size(), 1u);
}

TEST_F(FullVideoPieces, TheWholeVideoBuildReadsNoMoreThanItsCap) {
  make("-movflags +faststart");
  const PublishedVideo video = publish(false);
  ASSERT_TRUE(core::upsert_media_hls(*store, video.cid, "#EXTM3U\nseg_x.m4s\n", "", {}, 2));
  // Zeros behind the last box read as one box to the end of the file: the plan would still
  // build, but past the cap the file is not read at all (sparse, nothing is written).
  std::filesystem::resize_file(video.file, kWholeVideoReadCap + 1);
  p2p::testing::LogCapture log;
  EXPECT_FALSE(serve_piece_from_full_video(context, video.cid, video.segment_cids[0], false));
  EXPECT_TRUE(log.lines_with("on-the-fly").empty());
  std::filesystem::resize_file(video.file, kWholeVideoReadCap);
  EXPECT_EQ(serve_piece_from_full_video(context, video.cid, video.segment_cids[0], false),
            video.plain_pieces.at(video.segment_cids[0]));
}

TEST_F(FullVideoPieces, AFileThatIsNotAnMp4AnswersNothingWithoutTheOnTheFlyLine) {
  const std::string cid(64, 'c');
  core::testing::write_file(context.media_root / cid, to_bytes("esto no es un vídeo"));
  ASSERT_TRUE(core::upsert_media_hls(*store, cid, "#EXT-X-MAP:URI=\"init_ab.mp4\"\nseg_cd.m4s\n", "ab", {"cd"}, 1));
  p2p::testing::LogCapture log;
  EXPECT_FALSE(serve_piece_from_full_video(context, cid, "cd", false));
  EXPECT_TRUE(log.lines_with("on-the-fly").empty());
}

}  // namespace
}  // namespace corvetail::app
