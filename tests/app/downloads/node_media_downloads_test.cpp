// The node's view of its downloads for the media server: a partial object known only from its
// side record is served, and a range the player asks for that is not on disk yet, through the
// real server, reaches the lane that holds the object as a seek; the HLS segment reports reach
// the seek router's windows and ranges; a lane's download counts as bringing the whole object
// unless a head start limits it, and the ask for the whole object is a background request that
// counts as the user's activation; the cushion probe reads the partial download and the chunk
// ledger's transfers.
#include "app/downloads/seeking/node_media_downloads.hpp"

#include <sys/socket.h>
#include <unistd.h>

#include "app/downloads/download_parts.hpp"
#include "app/downloads/partial/chunk_bitmap.hpp"
#include "app/downloads/partial/partial_meta.hpp"
#include "app/state/media/media_command_state.hpp"
#include "app/state/state.hpp"
#include "core/media/object_names.hpp"
#include "p2p/core/manual_timer.hpp"
#include "tests/app/media_server/media_server_fixture.hpp"

namespace corvetail::app::downloads {
namespace {

using namespace std::chrono_literals;
using app::testing::patterned_bytes;
using app::testing::write_text;

constexpr std::uint64_t kChunk = kChunkSize;

class NodeMediaDownloadsTest : public app::testing::MediaServerTest {
 protected:
  void SetUp() override {
    view_ = std::make_shared<NodeMediaDownloads>(folder_.path(), state_.downloads, timers_);
    downloads_ = view_;
    MediaServerTest::SetUp();
    background_ = state_.downloads->lanes.background_seeks->take_receiver();
    express_ = state_.downloads->lanes.express_seeks->take_receiver();
  }

  /// A download of three chunks whose side record holds chunks 0 and 2; the ".part" holds them.
  void put_partial() {
    object_ = patterned_bytes(3 * kChunk, 3);
    std::string on_disk = object_;
    std::fill(on_disk.begin() + kChunk, on_disk.begin() + 2 * kChunk, '\0');
    write_text(core::part_file_path(folder_.path(), cid_), on_disk);
    write_side_record(PartialMeta{object_.size(), "video/mp4", kChunk, "a0", kChunk, std::nullopt, false});
  }
  void write_side_record(const PartialMeta& meta) {
    write_text(partmeta_path(folder_.path(), cid_), write_partial_meta(meta));
  }

  /// Asks for `first`-`last` on a raw connection and keeps it open; the client's socket.
  int ask_range(std::uint64_t first, std::uint64_t last) {
    const int client = connect_client();
    const std::string request = "GET /" + key_ + "/media/" + cid_ + " HTTP/1.1\r\nHost: 127.0.0.1\r\nRange: bytes=" +
                                std::to_string(first) + "-" + std::to_string(last) + "\r\n\r\n";
    EXPECT_EQ(::send(client, request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
    return client;
  }

  static std::vector<SeekTarget> drain(std::optional<p2p::Receiver<SeekTarget>>& queue) {
    std::vector<SeekTarget> got;
    while (auto target = queue->try_recv()) got.push_back(std::move(*target));
    return got;
  }

  std::shared_ptr<p2p::ManualTimerSource> timers_ = std::make_shared<p2p::ManualTimerSource>();
  std::pair<SwarmCommandSender, SwarmCommandReceiver> channel_ = p2p::channel<SwarmCommand>(64);
  AppState state_{channel_.first, timers_, downloads::make_download_parts};
  std::shared_ptr<NodeMediaDownloads> view_;
  std::optional<p2p::Receiver<SeekTarget>> background_, express_;
  const std::string cid_ = std::string(64, 'd');
  std::string object_;
};

TEST_F(NodeMediaDownloadsTest, APartialObjectKnownFromItsSideRecordIsServed) {
  put_partial();
  const auto answer = curl("-r 10-1009", base() + "/media/" + cid_);
  EXPECT_NE(answer.head.find("206 Partial Content"), std::string::npos) << answer.head;
  EXPECT_NE(answer.head.find("Content-Type: video/mp4\r\n"), std::string::npos) << answer.head;
  EXPECT_EQ(answer.body, object_.substr(10, 1000));
  EXPECT_TRUE(drain(background_).empty());
  EXPECT_TRUE(drain(express_).empty());
}

TEST_F(NodeMediaDownloadsTest, ARangeNotOnDiskIsASeekForTheLaneThatHoldsTheObject) {
  struct Case {
    const char* name;
    bool express_holds;
  };
  for (const Case c : {Case{"background lane", false}, Case{"express lane", true}}) {
    SCOPED_TRACE(c.name);
    put_partial();
    if (c.express_holds) state_.downloads->lanes.express_cids->insert(cid_);
    auto& sought = c.express_holds ? express_ : background_;
    auto& other = c.express_holds ? background_ : express_;
    const std::uint64_t first = kChunk + 5000;
    const int client = ask_range(first, first + 999);
    std::vector<SeekTarget> got;
    EXPECT_TRUE(app::testing::within_ten_seconds([&] {
      for (auto& target : drain(sought)) got.push_back(std::move(target));
      return !got.empty();
    }));
    ::close(client);
    EXPECT_EQ(got, (std::vector<SeekTarget>{{cid_, first}}));
    EXPECT_TRUE(drain(other).empty());
    state_.downloads->lanes.express_cids->erase(cid_);
    timers_->advance(2s);  // past the router's 1.5 s hold of the player's seek
  }
}

TEST_F(NodeMediaDownloadsTest, SegmentReportsReachTheSeekRouter) {
  state_.downloads->lanes.express_cids->insert(cid_);
  auto& router = *state_.downloads->lanes.seek_router;
  const auto now = timers_->now();
  view_->route_segment_range(cid_, 7, {4 * kChunk + 100, 5 * kChunk}, now);
  const auto window = router.segment_window(cid_, now);
  ASSERT_TRUE(window.has_value());
  EXPECT_EQ(window->first, (SegmentWindow{7, 4 * kChunk + 100, 5 * kChunk}));
  EXPECT_EQ(drain(express_), (std::vector<SeekTarget>{{cid_, 4 * kChunk + 100}}));

  view_->route_segment_wanted(cid_, 7, {4 * kChunk + 100, 4 * kChunk + 900}, now);
  EXPECT_EQ(router.segment_range(cid_, 7, now), (ByteRange{4 * kChunk + 100, 4 * kChunk + 900}));

  view_->route_segment_done(cid_, 6);
  EXPECT_TRUE(router.segment_window(cid_, now).has_value()) << "another segment's end keeps the window";
  view_->route_segment_done(cid_, 7);
  EXPECT_FALSE(router.segment_window(cid_, now).has_value());

  EXPECT_FALSE(view_->seek_router_has_recent_ranges(cid_));
  view_->seek_router_want_ranges(cid_, {{0, 4096}}, now);
  EXPECT_TRUE(view_->seek_router_has_recent_ranges(cid_));
  view_->seek_router_forget(cid_);
  EXPECT_FALSE(view_->seek_router_has_recent_ranges(cid_));
}

TEST_F(NodeMediaDownloadsTest, TheSideRecordGivesThePartialState) {
  EXPECT_FALSE(partial_download_state(folder_.path(), cid_).has_value()) << "neither writer nor side record";

  write_side_record(PartialMeta{0, "video/mp4", 0, "00", kChunk, std::nullopt, false});
  EXPECT_FALSE(partial_download_state(folder_.path(), cid_).has_value()) << "size 0";

  // The older form without a map: its bytes run from the start, in 2 MiB chunks.
  write_side_record(PartialMeta{5 * kChunk, "video/mp4", 3 * kChunk, std::nullopt, std::nullopt, std::nullopt, false});
  auto state = partial_download_state(folder_.path(), cid_);
  ASSERT_TRUE(state.has_value());
  EXPECT_EQ(state->part_path, core::part_file_path(folder_.path(), cid_));
  EXPECT_EQ(state->total_size, 5 * kChunk);
  EXPECT_EQ(state->chunk_size, kChunk);
  EXPECT_FALSE(state->chunk_map.has_value());
  EXPECT_EQ(state->bytes_received, 3 * kChunk);

  write_side_record(PartialMeta{3 * kChunk, "video/mp4", kChunk, "a0", kChunk, std::nullopt, false});
  state = partial_download_state(folder_.path(), cid_);
  ASSERT_TRUE(state.has_value());
  EXPECT_EQ(state->chunk_map, (std::vector<std::uint8_t>{1, 0, 1}));
  EXPECT_EQ(view_->partial_content_type(cid_), "video/mp4");
}

TEST_F(NodeMediaDownloadsTest, BufferedPiecesAreServedAndDiscardedAsStored) {
  auto& buffer = *state_.downloads->range_buffer;
  const auto bytes = patterned_bytes(2500, 9);
  const auto view = [&](std::size_t from, std::size_t size) {
    return ByteView(reinterpret_cast<const std::uint8_t*>(bytes.data()) + from, size);
  };
  buffer.range_buffer_insert(cid_, 5000, view(0, 1000));
  // Overlaps the first piece: only its last 1500 bytes are new, kept as a slice of this reply.
  buffer.range_buffer_insert(cid_, 5500, view(500, 2000));
  const auto pieces = view_->range_buffer_pieces(cid_, 5200, 6200);
  ASSERT_EQ(pieces.size(), 2u);
  std::string joined;
  for (const auto& piece : pieces) joined.append(piece.bytes->begin(), piece.bytes->end());
  EXPECT_EQ(pieces[0].offset, 5000u);
  EXPECT_EQ(pieces[1].offset, 6000u);
  EXPECT_EQ(joined, bytes);

  view_->discard_range_buffer(cid_, {pieces[1]});
  EXPECT_EQ(buffer.bytes_of(cid_), 1000u);
  view_->discard_range_buffer(cid_, {pieces[0]});
  EXPECT_EQ(buffer.bytes_of(cid_), 0u);
}

TEST_F(NodeMediaDownloadsTest, AWholeObjectIsBroughtByALaneWithoutAHeadStart) {
  auto& lanes = state_.downloads->lanes;
  EXPECT_FALSE(view_->whole_object_being_fetched(cid_));
  lanes.lane_cids->insert(cid_);
  EXPECT_TRUE(view_->whole_object_being_fetched(cid_));
  ASSERT_TRUE(state_.downloads->head_starts->head_start_request(cid_));
  EXPECT_FALSE(view_->whole_object_being_fetched(cid_)) << "only the video's start is fetched";
  lanes.lane_cids->erase(cid_);
  lanes.express_cids->insert(std::string(64, 'e'));
  EXPECT_TRUE(view_->whole_object_being_fetched(std::string(64, 'e')));
}

}  // namespace
}  // namespace corvetail::app::downloads

namespace corvetail::app::downloads {
namespace {

// One chunk of three held, the second on the wire for 1 s from a source measured at 1 MiB/s
// by one earlier reply: only the after-stall figure trusts that one reply.
TEST_F(NodeMediaDownloadsTest, TheCushionProbeReadsThePartialDownloadAndTheLedger) {
  const core::HlsLayout layout{{}, {}, {{0, kChunk}, {kChunk, 2 * kChunk}, {2 * kChunk, 3 * kChunk}}, {}};
  const std::vector<double> durations{2, 2, 2};
  EXPECT_EQ(verdict_text(view_->cushion_probe(cid_, layout, 0, durations, false)), "sin descarga en curso");

  write_side_record(PartialMeta{3 * kChunk, "video/mp4", kChunk, "80", kChunk, std::nullopt, false});
  auto& ledger = *state_.downloads->ledger;
  const auto peer = p2p::PeerId::random();
  auto send = [&](std::uint64_t chunk) {
    const ChunkRequestSpec spec{cid_, chunk, chunk * kChunk, kChunk, kLaneBackground, kUrgencyBackground, false, false};
    const auto opened = std::get<Opened>(ledger.ledger_open_request({peer}, spec, timers_->now()));
    ledger.ledger_mark_sent(opened.request_id, peer, cid_, spec.offset, spec.length, timers_->now());
    return opened.request_id;
  };
  const auto first = send(0);
  timers_->advance(2s);
  ASSERT_TRUE(ledger.ledger_on_reply(first, kChunk, timers_->now(), false));
  send(1);
  timers_->advance(1s);
  EXPECT_EQ(verdict_text(view_->cushion_probe(cid_, layout, 0, durations, false)), "fuente sin historia");
  // Chunk 1 has 1 MiB left and lands at 1 s, chunk 2 at 3 s: due at 2 s and 4 s.
  const auto verdict = view_->cushion_probe(cid_, layout, 0, durations, true);
  ASSERT_EQ(verdict.kind, CushionVerdict::Kind::Stall) << verdict_text(verdict);
  EXPECT_DOUBLE_EQ(verdict.stall_seconds, -1.0);
  EXPECT_DOUBLE_EQ(verdict.throughput, 1'048'576.0);
}

}  // namespace
}  // namespace corvetail::app::downloads
