#pragma once
// A video made by ffmpeg at test time, published on a node's disk as a sealed or a plain
// object with its stored HLS manifest, and the plan of the whole file each test compares with.
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "app/media_server/segments/hls_segments_context.hpp"
#include "core/crypto/media_object.hpp"
#include "core/media/hls_plan.hpp"
#include "core/store/media_hls.hpp"
#include "core/store/media_keys.hpp"
#include "p2p/core/manual_timer.hpp"
#include "tests/core/media/ffmpeg_fixture.hpp"

namespace corvetail::app::testing {

/// A published video: its CID and, for each piece CID the manifest names, the plain bytes.
struct PublishedVideo {
  std::string cid;
  std::optional<std::string> key_hex;
  std::filesystem::path file;
  std::string manifest;
  std::string init_cid;
  std::vector<std::string> segment_cids;
  std::map<std::string, Bytes> plain_pieces;
};

class HlsVideoTest : public core::testing::MediaFolderTest {
 protected:
  void SetUp() override {
    MediaFolderTest::SetUp();
    store = core::open_store(folder_ / "db").value();
    clock = std::make_shared<p2p::ManualTimerSource>();
    context = make_hls_segments_context(folder_ / "data", folder_ / "data" / "media", store,
                                      std::make_shared<MediaPeerCache>(clock), clock);
    std::filesystem::create_directories(context.media_root);
  }

  /// The bytes of a 10 s video (index behind the media data unless `extra` moves it) and its plan.
  void make(const std::string& extra = "") {
    original = core::testing::read_file(make_video("source.mp4", 10, extra));
    auto built = core::build_hls_plan(original);
    ASSERT_TRUE(built) << built.error().message;
    plan = std::move(*built);
    ASSERT_EQ(plan.segments.size(), 3u);
  }

  /// Stores the video in the media root under its CID, sealed or plain, with its manifest.
  PublishedVideo publish(bool sealed) {
    PublishedVideo video;
    Bytes stored = original;
    const auto piece_cid = [&](const Bytes& piece) {
      return sealed ? core::media_cid(core::encrypt_convergent(piece).sealed) : core::hls_piece_hash(piece);
    };
    if (sealed) {
      core::SealedMedia sealed_video = core::encrypt_convergent(original);
      stored = std::move(sealed_video.sealed);
      video.key_hex = sealed_video.key_hex;
    }
    video.cid = core::hls_piece_hash(stored);
    video.file = context.media_root / video.cid;
    core::testing::write_file(video.file, stored);
    video.init_cid = piece_cid(plan.init);
    video.plain_pieces[video.init_cid] = plan.init;
    for (const core::HlsSegment& segment : plan.segments) {
      video.segment_cids.push_back(piece_cid(segment.bytes));
      video.plain_pieces[video.segment_cids.back()] = segment.bytes;
    }
    video.manifest = core::build_vod_playlist(video.init_cid, plan.segments, video.segment_cids, 4);
    EXPECT_TRUE(core::upsert_media_hls(*store, video.cid, video.manifest, video.init_cid, video.segment_cids, 1));
    if (video.key_hex) {
      EXPECT_TRUE(core::upsert_media_key(*store, video.cid, *video.key_hex, core::hls_piece_hash(original), 1));
    }
    return video;
  }

  core::SqliteStorePtr store;
  std::shared_ptr<p2p::ManualTimerSource> clock;
  HlsSegmentsContext context;
  Bytes original;
  core::HlsPlan plan;
};

}  // namespace corvetail::app::testing
