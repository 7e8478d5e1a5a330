// The seek router on the hand-driven clock: where each seek goes and how long each fact counts.
#include <gtest/gtest.h>

#include "app/downloads/seeking/seek_router.hpp"
#include "p2p/core/manual_timer.hpp"

namespace corvetail::app::downloads {
namespace {

using namespace std::chrono_literals;

class SeekRouterTest : public ::testing::Test {
 protected:
  SeekRouterTest() {
    // The router gets the sending ends and the fixture keeps the receiving ones, so a test reads
    // what each lane would have been handed.
    auto [bg_tx, bg_rx] = p2p::unbounded_channel<SeekTarget>();
    auto [ex_tx, ex_rx] = p2p::unbounded_channel<SeekTarget>();
    background.emplace(std::move(bg_rx));
    express.emplace(std::move(ex_rx));
    router.emplace(express_set, bg_tx, ex_tx);
  }
  // Empties the queue without waiting, so a second call shows just what was routed since the
  // first.
  static std::vector<std::uint64_t> offsets(p2p::Receiver<SeekTarget>& queue) {
    std::vector<std::uint64_t> got;
    while (auto target = queue.try_recv()) got.push_back(target->offset);
    return got;
  }
  p2p::Instant at(p2p::Duration after) const { return start + after; }

  const std::string cid = std::string(64, 'c');
  // The router is handed the instant with each call, so a test moves time by its choice of
  // argument and advances no clock.
  p2p::Instant start = p2p::ManualTimerSource().now() + 1h;
  std::shared_ptr<ExpressSet> express_set = std::make_shared<ExpressSet>();
  // Optional so that a test can destroy one receiver and leave the router sending to a closed
  // channel.
  std::optional<p2p::Receiver<SeekTarget>> background, express;
  std::optional<SeekRouter> router;
};

TEST_F(SeekRouterTest, ThePlayersSeeksWinOverTheCommandsForOneAndAHalfSeconds) {
  router->route_seek(cid, 100, at(0s));
  // An answer means refused: it carries the player's target and its age. No answer means the
  // command's seek was sent, as at 1500 ms, where the window has just closed.
  auto answer = router->route_command_seek(cid, 900, at(1400ms));
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(answer->first, 100u);
  EXPECT_EQ(answer->second, 1400ms);
  EXPECT_FALSE(router->route_command_seek(cid, 900, at(1500ms)).has_value());
  EXPECT_EQ(offsets(*background), (std::vector<std::uint64_t>{100, 900}));
}

TEST_F(SeekRouterTest, SeeksGoToTheLaneThatHoldsTheObjectAndTheLastOneCountsThirtySeconds) {
  router->route_seek(cid, 1, at(0s));
  router->route_seek(cid, 2, at(0s));
  EXPECT_EQ(router->last_dispatched_seek(cid, at(29'900ms)), 2u);
  EXPECT_FALSE(router->last_dispatched_seek(cid, at(30s)).has_value());
  // The set is shared with the router and looked up as each seek is routed: 1 and 2, already
  // queued, stay in the background lane.
  express_set->insert(cid);
  router->route_seek(cid, 3, at(0s));
  express_set->erase(cid);
  router->route_seek(cid, 4, at(0s));
  EXPECT_EQ(offsets(*background), (std::vector<std::uint64_t>{1, 2, 4}));
  EXPECT_EQ(offsets(*express), (std::vector<std::uint64_t>{3}));
}

TEST_F(SeekRouterTest, RequeueingToExpressSendsOnlyTheLatestTarget) {
  EXPECT_FALSE(router->requeue_seek_to_express(cid, 7).has_value()) << "never seen: sent";
  router->route_seek(cid, 8, at(0s));
  EXPECT_FALSE(router->requeue_seek_to_express(cid, 8).has_value());
  // Offset 5 is out of date, since the last seek went to 8: the caller gets 8 back and nothing is
  // queued.
  EXPECT_EQ(router->requeue_seek_to_express(cid, 5), 8u);
  EXPECT_EQ(offsets(*express), (std::vector<std::uint64_t>{7, 8}));
}

TEST_F(SeekRouterTest, SegmentFactsKeepTheirWindows) {
  router->note_segment_range(cid, 3, 10, 20, at(0s));
  EXPECT_EQ(router->segment_range(cid, 3, at(4900ms)), (ByteRange{10, 20}));
  EXPECT_FALSE(router->segment_range(cid, 3, at(5s)).has_value());
  EXPECT_FALSE(router->segment_range(cid, 4, at(0s)).has_value());
  router->note_segment_window(cid, 2, 50, 60, at(0s));
  EXPECT_EQ(offsets(*background), (std::vector<std::uint64_t>{50})) << "a window routes a seek to its start";
  // Clearing names its segment, so a call for segment 1 leaves the window of segment 2 in place.
  EXPECT_FALSE(router->clear_segment_window(cid, 1));
  EXPECT_TRUE(router->segment_window(cid, at(1s)).has_value());
  EXPECT_TRUE(router->clear_segment_window(cid, 2));

  router->set_wanted_ranges(cid, {{1, 2}}, at(0s));
  // Read before the ranges are replaced and compared afterwards: the list handed out does not
  // follow later changes. Setting an empty list removes the entry.
  auto copy = router->seek_router_recent(cid, at(599s));
  router->set_wanted_ranges(cid, {{3, 4}}, at(0s));
  EXPECT_EQ(copy, (std::vector<ByteRange>{{1, 2}}));
  router->set_wanted_ranges(cid, {}, at(0s));
  EXPECT_FALSE(router->seek_router_recent(cid, at(0s)).has_value());
}

TEST_F(SeekRouterTest, EachMapKeepsOneHundredTwentyEightEntriesDroppingTheOldest) {
  for (int n = 0; n < 129; ++n) {
    std::string id = std::to_string(n);
    // Each entry is a millisecond younger than the one before, which makes number 0 the oldest.
    // Reading at 200 ms stays well inside the 5 s a range counts, so its absence comes from the
    // cap and not from expiry.
    router->note_segment_range(std::string(64 - id.size(), 'a') + id, 0, 0, 1, at(std::chrono::milliseconds(n)));
  }
  const std::string first = std::string(63, 'a') + "0";
  const std::string second = std::string(63, 'a') + "1";
  EXPECT_FALSE(router->segment_range(first, 0, at(200ms)).has_value());
  EXPECT_TRUE(router->segment_range(second, 0, at(200ms)).has_value());
}

TEST_F(SeekRouterTest, ASeekForAStoppedLaneOrANonContentIdIsLostQuietly) {
  router->route_seek("../not-a-cid", 5, at(0s));
  EXPECT_FALSE(router->last_dispatched_seek("../not-a-cid", at(0s)).has_value());
  // Without its receiver the lane is stopped: the send reaches nobody, yet the router still
  // remembers the seek as the last one.
  background.reset();
  router->route_seek(cid, 6, at(0s));
  EXPECT_EQ(router->last_dispatched_seek(cid, at(0s)), 6u);
}

}  // namespace
}  // namespace corvetail::app::downloads
