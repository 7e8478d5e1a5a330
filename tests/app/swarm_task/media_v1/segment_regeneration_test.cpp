// HLS pieces rebuilt for peers from a whole video held here (ffmpeg makes it at test time): the
// package of a stored video, a piece cut by range whose bytes hash to its id, the whole-video
// fallback after a cut that gave another piece (and the refusal of further cuts for 600 s),
// what a video that is not here answers, and how the chunked protocol's answers wait for the
// rebuilds they need (until each ends, at most 5 s, at most 64 at once and 8 of one asker).
#include "app/swarm_task/media_v1/segment_regeneration.hpp"

#include <gtest/gtest.h>

#include "app/swarm_task/media_v1/regenerate_hls.hpp"
#include "app/swarm_task/media_v1/serve_media.hpp"
#include "app/swarm_task/media_v2/media_v2_serving.hpp"
#include "core/crypto/media_object.hpp"
#include "tests/app/media_server/segments/hls_video_fixture.hpp"
#include "tests/app/io_task_driver.hpp"
#include "tests/p2p/core/log_capture.hpp"

namespace corvetail::app::swarm_task {
namespace {

using app::testing::PublishedVideo;

class SegmentRegenerationTest : public app::testing::HlsVideoTest {
 protected:
  void SetUp() override {
    HlsVideoTest::SetUp();
    regeneration = std::make_shared<SegmentRegeneration>(RegenerationParts{
        store, folder_ / "data", context.media_root, context.peer_cache, clock,
        [this](p2p::BoxFuture<void> task) { p2p::spawn(io, std::move(task)); }});
  }

  std::optional<Bytes> hold(const std::string& cid) {
    auto result = std::make_shared<std::optional<Bytes>>();
    auto task = [](std::shared_ptr<SegmentRegeneration> regeneration, std::string cid,
                   std::shared_ptr<std::optional<Bytes>> out) -> p2p::Task<void> {
      auto holding = regeneration->hold_for_piece(std::move(cid));
      *out = co_await std::move(holding);
    };
    EXPECT_TRUE(app::testing::run_to_end(io, *clock, p2p::boxed(task(regeneration, cid, result)),
                                         p2p::Duration::zero()));
    return *result;
  }

  /// Serves a chunked-protocol request of `asker` (a new peer by default) as the node does, with
  /// the regeneration as its gate; its reply comes back on the loop's queue, now or once the
  /// rebuild it waits for ends.
  void ask(core::MediaV2Request request, const p2p::PeerId& asker = p2p::PeerId::random()) {
    MediaV2ServeParts parts;
    parts.store = store;
    parts.data_folder = folder_ / "data";
    parts.gate = regeneration;
    auto [sender, receiver] = p2p::oneshot<core::MediaV2Response>();
    run_media_v2_serving(parts,
                         {std::move(request), asker,
                          p2p::request_response::ResponseChannel<core::MediaV2Response>(std::move(sender)), clock->now()},
                         loop_events, clock);
  }
  /// The replies handed back to the loop so far.
  std::vector<core::MediaV2Response> replies() {
    std::vector<core::MediaV2Response> got;
    while (auto event = loop_replies.try_recv()) got.push_back(std::get<loop_event::MediaV2Reply>(event->value).reply);
    return got;
  }
  /// Turns the runtime (20 ms each, the clock left where it is) while the rebuilds' blocking jobs
  /// run, until a reply comes back; at most 5 s.
  std::optional<core::MediaV2Response> next_reply() {
    auto busy = asio::make_work_guard(io);
    for (int turn = 0; turn < 250; ++turn) {
      if (auto event = loop_replies.try_recv()) return std::get<loop_event::MediaV2Reply>(event->value).reply;
      io.restart();
      io.run_for(std::chrono::milliseconds(20));
    }
    return std::nullopt;
  }
  /// Runs what is ready on the runtime, and what that makes ready, without waiting for more.
  void run_ready() {
    io.restart();
    io.poll();
  }

  asio::io_context io;
  std::shared_ptr<SegmentRegeneration> regeneration;
  std::pair<NetLoopEventSender, p2p::Receiver<NetLoopEvent>> loop = p2p::unbounded_channel<NetLoopEvent>();
  NetLoopEventSender& loop_events = loop.first;
  p2p::Receiver<NetLoopEvent>& loop_replies = loop.second;
};

core::MediaV2Response not_found() { return core::MediaV2Error{"not found"}; }

TEST_F(SegmentRegenerationTest, ASealedVideosSegmentIsCutByRangeAndHashesToItsId) {
  make();
  const PublishedVideo video = publish(true);
  p2p::testing::LogCapture log;
  const auto piece = hold(video.segment_cids[1]);
  ASSERT_TRUE(piece);
  EXPECT_EQ(core::media_cid(*piece), video.segment_cids[1]);
  EXPECT_EQ(core::decrypt_convergent(*piece, core::encrypt_convergent(video.plain_pieces.at(video.segment_cids[1])).key_hex).value(),
            video.plain_pieces.at(video.segment_cids[1]));
  EXPECT_EQ(log.lines_with("por rango del completo").size(), 1u);
  EXPECT_EQ(log.lines_with("[V1-AUTOR]").size(), 1u);
  EXPECT_EQ(regeneration->piece_now(video.segment_cids[1]), piece) << "kept for the next peer";
}

TEST_F(SegmentRegenerationTest, AWholeObjectRequestForAPieceNotOnDiskIsAnsweredWithTheRebuiltPiece) {
  make();
  const PublishedVideo video = publish(true);
  auto answer = std::make_shared<core::MediaV1Response>();
  auto task = [](MediaV1Disk disk, std::string cid, std::shared_ptr<core::MediaV1Response> out) -> p2p::Task<void> {
    auto serving = serve_media_v1(std::move(disk), std::move(cid), p2p::PeerId::random());
    *out = co_await std::move(serving);
  };
  MediaV1Disk disk{store, folder_ / "data", std::make_shared<NoContentFilter>(), regeneration};
  ASSERT_TRUE(app::testing::run_to_end(io, *clock, p2p::boxed(task(disk, video.init_cid, answer)),
                                       p2p::Duration::zero()));
  EXPECT_EQ(answer->mime, "video/mp4");
  EXPECT_EQ(core::media_cid(answer->data), video.init_cid);
}

// A holder back on line keeps no file of his videos' pieces: the first ask of each starts its
// rebuild, and the answer is the piece once cut (a few milliseconds), not "not found" the moment
// before. The clock never moves: the answers come from the rebuilds' ends, not from the bound.
TEST_F(SegmentRegenerationTest, AChunkedRequestForAPieceNotOnDiskIsAnsweredOnceItIsRebuilt) {
  make();
  const PublishedVideo video = publish(true);
  const auto sealed = [&](const std::string& cid) { return core::encrypt_convergent(video.plain_pieces.at(cid)).sealed; };
  const Bytes second = sealed(video.segment_cids[1]);
  const Bytes third = sealed(video.segment_cids[2]);
  struct Case {
    const char* what;
    core::MediaV2Request request;
    core::MediaV2Response expected;
  };
  const Case cases[] = {
      {"META", core::MediaV2MetaRequest{video.segment_cids[1]}, core::MediaV2Meta{second.size(), "video/mp4", false}},
      {"CHUNK", core::MediaV2ChunkRequest{video.segment_cids[2], 100, 1000},
       core::MediaV2Chunk{100, Bytes(third.begin() + 100, third.begin() + 1100)}},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.what);
    ask(row.request);
    EXPECT_EQ(next_reply(), row.expected);
  }
  EXPECT_EQ(regeneration->answers_held(), 0u);
}

// A piece of no video here: its rebuild fails at the store search, and only then the answer goes.
TEST_F(SegmentRegenerationTest, AChunkedRequestWhoseRebuildFailsIsAnsweredNotFoundOnceItFailed) {
  const std::string unknown(64, 'c');
  ask(core::MediaV2MetaRequest{unknown});
  const auto reply = next_reply();
  EXPECT_EQ(reply, not_found());
  std::lock_guard lock(context.peer_cache->mutex);
  EXPECT_TRUE(context.peer_cache->cache.recently_failed(unknown)) << "answered before its rebuild ended";
}

// A rebuild that does not end (here one claimed by another path) holds its answers 5 s, then
// they read "not found"; past 64 held at once, an ask is answered at once. No thread waits
// meanwhile: every ask returns while its answer is held.
TEST_F(SegmentRegenerationTest, ChunkedAnswersWaitForARebuildAtMost5sAnd64AtOnce) {
  const auto cid_of = [](std::size_t i) { return fmt::format("{:02x}{}", i, std::string(62, 'd')); };
  const std::size_t asks = kRebuildAnswersHeldMax + 3;
  {
    std::lock_guard lock(context.peer_cache->mutex);
    for (std::size_t i = 0; i < asks; ++i) ASSERT_TRUE(context.peer_cache->cache.claim_rebuild(cid_of(i)));
  }
  for (std::size_t i = 0; i < asks; ++i) {
    if (i % 2 == 0) {
      ask(core::MediaV2MetaRequest{cid_of(i)});
    } else {
      ask(core::MediaV2ChunkRequest{cid_of(i), 0, 4096});
    }
  }
  EXPECT_EQ(regeneration->answers_held(), kRebuildAnswersHeldMax);
  EXPECT_EQ(replies().size(), asks - kRebuildAnswersHeldMax) << "those past the bound are answered at once";
  run_ready();
  clock->advance(std::chrono::milliseconds(4990));
  run_ready();
  EXPECT_TRUE(replies().empty()) << "held while the rebuild runs";
  clock->advance(std::chrono::milliseconds(10));
  run_ready();
  const auto late = replies();
  ASSERT_EQ(late.size(), kRebuildAnswersHeldMax);
  for (const auto& reply : late) {
    EXPECT_TRUE(reply == not_found() || reply == core::MediaV2Response(core::MediaV2Error{"read error: not available"}));
  }
  EXPECT_EQ(regeneration->answers_held(), 0u);
}

// A member asking a long video's 64 pieces again and again has 8 of his answers held, the rest
// answered at once, round after round; an honest asker beside him still has his held.
TEST_F(SegmentRegenerationTest, OneAskerHasAtMostEightOfTheHeldAnswers) {
  const auto cid_of = [](std::size_t i) { return fmt::format("{:02x}{}", i, std::string(62, 'e')); };
  const std::size_t pieces = kRebuildAnswersHeldMax;
  {
    std::lock_guard lock(context.peer_cache->mutex);
    for (std::size_t i = 0; i <= pieces; ++i) ASSERT_TRUE(context.peer_cache->cache.claim_rebuild(cid_of(i)));
  }
  const auto member = p2p::PeerId::random();
  const auto honest = p2p::PeerId::random();
  for (int round = 1; round <= 3; ++round) {
    SCOPED_TRACE(round);
    for (std::size_t i = 0; i < pieces; ++i) ask(core::MediaV2ChunkRequest{cid_of(i), 0, 4096}, member);
    EXPECT_EQ(regeneration->answers_held(), kRebuildAnswersHeldPerPeer);
    EXPECT_EQ(replies().size(), pieces - kRebuildAnswersHeldPerPeer) << "his others answered at once";
    ask(core::MediaV2MetaRequest{cid_of(pieces)}, honest);
    EXPECT_EQ(regeneration->answers_held(), kRebuildAnswersHeldPerPeer + 1);
    EXPECT_TRUE(replies().empty()) << "the honest asker's held";
    run_ready();
    clock->advance(kV1AuthorHold);
    run_ready();
    EXPECT_EQ(replies().size(), kRebuildAnswersHeldPerPeer + 1);
    EXPECT_EQ(regeneration->answers_held(), 0u);
  }
}

TEST_F(SegmentRegenerationTest, ACutThatGivesAnotherPieceFallsBackToTheWholeVideoAndRefusesCutsFor600s) {
  make();
  PublishedVideo video = publish(false);
  // The manifest lists the first two segments the wrong way round: a cut of the second one
  // takes the first one's bytes.
  std::string swapped = video.manifest;
  const auto first = video.segment_cids[0], second = video.segment_cids[1];
  swapped.replace(swapped.find(first), 64, std::string(64, '#'));
  swapped.replace(swapped.find(second), 64, first);
  swapped.replace(swapped.find(std::string(64, '#')), 64, second);
  ASSERT_TRUE(core::upsert_media_hls(*store, video.cid, swapped, video.init_cid, {second, first, video.segment_cids[2]}, 2));
  p2p::testing::LogCapture log;
  const auto piece = hold(second);
  ASSERT_TRUE(piece);
  EXPECT_EQ(*piece, video.plain_pieces.at(second));
  EXPECT_EQ(log.lines_with("(requested included)").size(), 1u);
  EXPECT_EQ(log.lines_with("no cuadró y el vídeo entero sí").size(), 1u);
  const auto refused = cut_hls_piece(regeneration->cuts(), *store, video.cid, video.file, video.init_cid);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().message.ends_with(" (anotado)")) << refused.error().message;
  clock->advance(std::chrono::seconds(600));
  EXPECT_TRUE(cut_hls_piece(regeneration->cuts(), *store, video.cid, video.file, video.init_cid));
}

TEST_F(SegmentRegenerationTest, APieceOfNoVideoHereIsAnsweredEmptyAndNotRebuiltAgainFor120s) {
  p2p::testing::LogCapture log;
  const std::string unknown(64, 'c');
  EXPECT_FALSE(hold(unknown));
  const auto lines = log.lines_with("sin vídeo local troceándose");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].find("(tope)"), std::string::npos);
  EXPECT_FALSE(regeneration->piece_now(unknown));
  {
    std::lock_guard lock(context.peer_cache->mutex);
    EXPECT_TRUE(context.peer_cache->cache.recently_failed(unknown));
    EXPECT_FALSE(context.peer_cache->cache.rebuild_pending(unknown)) << "no second rebuild within 120 s";
  }
}

TEST_F(SegmentRegenerationTest, ThePackageOfAStoredVideo) {
  make();
  const PublishedVideo plain = publish(false);
  const PublishedVideo sealed = publish(true);
  p2p::testing::LogCapture log;
  const auto unsealed = regenerate_hls(*store, plain.cid, plain.file);
  ASSERT_TRUE(unsealed);
  EXPECT_EQ(unsealed->playlist, plan.playlist) << "a plain video's playlist is the plan's";
  const auto package = regenerate_hls(*store, sealed.cid, sealed.file);
  ASSERT_TRUE(package);
  EXPECT_EQ(package->playlist.find(plan.init_hash), std::string::npos);
  for (const auto& id : plan.segment_hashes) EXPECT_EQ(package->playlist.find(id), std::string::npos);
  EXPECT_EQ(core::media_cid(package->package.bytes), sealed.init_cid);
  EXPECT_NE(package->playlist.find("init_" + sealed.init_cid + ".mp4"), std::string::npos);
  for (std::size_t i = 0; i < package->package.pieces.size(); ++i) {
    EXPECT_EQ(core::media_cid(package->package.pieces[i]), sealed.segment_cids[i]);
    EXPECT_NE(package->playlist.find("seg_" + sealed.segment_cids[i] + ".m4s"), std::string::npos);
  }

  EXPECT_FALSE(regenerate_hls(*store, plain.cid, context.media_root / "gone"));
  EXPECT_EQ(log.lines_with("[HLS-REGEN] read failed for").size(), 1u);
  const auto not_video = context.media_root / "text";
  core::testing::write_file(not_video, Bytes(500, 'x'));
  EXPECT_FALSE(regenerate_hls(*store, std::string(64, '9'), not_video));
  EXPECT_EQ(log.lines_with("[HLS-REGEN] segment_video failed for").size(), 1u);
  ASSERT_TRUE(core::upsert_media_key(*store, plain.cid, *sealed.key_hex, "digest", 1));
  EXPECT_FALSE(regenerate_hls(*store, plain.cid, plain.file)) << "a key that does not open it";
  EXPECT_EQ(log.lines_with("sin regeneración").size(), 1u);
}

}  // namespace
}  // namespace corvetail::app::swarm_task
