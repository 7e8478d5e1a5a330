// The node's range buffer and chunk ledger are wired together: dropping an object's pieces
// closes the object in the same ledger the lanes use.
#include <gtest/gtest.h>

#include "app/downloads/download_parts.hpp"
#include "tests/app/downloads/transfer/transfer_fixture.hpp"

namespace corvetail::app::downloads {
namespace {

class NodeRangeBufferTest : public testing::TransferFixture {};

TEST_F(NodeRangeBufferTest, DroppingAnObjectClosesItInTheNodesLedger) {
  const std::string cid(64, 'e');
  auto& ledger = *state.downloads->ledger;
  const auto late = [&] {
    return LateChunk{cid, Bytes(10, 1), timers->now(), std::nullopt, 0, 10, p2p::PeerId::random(), kLaneExpress};
  };
  (void)ledger.ledger_park_late_chunk(late(), timers->now());
  state.downloads->range_buffer->range_buffer_drop_cid(cid, BufferDropReason::Cancelled);
  EXPECT_EQ(ledger.ledger_park_late_chunk(late(), timers->now()).size(), 1u) << "a closed object keeps none";
  EXPECT_TRUE(ledger.ledger_take_late_chunks(cid, timers->now()).empty()) << "closing dropped the first one";
}

}  // namespace
}  // namespace corvetail::app::downloads
