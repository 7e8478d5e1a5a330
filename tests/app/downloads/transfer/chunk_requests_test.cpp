// A chunk request through the network task: its 75 s limit, the network task's end, and the
// background request whose answer goes to the express lane once that lane holds the object.
#include "app/downloads/transfer/chunk_requests.hpp"

#include <gtest/gtest.h>

#include "tests/app/downloads/transfer/transfer_fixture.hpp"

namespace corvetail::app::downloads {
namespace {

using namespace std::chrono_literals;

// Chunk requests are driven against the fixture's scripted peers and clock: a test builds the
// fields, wraps the request in a Driven, runs or advances it and reads the outcome. Unanswered
// asks pile up in ranges_asked, and peers listed in objects get their answer from the bytes given
// there. The forwarding tests also fill express_cids, which decides whether an answer returns to
// the caller or goes out through express_replies.
const std::string kRequestsCid = std::string(64, 'c');

class ChunkRequestTest : public testing::TransferFixture {
 protected:
  ChunkRequestFields fields(std::uint64_t chunk = 3) {
    return ChunkRequestFields{kRequestsCid, state, peer, chunk * kChunkSize, 65'536, 17, chunk};
  }
  p2p::PeerId peer = p2p::PeerId::random();
};

TEST_F(ChunkRequestTest, APeerThatNeverAnswersGivesNoOutcomeAfter75Seconds) {
  testing::Driven<BackgroundChunkResult> request(background_chunk_request(fields()));
  run(request);
  advance(74s, 1s, request);
  EXPECT_FALSE(request.output);
  // After 74 s there is still a single ask, so silence does not make the request ask the peer
  // again.
  ASSERT_EQ(ranges_asked.size(), 1u);
  EXPECT_EQ(ranges_asked[0].ledger_value, 17u);
  EXPECT_EQ(ranges_asked[0].offset, 3 * kChunkSize);
  advance(1s, 1s, request);
  ASSERT_TRUE(request.output);
  EXPECT_TRUE(std::holds_alternative<chunk_outcome::NoOutcome>(request.output->outcome));
  EXPECT_EQ(request.output->chunk_index, 3u);
  EXPECT_EQ(request.output->source, peer);
}

TEST_F(ChunkRequestTest, AnswersAndTheNetworkTasksEndBecomeOutcomes) {
  // Four chunks make the 65,536 bytes asked at the start of chunk 3 lie wholly inside the object,
  // so the answer comes back at full length.
  const Bytes object(4 * kChunkSize, 9);
  objects[peer] = &object;
  testing::Driven<ExpressChunkResult> answered(express_chunk_request(fields()));
  run(answered);
  ASSERT_TRUE(answered.output);
  EXPECT_EQ(answered.output->cid, kRequestsCid);
  EXPECT_EQ(answered.output->length, 65'536u);
  EXPECT_EQ(std::get<chunk_outcome::Data>(answered.output->outcome).bytes.size(), 65'536u);

  objects.clear();
  testing::Driven<ExpressChunkResult> dropped(express_chunk_request(fields()));
  run(dropped);
  ranges_asked.clear();  // the network task goes with the request unanswered
  run(dropped);
  ASSERT_TRUE(dropped.output);
  EXPECT_EQ(std::get<chunk_outcome::Failed>(dropped.output->outcome).text, "Network task dropped");
}

TEST_F(ChunkRequestTest, AnAnswerForAnObjectTheExpressLaneTookOverGoesToIt) {
  const Bytes object(4 * kChunkSize, 9);
  objects[peer] = &object;
  auto replies = *state.downloads->lanes.express_replies->take_receiver();
  auto& express = *state.downloads->lanes.express_cids;
  // The lane holds another object here, so a lane that is merely not empty must not draw the
  // answer away.
  express.insert(std::string(64, 'b'));
  testing::Driven<ForwardedChunkResult> kept(p2p::boxed(forwarding_chunk_request(fields(1))));
  run(kept);
  ASSERT_TRUE(kept.output);
  EXPECT_TRUE(std::holds_alternative<ChunkOutcome>(*kept.output));

  express.insert(kRequestsCid);
  testing::Driven<std::optional<ForwardedChunkResult>> handed(
      spawn_forwarding_chunk_request(fields(2), [this](p2p::BoxFuture<void> task) { spawned.push_back(std::move(task)); }));
  run(handed);
  // The outer optional says the request ended, the inner one that the spawned task delivered a
  // result; both must hold before the double dereference below.
  ASSERT_TRUE(handed.output && *handed.output);
  EXPECT_TRUE(std::holds_alternative<HandedOver>(**handed.output));
  auto reply = replies.try_recv();
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->cid, kRequestsCid);
  EXPECT_EQ(reply->chunk_index, 2u);
  EXPECT_EQ(reply->source, peer);
}

}  // namespace
}  // namespace corvetail::app::downloads
