// Expired express requests: still-missing chunks of urgency 0 to 2 are asked once more while
// the old request stays on the wire; everything else is only logged.
#include "app/downloads/express/express_redispatch.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "app/downloads/ledger/chunk_reply_delivery.hpp"
#include "tests/app/downloads/ledger/ledger_fixture.hpp"

namespace corvetail::app::downloads::ledger_test {
namespace {

// Each row gets a new ledger, buffer and clock, opens one request for chunk 1, lets it expire and
// runs a single pass, so no row can see another's expiry.
TEST(ExpressRedispatchTest, OnlyStillMissingChunksOfTheLaneAreAskedAgain) {
  struct Case {
    const char* name;
    std::uint8_t urgency;
    std::uint8_t lane;
    bool active;
    std::uint8_t chunk_state;
    bool asked_again;
  };
  // Every row after the first changes one input of the first, so a row expecting false pins its
  // refusal on that input alone.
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
    // A download that left the lane is modelled by a list holding a different cid, so the pass
    // still has a job to look at but none that matches the expired request.
    active[0].cid = c.active ? kCid : kOtherCid;
    active[0].sources = {f.a, f.b};
    // Chunk 2 is missing too but has no request. A pass opening two requests would mean it plans
    // missing chunks instead of following expired ones.
    active[0].chunk_bitmap = {1, c.chunk_state, 0};
    f.advance(60s);
    LogCapture log;
    const auto pass = redispatch_expired_express(active, f.ledger, buffer, fetches, f.now());
    // The expiry gives a line even when nothing is asked again. ASSERT also leaves the test before
    // lines[0] is read from an empty list.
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
    // The clock has not moved since the first pass, so an empty result shows that the pass used up
    // the expiry, not that the request stopped being late.
    EXPECT_TRUE(redispatch_expired_express(active, f.ledger, buffer, fetches, f.now()).lines.empty()) << "once per request";
  }
}

TEST(ExpressRedispatchTest, AnExpiredPieceIsAskedAgainUnlessBufferedAndCountsAgainstItsWindow) {
  struct Case {
    const char* name;
    std::uint64_t offset;  // a 512 KiB piece of chunk 1
    bool buffered;
    bool asked_again;
    std::uint64_t window_requests;
  };
  // The window set below covers two pieces from kChunk, so offset kChunk lies inside it, while
  // kChunk + 3 * kPiece starts one piece past its end.
  constexpr std::uint64_t kPiece = 524'288;
  const std::vector<Case> cases{
      {"inside the window", kChunk, false, true, 2},
      {"outside the window", kChunk + 3 * kPiece, false, true, 1},
      {"its bytes were buffered meanwhile", kChunk, true, false, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LedgerFixture f;
    RangeBuffer buffer(f.clock);
    (void)f.open_sent({f.a}, ChunkRequestSpec{kCid, 1, c.offset, kPiece, kLaneExpress, 1, true, false});
    std::vector<DownloadJob> active(1);
    active[0].cid = kCid;
    active[0].total_size = 3 * kChunk;
    active[0].sources = {f.a, f.b};
    active[0].chunk_bitmap = {1, 0, 0};
    // The bitmap still marks chunk 1 as missing, so only the buffered bytes can stop the retry in
    // this row.
    if (c.buffered) {
      ASSERT_EQ(buffer.range_buffer_insert(kCid, c.offset, Bytes(kPiece, 1)), kPiece);
    }
    // The window starts with one request sent. A retry inside it raises that to 2; a retry
    // outside, or none, leaves it at 1.
    SegmentFetches fetches{{kCid, SegmentFetch{4, kChunk, kChunk + 2 * kPiece, 1, kPiece, f.now(), false, false, false}}};
    f.advance(60s);
    LogCapture log;
    const auto pass = redispatch_expired_express(active, f.ledger, buffer, fetches, f.now());
    ASSERT_EQ(pass.opened.size(), c.asked_again ? 1u : 0u);
    if (c.asked_again) {
      // Offsets count from the start of the download, not of the chunk: the first piece of chunk 1
      // is at kChunk, not 0.
      EXPECT_EQ(pass.opened[0].offset, c.offset);
      EXPECT_EQ(pass.opened[0].length, kPiece);
    }
    EXPECT_EQ(fetches[kCid].requests_sent, c.window_requests);
    const auto lines = log.lines();
    // The log line is tied to the window's count, not to the retry: 2 - 1 = 1 line inside the
    // window, and 1 - 1 = 0 outside it, although that piece is asked again too.
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const auto& line) { return line.find("(otra fuente: caducó)") != std::string::npos; }),
              static_cast<std::ptrdiff_t>(c.window_requests - 1));
  }
}

// Three paths can be the first to notice an expiry. Whichever it is, the redispatch and the report
// must each still get it exactly once.
TEST(ExpressRedispatchTest, AnExpiryReachesTheRedispatchAndTheReportWhicheverSweepsFirst) {
  enum class First { ChunkReply, Report, Redispatch };
  struct Case {
    const char* name;
    First first;
  };
  const std::vector<Case> cases{{"a chunk reply in the tick of the expiry", First::ChunkReply},
                                {"the periodic report", First::Report},
                                {"the express pass", First::Redispatch}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LedgerFixture f;
    RangeBuffer buffer(f.clock);
    SegmentFetches fetches;
    std::vector<DownloadJob> active(1);
    active[0].cid = kCid;
    active[0].sources = {f.a, f.b};
    active[0].chunk_bitmap = {1, 0, 0};
    const auto expiring = f.open_sent({f.a}, whole_chunk(1, 2, kLaneExpress));
    f.advance(10s);
    const auto answered = f.open_sent({f.c}, whole_chunk(2, 2, kLaneExpress));
    // At 19 s the first request is 19 s old and the second 9 s, so just one expiry exists for the
    // three paths to find.
    f.advance(9s);  // the first request's due time has passed; the second is in time

    std::vector<std::string> still_on_wire;
    std::vector<Redispatched> opened;
    // Both lambdas append to lists that outlive the calls, so a repeat in any later call shows up
    // in the final sizes.
    const auto report = [&] {
      for (auto& line : f.ledger.ledger_source_report(f.now()).still_on_wire) still_on_wire.push_back(line);
    };
    const auto redispatch = [&] {
      for (auto& again : redispatch_expired_express(active, f.ledger, buffer, fetches, f.now()).opened) {
        opened.push_back(again);
      }
    };
    switch (c.first) {
      case First::ChunkReply: {
        auto [reply, answer] = p2p::oneshot<Result<Bytes>>();
        // The reply answers the chunk 2 request, so the expired one for chunk 1 is touched only by
        // whatever sweep the delivery makes.
        deliver_chunk_reply(f.ledger, answered, reply, Bytes(kChunk, 2), f.now());
        break;
      }
      case First::Report:
        report();
        break;
      case First::Redispatch:
        redispatch();
        break;
    }
    // Both consumers run twice at the same time: the first round catches an expiry lost to the
    // earlier sweep, the second one handed out again. Advancing the clock here could let the new
    // request expire and spoil the counts.
    redispatch();
    report();
    redispatch();
    report();

    ASSERT_EQ(opened.size(), 1u) << "asked again once";
    EXPECT_EQ(opened[0].chunk, 1u);
    // The job lists a and b, and a still has the expired request, which leaves b.
    EXPECT_EQ(opened[0].opened.source, f.b);
    EXPECT_TRUE(f.ledger.ledger_request_length(expiring)) << "the expired request stays on the wire";
    ASSERT_EQ(still_on_wire.size(), 1u) << "reported once";
    EXPECT_NE(still_on_wire[0].find("Chunk 1 TIMEOUT"), std::string::npos) << still_on_wire[0];
  }
}

}  // namespace
}  // namespace corvetail::app::downloads::ledger_test
