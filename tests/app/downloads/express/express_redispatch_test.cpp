// Expired express requests: still-missing chunks of urgency 0 to 2 are asked once more while
// the old request stays on the wire; everything else is only logged.
#include "app/downloads/express/express_redispatch.hpp"

#include <gtest/gtest.h>

#include "tests/app/downloads/ledger/ledger_fixture.hpp"

namespace corvetail::app::downloads::ledger_test {
namespace {

TEST(ExpressRedispatchTest, OnlyStillMissingChunksOfTheLaneAreAskedAgain) {
  struct Case {
    const char* name;
    std::uint8_t urgency;
    std::uint8_t lane;
    bool active;
    std::uint8_t chunk_state;
    bool asked_again;
  };
  const std::vector<Case> cases{
      {"urgency 2, chunk missing", 2, kLaneExpress, true, 0, true},
      {"urgency 0, chunk missing", 0, kLaneExpress, true, 0, true},
      {"urgency 3 waits for planning", 3, kLaneExpress, true, 0, false},
      {"another lane's request", 2, kLaneBackground, true, 0, false},
      {"the download left the lane", 2, kLaneExpress, false, 0, false},
      {"the chunk arrived meanwhile", 2, kLaneExpress, true, 1, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LedgerFixture f;
    RangeBuffer buffer(f.clock);
    SegmentFetches fetches;
    const auto first = f.open_sent({f.a}, whole_chunk(1, c.urgency, c.lane));
    std::vector<DownloadJob> active(1);
    active[0].cid = c.active ? kCid : kOtherCid;
    active[0].sources = {f.a, f.b};
    active[0].chunk_bitmap = {1, c.chunk_state, 0};
    f.advance(60s);
    LogCapture log;
    const auto pass = redispatch_expired_express(active, f.ledger, buffer, fetches, f.now());
    ASSERT_EQ(pass.lines.size(), 1u);
    EXPECT_EQ(pass.lines[0].find("se pide también a") != std::string::npos, c.asked_again) << pass.lines[0];
    ASSERT_EQ(pass.opened.size(), c.asked_again ? 1u : 0u);
    EXPECT_EQ(log.lines().back(), "warning|" + pass.lines[0]);
    if (c.asked_again) {
      EXPECT_EQ(pass.opened[0].download, 0u);
      EXPECT_EQ(pass.opened[0].chunk, 1u);
      EXPECT_EQ(pass.opened[0].length, kChunk);
      EXPECT_NE(pass.opened[0].opened.request_id, first);
    }
    EXPECT_TRUE(f.ledger.ledger_request_length(first)) << "the expired request stays on the wire";
    EXPECT_TRUE(redispatch_expired_express(active, f.ledger, buffer, fetches, f.now()).lines.empty()) << "once per request";
  }
}

}  // namespace
}  // namespace corvetail::app::downloads::ledger_test
