// The media health report on the hand-driven clock, with stand-ins for the hash table, the
// store and the command queue.
#include "app/periodic_tasks/health_report.hpp"

#include <gtest/gtest.h>

#include "tests/app/task_driver.hpp"
#include "tests/p2p/core/log_capture.hpp"

namespace corvetail::app {
namespace {

using namespace std::chrono_literals;
using testing::TaskDriver;

class HealthReportTest : public ::testing::Test {
 protected:
  HealthReportParts parts() {
    HealthReportParts parts;
    parts.timers = timers;
    parts.connected_peers = [this] { return p2p::ready_future(connected); };
    parts.media_cids = [this] { return p2p::ready_future(cids); };
    parts.find_providers = [this](std::string cid) {
      // Keeps the moment with each lookup, so that the batch test can check when a batch began and
      // not just its size.
      asked.push_back({cid, timers->now()});
      const auto found = providers.find(cid);
      // A CID that no test filled in has no providers, which is a normal answer and not an error.
      return p2p::ready_future(found == providers.end() ? std::set<p2p::PeerId>{} : found->second);
    };
    parts.smart_pin = [this](std::vector<core::PinRequest> pins) {
      pinned.push_back(std::move(pins));
      return p2p::ready_future(SendOutcome::Sent);
    };
    parts.digest_peers = digest_peers;
    parts.health = health;
    parts.own_peer = own;
    parts.emit = events.emitter();
    // Wall time is fixed and apart from the driven clock, so the stored time can be compared
    // exactly however far the timers have moved.
    parts.now_seconds = [] { return std::int64_t{1'700'000'000}; };
    return parts;
  }

  std::shared_ptr<p2p::ManualTimerSource> timers = std::make_shared<p2p::ManualTimerSource>();
  std::vector<p2p::PeerId> connected;
  std::vector<std::string> cids;
  std::map<std::string, std::set<p2p::PeerId>> providers;
  std::vector<std::pair<std::string, p2p::Instant>> asked;
  std::vector<std::vector<core::PinRequest>> pinned;
  std::shared_ptr<SharedPeerSet> digest_peers = std::make_shared<SharedPeerSet>();
  std::shared_ptr<MediaHealthTable> health = std::make_shared<MediaHealthTable>();
  p2p::PeerId own = p2p::PeerId::random();
  testing::EmittedEvents events;
};

TEST_F(HealthReportTest, HoldersAreReachableProvidersAndDigestPeersAreListedNotCounted) {
  const auto friend_peer = p2p::PeerId::random();
  const auto digest_peer = p2p::PeerId::random();
  const auto away = p2p::PeerId::random();
  connected = {friend_peer, digest_peer};
  digest_peers->insert(digest_peer);
  std::set<p2p::PeerId> many;
  for (int i = 0; i < 5; ++i) {
    many.insert(p2p::PeerId::random());
  }
  connected.insert(connected.end(), many.begin(), many.end());
  cids = {"solo", "lejos", "mezcla", "sano"};
  // The four cases: "solo" counts 1 because our own peer is a holder without being in connected;
  // "lejos" counts 0 because its one provider is not connected; "mezcla" lists the friend and the
  // digest peer but counts the friend alone; "sano" counts 5.
  providers = {{"solo", {own}}, {"lejos", {away}}, {"mezcla", {friend_peer, digest_peer, away}}, {"sano", many}};

  p2p::testing::LogCapture log;
  TaskDriver task(timers, p2p::boxed(health_report_sweep(parts())));
  // Four CIDs fit in one batch, and the sweep ends after the 500 ms pause that follows it.
  task.advance(500ms);
  ASSERT_TRUE(task.done());

  EXPECT_EQ(health->get("solo"), (MediaHealth{{own.to_base58()}, 1, 1'700'000'000}));
  EXPECT_EQ(health->get("lejos"), (MediaHealth{{}, 0, 1'700'000'000}));
  const auto mixed = health->get("mezcla");
  ASSERT_TRUE(mixed);
  EXPECT_EQ(mixed->holders.size(), 2u);
  EXPECT_EQ(mixed->holder_count, 1u);
  EXPECT_EQ(health->get("sano")->holder_count, 5u);

  EXPECT_EQ(events.events, (std::vector<std::pair<std::string, std::string>>{{"health-updated", "null"}}));
  ASSERT_EQ(pinned.size(), 1u);
  // Fewest holders come first, and at 1 each "mezcla" precedes "solo" although cids has them the
  // other way round. "sano" with 5 holders is not at risk and stays out.
  EXPECT_EQ(pinned[0], (std::vector<core::PinRequest>{{"lejos", 0}, {"mezcla", 1}, {"solo", 1}}));
  EXPECT_EQ(log.lines_with("[HEALTH] Updated health for 4 CIDs (connected peers: 7)").size(), 1u);
  EXPECT_EQ(log.lines_with("[SMART-PIN] Found 3 at-risk CIDs, notifying nerves").size(), 1u);
}

TEST_F(HealthReportTest, BatchesOfTenWithAPauseAfterEach) {
  // 25 CIDs make batches of 10, 10 and 5, asked for at 0, 500 and 1'000 ms; with the last pause
  // the sweep ends at 1'500 ms.
  for (int i = 0; i < 25; ++i) cids.push_back("cid-" + std::to_string(i));
  const auto start = timers->now();
  TaskDriver task(timers, p2p::boxed(health_report_sweep(parts())));
  EXPECT_EQ(asked.size(), 10u);
  task.advance(499ms, 1ms);
  EXPECT_EQ(asked.size(), 10u);
  task.advance(1ms, 1ms);
  EXPECT_EQ(asked.size(), 20u);
  task.advance(500ms, 1ms);
  EXPECT_EQ(asked.size(), 25u);
  EXPECT_FALSE(task.done()) << "a pause follows the last batch too";
  task.advance(500ms, 1ms);
  EXPECT_TRUE(task.done());
  EXPECT_EQ(asked[10].second - start, p2p::Duration(500ms));
  EXPECT_EQ(asked[20].second - start, p2p::Duration(1000ms));
}

TEST_F(HealthReportTest, NoMediaMeansNoLineNoEventNoPinAndTheNextSweepFiveMinutesLater) {
  p2p::testing::LogCapture log;
  TaskDriver task(timers, p2p::boxed(health_report_task(parts())));
  // The endless task, unlike the single sweep above, waits 45 s before its first round, so nothing
  // may happen at 44 s.
  task.advance(44s, 1s);
  EXPECT_TRUE(asked.empty());
  task.advance(1s, 1s);
  EXPECT_TRUE(log.lines_with("[HEALTH]").empty());
  EXPECT_TRUE(events.events.empty());
  EXPECT_TRUE(pinned.empty());

  // Set after the first, empty round at 45 s. It is not looked up until 300 s after that round,
  // which shows that new media does not start a sweep by itself.
  cids = {"nuevo"};
  task.advance(299s, 1s);
  EXPECT_TRUE(asked.empty());
  task.advance(1s, 1s);
  EXPECT_EQ(asked.size(), 1u);
}

}  // namespace
}  // namespace corvetail::app
