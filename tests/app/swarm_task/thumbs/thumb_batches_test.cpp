// The node's own thumbnail batches over a fake swarm and a real store: how a page's thumbnails
// are split and spread, and where what a batch did not bring goes next.
#include "app/swarm_task/thumbs/thumb_batches.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "p2p/core/manual_timer.hpp"
#include "tests/app/swarm_task/fake_swarm_port.hpp"
#include "tests/app/swarm_task/swarm_task_fixture.hpp"
#include "tests/p2p/core/log_capture.hpp"

namespace corvetail::app::swarm_task {
namespace {

using testing::new_peer;

// Each id is its index as 64 lowercase hex digits padded with zeros, so separate ranges never
// share an id: ids(500, 120) covers indexes 120 to 619, and ids(3)[1] equals ids(1, 1)[0].
std::vector<std::string> ids(std::size_t count, std::size_t from = 0) {
  std::vector<std::string> cids;
  for (std::size_t i = from; i < from + count; ++i) cids.push_back(fmt::format("{:064x}", i));
  return cids;
}

TEST(ThumbChunks, AFirstChunkOf120ThenChunksOf500) {
  struct Case {
    std::size_t wanted;
    std::vector<std::size_t> chunks;
  };
  // The edges matter here: nothing wanted gives no chunk at all, 120 still fits the first chunk,
  // and 121 spills a chunk of one. 1121 is 120 + 500 + 500 with 1 left over.
  const Case cases[] = {{0, {}}, {1, {1}}, {120, {120}}, {121, {120, 1}}, {620, {120, 500}}, {1000, {120, 500, 380}},
                        {1121, {120, 500, 500, 1}}};
  for (const auto& c : cases) EXPECT_EQ(thumb_chunk_sizes(c.wanted), c.chunks) << c.wanted;
}

class ThumbBatchesTest : public ::testing::Test {
 protected:
  ThumbBatchesTest() {
    ThumbBatchParts parts;
    parts.store = store;
    parts.data_folder = folder.path();
    parts.events = events;
    parts.requests = requests;
    parts.fallback = fallback;
    parts.timers = timers;
    parts.now_seconds = [] { return std::int64_t{1'700'000'000}; };
    // Only records the call. No request goes to the nerves from here, so a test sees what would be
    // asked next without `sent` growing.
    parts.ask_next = [this](std::vector<p2p::PeerId> nerves, std::string group, std::vector<std::string> cids) {
      asked_next.push_back({std::move(nerves), std::move(group), std::move(cids)});
    };
    batches.emplace(std::move(parts),
                    [this](const p2p::PeerId& peer, core::ThumbsSyncRequest request) {
                      sent.push_back({peer, std::move(request)});
                      // The request number is the count of requests sent so far, so the first is
                      // 1. Tests pass these same numbers to `answer` and `fail`, counting across
                      // every page of the test.
                      return static_cast<std::uint64_t>(sent.size());
                    },
                    swarm);
  }

  void answer(std::uint64_t request, const p2p::PeerId& peer, core::ThumbsSyncResponse response) {
    using Event = core::ThumbsSyncEvent;
    Event event(Event::Message{peer, {p2p::request_response::RequestResponseMessage<core::ThumbsSyncRequest,
                                                                                      core::ThumbsSyncResponse>::Response{
                                         {request}, std::move(response)}}});
    batches->handle_event(event);
  }
  void fail(std::uint64_t request, const p2p::PeerId& peer) {
    using Event = core::ThumbsSyncEvent;
    Event event(Event::OutboundFailure{peer, {request}, {p2p::request_response::OutboundFailure::Kind::Timeout, {}}});
    batches->handle_event(event);
  }
  // Takes out what is queued now without waiting: a pending poll means the queue is empty for the
  // moment, and an empty result means it ended. Items are removed, so a second call returns only
  // what was queued since.
  std::vector<ThumbFallbackItem> drain_fallback() {
    std::vector<ThumbFallbackItem> items;
    p2p::CountingWaker waker;
    auto cx = waker.context();
    for (;;) {
      auto next = fallback->next();
      auto polled = next->poll(cx);
      if (polled.is_pending() || !*polled) return items;
      items.push_back(std::move(**polled));
    }
  }

  struct Next {
    std::vector<p2p::PeerId> nerves;
    std::string group;
    std::vector<std::string> cids;
  };
  corvetail::testing::TempFolder folder;
  core::SqliteStorePtr store = testing::open_test_store(folder, Bytes{1, 2, 3});
  std::shared_ptr<testing::RecordingEvents> events = std::make_shared<testing::RecordingEvents>();
  std::shared_ptr<ThumbRequestTable> requests = std::make_shared<ThumbRequestTable>();
  std::shared_ptr<ThumbFallbackQueue> fallback = std::make_shared<ThumbFallbackQueue>();
  std::shared_ptr<p2p::ManualTimerSource> timers = std::make_shared<p2p::ManualTimerSource>();
  testing::FakeSwarmPort swarm;
  std::vector<std::pair<p2p::PeerId, core::ThumbsSyncRequest>> sent;
  std::vector<Next> asked_next;
  // Built in the constructor's body, once the members it is given exist, and declared after
  // `swarm`, `sent` and `asked_next`, so it is destroyed before what its callbacks write to.
  std::optional<ThumbBatches> batches;
  p2p::PeerId sibling_a = new_peer(), sibling_b = new_peer(), nerve = new_peer();
};

TEST_F(ThumbBatchesTest, AThousandWantedGoRoundRobinInChunksOf120And500And380) {
  swarm.connected = {sibling_a, sibling_b, nerve};
  p2p::testing::LogCapture log;
  batches->send_page({"g", ids(1000), {sibling_a, sibling_b}, {nerve}});
  ASSERT_EQ(sent.size(), 3u);
  // Chunks 0, 1 and 2 go to a, b and a again. The nerve is connected too but gets nothing while
  // siblings can be asked.
  EXPECT_EQ(sent[0].first, sibling_a);
  EXPECT_EQ(sent[1].first, sibling_b);
  EXPECT_EQ(sent[2].first, sibling_a);
  EXPECT_EQ(sent[0].second.cids, ids(120));
  EXPECT_EQ(sent[1].second.cids, ids(500, 120));
  EXPECT_EQ(sent[2].second.cids, ids(380, 620));
  EXPECT_EQ(log.lines_with("split into").front(),
            "info [THUMB] Batch of 1000 thumbnails split into 3 chunk(s) across 2 peer(s) (hermano; detrás 1 nerve(s))");
  // A second page with the same thumbnails asks nothing again.
  batches->send_page({"g", ids(1000), {sibling_a}, {nerve}});
  // No answer came and the timers did not move, so the first page's requests still hold all 1000
  // ids.
  EXPECT_EQ(sent.size(), 3u);
  EXPECT_EQ(log.lines_with("skipped").size(), 1u);
}

TEST_F(ThumbBatchesTest, WhatASiblingLacksOrAllOfASilentSiblingsBatchGoesToTheNerves) {
  swarm.connected = {sibling_a, nerve};
  p2p::testing::LogCapture log;
  batches->send_page({"g", ids(3), {sibling_a}, {nerve}});
  ASSERT_EQ(sent.size(), 1u);
  // Of three asked, the first comes with bytes, the second with an empty thumbnail and the third
  // not at all. The last two both count as lacking, and go on in the order they were asked.
  answer(1, sibling_a, {{ids(3)[0], Bytes{1}}, {ids(3)[1], {}}});
  ASSERT_EQ(asked_next.size(), 1u);
  EXPECT_EQ(asked_next[0].nerves, std::vector<p2p::PeerId>{nerve});
  EXPECT_EQ(asked_next[0].cids, (std::vector<std::string>{ids(3)[1], ids(3)[2]}));
  EXPECT_EQ(log.lines_with("[THUMB] hermano").size(), 1u);
  EXPECT_TRUE(drain_fallback().empty()) << "a sibling's misses are not the network's";

  batches->send_page({"g", ids(2, 10), {sibling_a}, {nerve}});
  fail(2, sibling_a);
  ASSERT_EQ(asked_next.size(), 2u);
  EXPECT_EQ(asked_next[1].cids, ids(2, 10));
  EXPECT_EQ(log.lines_with("no contesta").size(), 1u);
  // Released at once: the Nerve nodes' batch may claim them.
  EXPECT_EQ(requests->claim(ids(2, 10), timers->now()), ids(2, 10));
}

TEST_F(ThumbBatchesTest, AnotherPeersMissesAreNotedAndQueuedUnlessTheirObjectIsOnDisk) {
  swarm.connected = {nerve};
  const auto cids = ids(3);
  std::filesystem::create_directories(folder.path() / "media");
  // The third id's object lies in the media folder under its own name, which is what keeps its
  // miss out of the fallback queue below.
  std::ofstream(folder.path() / "media" / cids[2]) << "on disk";
  batches->send_page({"g", cids, {sibling_a}, {nerve}});  // the sibling is not connected
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].first, nerve);
  // The same thumbnail comes twice and the other two are left out. The repeat must not stand in
  // for a missing one: the second id is still queued, while the third is held back by its file.
  answer(1, nerve, {{cids[0], Bytes{9, 9}}, {cids[0], Bytes{9, 9}}});
  const auto queued = drain_fallback();
  ASSERT_EQ(queued.size(), 1u);
  EXPECT_EQ(queued[0].cid, cids[1]);
  EXPECT_EQ(queued[0].peer, nerve);
  EXPECT_TRUE(asked_next.empty());
  EXPECT_TRUE(events->payloads("thumbs-batch").empty()) << "no message carries the thumbnail";

  batches->send_page({"g", ids(2, 20), {}, {nerve}});
  // With no answer to compare against, both ids count as missed. Neither has a file on disk, so
  // both are queued.
  fail(2, nerve);
  EXPECT_EQ(drain_fallback().size(), 2u) << "a failed batch queues every asked thumbnail";
}

TEST_F(ThumbBatchesTest, OneListedCandidateGoneSendsTheBatchStraightToTheFallback) {
  p2p::testing::LogCapture log;
  // Nobody is connected in this test. With a single candidate listed, its two thumbnails are
  // queued for the fallback although no request was sent.
  batches->send_page({"g", ids(2), {}, {nerve}});
  EXPECT_TRUE(sent.empty());
  EXPECT_EQ(drain_fallback().size(), 2u);
  EXPECT_EQ(log.lines_with("gone before batch").size(), 1u);
  // Two candidates listed and neither connected takes the other way out. Ids 5 and 6 are apart
  // from the first page's 0 and 1, so the claim below depends on this page alone.
  batches->send_page({"g", ids(2, 5), {}, {nerve, new_peer()}});
  EXPECT_EQ(log.lines_with("No connected candidates for batch of 2").size(), 1u);
  EXPECT_EQ(requests->claim(ids(2, 5), timers->now()).size(), 2u) << "released for a later batch";
}

}  // namespace
}  // namespace corvetail::app::swarm_task
