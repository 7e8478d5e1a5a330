// The per-node pacer of delivery-record and index writes, on the hand-driven clock.
#include "app/pchat/transport/node_pacer.hpp"

#include <gtest/gtest.h>

#include "p2p/core/manual_timer.hpp"

namespace corvetail::app::pchat {
namespace {

using namespace std::chrono_literals;

class NodePacerTest : public ::testing::Test {
 protected:
  std::shared_ptr<p2p::ManualTimerSource> clock = std::make_shared<p2p::ManualTimerSource>();
  NodePacer pacer{clock, 2'200ms, 10};

  // No wait becomes 0, so EXPECT_NEAR can take the optional directly; a write let through by
  // mistake still fails against waits of a second or more.
  static double ms(std::optional<p2p::Duration> wait) {
    return wait ? std::chrono::duration<double, std::milli>(*wait).count() : 0;
  }
};

TEST_F(NodePacerTest, TenGoAtOnceAndTheEleventhWaitsOnePeriod) {
  for (int i = 0; i < 10; ++i) EXPECT_EQ(pacer.acquire("http://n"), std::nullopt) << i;
  EXPECT_NEAR(ms(pacer.acquire("http://n")), 2'200, 1);
  clock->advance(1'100ms);
  // Half a period has passed, so half the wait is left. It is 1'100 and not 3'300 because an
  // acquire that is told to wait takes no token and books no place.
  EXPECT_NEAR(ms(pacer.acquire("http://n/")), 1'100, 1) << "the node's trailing '/' names the same node";
  clock->advance(1'100ms);
  EXPECT_EQ(pacer.acquire("http://n"), std::nullopt);
  EXPECT_EQ(pacer.acquire("http://other"), std::nullopt) << "each node has a bucket of its own";
}

TEST_F(NodePacerTest, AThrottledNodeIsHeldThenWaitsTwiceAsLongUntilSuccessesBringItBack) {
  for (int i = 0; i < 10; ++i) (void)pacer.acquire("n");
  pacer.note_throttled("n", 5s);
  EXPECT_NEAR(ms(pacer.acquire("n")), 5'000, 1);
  clock->advance(4'999ms);
  EXPECT_NEAR(ms(pacer.acquire("n")), 1, 0.1);
  clock->advance(1ms);
  EXPECT_EQ(pacer.acquire("n"), std::nullopt) << "the back-off over, it goes";

  // Slowdown goes from 2 to 4 here, so the period becomes 4 x 2'200 = 8'800 ms. From here on the
  // clock stands still, and no later change in the waits comes from refilling.
  pacer.note_throttled("n", 0s);  // one token left, no back-off
  EXPECT_EQ(pacer.acquire("n"), std::nullopt);
  EXPECT_NEAR(ms(pacer.acquire("n")), 8'800, 1) << "two 429s: four times the period";
  // The slowdown drops from 4 to 3.5, and 3.5 x 2'200 = 7'700 ms.
  for (int i = 0; i < 10; ++i) pacer.note_success("n");
  EXPECT_NEAR(ms(pacer.acquire("n")), 7'700, 1) << "ten successes take 0.5 off the slowdown";
  // The bucket was empty a moment ago and no time has passed, yet the next acquire succeeds: a 429
  // leaves the node one token to try again with once its back-off is over.
  for (int i = 0; i < 3; ++i) pacer.note_throttled("n", 0s);
  EXPECT_EQ(pacer.acquire("n"), std::nullopt);
  EXPECT_NEAR(ms(pacer.acquire("n")), 8'800, 1) << "the slowdown stops at 4";
  pacer.note_throttled("n", 200s);
  EXPECT_NEAR(ms(pacer.acquire("n")), 90'000, 1) << "no node holds the writes more than 90 s";
}

TEST_F(NodePacerTest, PastTwoHundredFiftySixNodesTheMapStartsOverAndOffMeansNoWait) {
  for (int i = 0; i < 10; ++i) (void)pacer.acquire("first");
  // "first" and these 255 make 256 nodes. Its bucket was emptied above and the clock never moves,
  // so a later immediate acquire can't be a refill and must come from a new, full bucket.
  for (int node = 1; node < 256; ++node) (void)pacer.acquire("node" + std::to_string(node));
  EXPECT_NEAR(ms(pacer.acquire("first")), 2'200, 1) << "256 nodes are held";
  (void)pacer.acquire("one more");
  EXPECT_EQ(pacer.acquire("first"), std::nullopt) << "the 257th cleared the map";

  // Without a period neither the burst of 10 nor a 429 holds anything back: 50 writes go at once,
  // and so does the one after a 30 s throttle.
  NodePacer off{clock, std::nullopt, 10};
  for (int i = 0; i < 50; ++i) EXPECT_EQ(off.acquire("n"), std::nullopt);
  off.note_throttled("n", 30s);
  EXPECT_EQ(off.acquire("n"), std::nullopt);
}

}  // namespace
}  // namespace corvetail::app::pchat
