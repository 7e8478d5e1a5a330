// Delivering chunk replies and failures from the network task to the ledger and the requester.
#include <gtest/gtest.h>

#include "app/downloads/ledger/chunk_reply_delivery.hpp"
#include "p2p/core/counting_waker.hpp"
#include "tests/app/downloads/ledger/ledger_fixture.hpp"

namespace corvetail::app::downloads::ledger_test {
namespace {

/// What the requester got; none while nothing was sent.
std::optional<Result<Bytes>> received(p2p::OneshotReceiver<Result<Bytes>>& answer) {
  // One poll is enough, because the delivery calls run to their end before this is called. The
  // waker is only needed to build a context; nobody counts its wakes here.
  p2p::CountingWaker waker;
  auto cx = waker.context();
  auto polled = answer.poll(cx);
  if (polled.is_pending()) return std::nullopt;
  // Takes the result out of the poll. The caller then has two layers to check: whether anything
  // was sent, and whether it was bytes or an error.
  return polled.take();
}

TEST(ChunkReplyDelivery, DataGoesToTheWaitingRequesterAndLeavesANoteForTheLane) {
  LedgerFixture f;
  const auto id = f.open_sent({f.a}, whole_chunk(1));
  auto [reply, answer] = p2p::oneshot<Result<Bytes>>();
  f.advance(1s);
  deliver_chunk_reply(f.ledger, id, reply, Bytes(kChunk, 7), f.now());
  auto got = received(answer);
  ASSERT_TRUE(got && *got);
  EXPECT_EQ((*got)->size(), kChunk);
  // The request itself has ended, so what still shows chunk 1 as in flight on the next line is the
  // note its reply left.
  EXPECT_EQ(f.ledger.ledger_requests_for_cid(kCid), 0u);
  EXPECT_TRUE(f.ledger.ledger_chunks_in_flight(kCid, f.now()).contains(1));
  // Chunk 1 starts at offset `kChunk`, hence the two equal arguments, offset and length. The false
  // result says the reply was not late. The call also uses up the note, which is why the chunk is
  // no longer in flight right after it, with no time passed.
  EXPECT_FALSE(f.ledger.ledger_take_request(kCid, kChunk, kChunk));  // in time
  EXPECT_TRUE(f.ledger.ledger_chunks_in_flight(kCid, f.now()).empty());
}

TEST(ChunkReplyDelivery, RequesterGoneIsAccountedButNotNoted) {
  LedgerFixture f;
  const auto id = f.open_sent({f.a}, whole_chunk(1));
  auto [reply, answer] = p2p::oneshot<Result<Bytes>>();
  { auto gone = std::move(answer); }
  // The receiver was moved into a block and destroyed there, so the bytes have nobody to go to.
  // The request still ends and the reply time is kept, but no note is left: a note would show the
  // chunk as arriving although its bytes are lost.
  deliver_chunk_reply(f.ledger, id, reply, Bytes(kChunk, 7), f.now());
  EXPECT_EQ(f.ledger.ledger_requests_for_cid(kCid), 0u);
  EXPECT_TRUE(f.ledger.ledger_chunks_in_flight(kCid, f.now()).empty());
  EXPECT_TRUE(f.ledger.ledger_last_reply_at(kCid));
}

TEST(ChunkReplyDelivery, ANewerRequestForTheSameRangeStays) {
  LedgerFixture f;
  const auto old_id = f.open_sent({f.a}, whole_chunk(2));
  // Two open requests for the same chunk, differing in id and source. The reply must end its
  // request by id; ending it by range would remove this one too.
  const auto new_id = f.open_sent({f.b}, whole_chunk(2));
  auto [reply, answer] = p2p::oneshot<Result<Bytes>>();
  deliver_chunk_reply(f.ledger, old_id, reply, Bytes(kChunk, 1), f.now());
  EXPECT_EQ(f.ledger.ledger_sources_for_chunk(kCid, 2), (std::vector<p2p::PeerId>{f.b}));
  EXPECT_EQ(f.ledger.ledger_request_length(new_id), std::optional<std::uint64_t>(kChunk));
}

TEST(ChunkReplyDelivery, RangePieceLogsItsSpanAndTime) {
  LedgerFixture f;
  // The second 64 KiB after the first 128 KiB of chunk 0: offset 131,072 plus length 65,536 ends
  // at 196,608, the open end of the logged span. Unlike `whole_chunk`, it sets the first of the
  // two flags.
  const ChunkRequestSpec piece{kCid, 0, 131'072, 65'536, kLaneExpress, 1, true, false};
  const auto id = f.open_sent({f.a}, piece);
  auto [reply, answer] = p2p::oneshot<Result<Bytes>>();
  f.advance(250ms);
  // Created after the request was opened and sent, so only the lines of the delivery are compared.
  LogCapture log;
  deliver_chunk_reply(f.ledger, id, reply, Bytes(65'536, 3), f.now());
  const auto text = f.a.to_base58();
  // The line shortens both names: the first 16 characters of the content id and the last 8 of the
  // peer id. The 250 ms are the time from sending to reply.
  EXPECT_EQ(log.lines(), (std::vector<std::string>{"info|[RANGO] aaaaaaaaaaaaaaaa pieza [131072, 196608) de " +
                                                   text.substr(text.size() - 8) + " en 250 ms"}));
}

TEST(ChunkReplyDelivery, LongerThanAskedIsAFailureOfTheSource) {
  LedgerFixture f;
  const ChunkRequestSpec piece{kCid, 0, 0, 1000, kLaneExpress, 1, true, false};
  const auto id = f.open_sent({f.a}, piece);
  auto [reply, answer] = p2p::oneshot<Result<Bytes>>();
  // One byte over the 1000 asked for is enough to refuse the whole reply.
  deliver_chunk_reply(f.ledger, id, reply, Bytes(1001, 3), f.now());
  auto got = received(answer);
  // The outer check says that something was sent, the inner one that it was an error and not
  // bytes.
  ASSERT_TRUE(got && !*got);
  EXPECT_EQ(got->error().message, "chunk reply longer than asked (1001 > 1000 bytes)");
  // An overlong reply counts like a failed request: it ends the request and makes the source
  // unhealthy at once.
  EXPECT_FALSE(f.ledger.ledger_source_healthy(f.a, f.now()));
  EXPECT_EQ(f.ledger.ledger_requests_for_cid(kCid), 0u);
}

TEST(ChunkReplyDelivery, FailuresReachTheLedgerAndTheRequester) {
  // The empty optional stands for a failure without a text; the requester then gets "chunk request
  // failed". With a text, he gets it unchanged.
  for (const auto& text : {std::optional<std::string>("not found"), std::optional<std::string>()}) {
    LedgerFixture f;
    const auto id = f.open_sent({f.a}, whole_chunk(0));
    auto [reply, answer] = p2p::oneshot<Result<Bytes>>();
    deliver_chunk_failure(f.ledger, id, reply, text, f.now());
    auto got = received(answer);
    ASSERT_TRUE(got && !*got);
    EXPECT_EQ(got->error().message, text.value_or("chunk request failed"));
    EXPECT_FALSE(f.ledger.ledger_source_healthy(f.a, f.now()));
  }
}

}  // namespace
}  // namespace corvetail::app::downloads::ledger_test
