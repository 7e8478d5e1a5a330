// Which peers the layer-1 fetch leaves to the node's own download of the whole video (its "app
// sources"): only those the chunk ledger has asked for the bytes the player needs now. A peer
// the download merely fetches other bytes from is asked for the piece like any other; before,
// every holder of a video being downloaded counted, so a segment after a seek waited for bytes
// nobody was bringing and playback never resumed.
#include <gtest/gtest.h>

#include "app/media_fetch/node_derived_host.hpp"
#include "tests/app/downloads/ledger/ledger_fixture.hpp"

namespace corvetail::app {
namespace {

using downloads::ledger_test::kChunk;
using downloads::ledger_test::kCid;
using downloads::ledger_test::whole_chunk;

class AppSourcesTest : public ::testing::Test {
 protected:
  AppSourcesTest() {
    auto [background, background_rx] = p2p::unbounded_channel<downloads::SeekTarget>();
    auto [express, express_rx] = p2p::unbounded_channel<downloads::SeekTarget>();
    router = std::make_shared<downloads::SeekRouter>(std::make_shared<downloads::ExpressSet>(), background, express);
    host.emplace(NodeDerivedHostParts{nullptr, nullptr, p2p::PeerId::random(), nullptr, nullptr, nullptr, nullptr, ledger,
                                      head_starts, router, clock, nullptr});
  }

  /// The download asks `peer` for the whole chunk `index` of the video.
  void download_asks(const p2p::PeerId& peer, std::uint64_t index) {
    const auto spec = whole_chunk(index, downloads::kUrgencyNow, downloads::kLaneExpress);
    auto outcome = ledger->ledger_open_request({peer}, spec, clock->now());
    auto* opened = std::get_if<downloads::Opened>(&outcome);
    ASSERT_NE(opened, nullptr) << "the request was refused";
    ledger->ledger_mark_sent(opened->request_id, peer, spec.cid, spec.offset, spec.length, clock->now());
  }

  std::set<p2p::PeerId> sources(PieceKind kind, std::uint64_t number = 15) {
    return host->app_sources(kCid, kind, number);
  }

  std::shared_ptr<p2p::ManualTimerSource> clock = std::make_shared<p2p::ManualTimerSource>();
  std::shared_ptr<downloads::ChunkLedger> ledger = std::make_shared<downloads::ChunkLedger>(clock->now());
  std::shared_ptr<downloads::HeadStartRegistry> head_starts = std::make_shared<downloads::HeadStartRegistry>(clock);
  std::shared_ptr<downloads::SeekRouter> router;
  std::optional<NodeDerivedHost> host;
  p2p::PeerId author = p2p::PeerId::random();
  p2p::PeerId other = p2p::PeerId::random();
};

TEST_F(AppSourcesTest, AHolderFetchingOtherBytesOfTheVideoIsAskedForThePieceItself) {
  download_asks(author, 3);  // the download goes on at the start; the player sought the middle
  EXPECT_TRUE(sources(PieceKind::NumberedSegment).empty());
  EXPECT_TRUE(sources(PieceKind::Segment).empty());
}

TEST_F(AppSourcesTest, PeersAskedForWhatThePlayerNeedsAreLeftToTheDownload) {
  download_asks(author, 3);
  download_asks(other, 7);
  router->set_wanted_ranges(kCid, {{7 * kChunk + 10, 7 * kChunk + 900'000}}, clock->now());
  EXPECT_EQ(sources(PieceKind::Segment), (std::set<p2p::PeerId>{other}));
  EXPECT_EQ(sources(PieceKind::NumberedSegment), (std::set<p2p::PeerId>{other}));  // its range is not known
  router->note_segment_range(kCid, 15, 7 * kChunk + 10, 7 * kChunk + 900'000, clock->now());
  EXPECT_EQ(sources(PieceKind::NumberedSegment), (std::set<p2p::PeerId>{author, other}));
  EXPECT_TRUE(sources(PieceKind::Init).empty());  // the init piece is no range of the file
}

}  // namespace
}  // namespace corvetail::app
