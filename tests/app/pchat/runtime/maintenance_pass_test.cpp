// The clean-up pass over a real store, and its "limpieza" loop on the hand-driven clock.
#include "app/pchat/runtime/maintenance_pass.hpp"

#include <gtest/gtest.h>

#include "app/pchat/runtime/pchat_loops.hpp"
#include "core/store/excess_ids.hpp"
#include "core/store/known_absent.hpp"
#include "core/store/pchat_direct_chats.hpp"
#include "core/store/pchat_outbox.hpp"
#include "core/store/pchat_requests.hpp"
#include "core/store/settings.hpp"
#include "p2p/core/counting_waker.hpp"
#include "p2p/identity/peer_id.hpp"
#include "tests/app/pchat/pchat_test_env.hpp"
#include "tests/app/task_driver.hpp"

namespace corvetail::app::pchat {
namespace {

using namespace std::chrono_literals;
using app::testing::TaskDriver;

// Seeds rows on both sides of each limit, runs the clean-up and checks what the store still holds.
// The environment's clock is set to kCleanNow, so ages are exact to the second. The first test
// polls the pass directly and compares its report; the second reaches it through the loop's timers
// and takes a vanished outbox row as the sign that a pass ran.
constexpr std::int64_t kCleanNow = 1'700'000'000;

class MaintenancePassTest : public ::testing::Test, protected testing::ServiceFixture {
 protected:
  MaintenancePassTest() { env->now = kCleanNow; }

  void chat(const std::string& id, std::int64_t state, bool created_by_me) {
    core::DirectChatRow row;
    row.chat_id = id;
    row.peer = p2p::PeerId::random().to_bytes();
    row.state = state;
    row.created_by_me = created_by_me;
    ASSERT_TRUE(core::insert_direct_chat(*store, row));
  }
  // The row is filed first and given its status in a second step. Requests made here share one
  // recent arrival time, so only the status tells them apart.
  void request(const std::string& id, std::int64_t status) {
    core::ChatRequestRow row;
    row.chat_id = id;
    row.requester_peer = p2p::PeerId::random().to_bytes();
    row.requester_pseudo = p2p::PeerId::random().to_bytes();
    row.chat_key = Bytes(32, 0x33);
    row.via = 2;
    row.received_at = kCleanNow - 10;
    row.node_items = "[]";
    auto filed = core::upsert_chat_request(*store, row);
    ASSERT_TRUE(filed) << filed.error().message;
    ASSERT_TRUE(core::set_chat_request_status(*store, id, status));
  }
  // Every setting gets the same value, so only its key can decide whether it stays.
  void set(const std::string& key) { ASSERT_TRUE(core::set_config(*store, key, "{}")); }
  bool kept(const std::string& key) { return core::get_config(*store, key).value().has_value(); }
  void queue_outbox(std::int64_t at) { ASSERT_TRUE(core::enqueue_pchat_outbox(*store, 1, "addr", Bytes{1}, at)); }
  std::uint64_t outbox_rows() { return core::count_pchat_outbox(*store).value(); }
};

TEST_F(MaintenancePassTest, StaleSettingsOldOutboxRowsAndStaleBookkeepingGo) {
  chat("waiting-mine", core::kDirectChatWaiting, true);
  chat("waiting-theirs", core::kDirectChatWaiting, false);
  chat("active-mine", core::kDirectChatActive, true);
  request("pending", core::kChatRequestPending);
  request("accepted", core::kChatRequestAccepted);
  struct Case {
    std::string key;
    bool kept;
  };
  // A req or preview setting stays only while its chat is waiting and was created by the user; a
  // reply setting stays only while its request is pending. Six of these go.
  const Case cases[] = {
      {"pchat:req:waiting-mine", true},      {"pchat:req:waiting-theirs", false}, {"pchat:req:active-mine", false},
      {"pchat:req:gone", false},             {"pchat:preview:waiting-mine", true}, {"pchat:preview:gone", false},
      {"pchat:reply:pending", true},         {"pchat:reply:accepted", false},     {"pchat:reply:gone", false},
      {"pchat:requested:other", true},  // another prefix is not this pass's
  };
  for (const Case& c : cases) set(c.key);
  // One second past the lifetime goes, exactly the lifetime stays.
  queue_outbox(kCleanNow - kOutboxRowLifetime - 1);
  queue_outbox(kCleanNow - kOutboxRowLifetime);
  // Here the limit itself already counts as old: the entry aged exactly 604'800 seconds goes, the
  // one a second younger stays.
  ASSERT_TRUE(core::record_known_absent(*store, "g", {{1, "refused-long-ago"}}, 1, kCleanNow - 604'800));
  ASSERT_TRUE(core::record_known_absent(*store, "g", {{2, "refused-lately"}}, 1, kCleanNow - 604'799));
  ASSERT_TRUE(core::record_excess_ids(*store, "g", "device", {{1, "a"}, {2, "b"}}, {}, kCleanNow - 2'592'000));

  auto task = run_pchat_maintenance(service);
  p2p::CountingWaker waker;
  auto cx = waker.context();
  auto polled = task.poll(cx);
  // The pass has to finish in a single poll, as nothing here would wake it again, and the report
  // can be taken only once it is ready.
  ASSERT_TRUE(polled.is_ready());
  // The 6 is the settings, the two ones are the outbox row and the known-absent entry, and the 2
  // is the excess ids.
  EXPECT_EQ(polled.take(), (MaintenanceReport{0, 1, 0, 0, 6, 1, 2}));
  for (const Case& c : cases) EXPECT_EQ(kept(c.key), c.kept) << c.key;
  EXPECT_EQ(outbox_rows(), 1u) << "a row exactly 30 days old stays";
  EXPECT_TRUE(core::list_excess_ids(*store, "g", "device", kCleanNow).value().empty());
}

TEST_F(MaintenancePassTest, TheCleanUpLoopRunsAfter300SecondsThenEveryHour) {
  auto stop = std::make_shared<StopSignal>();
  queue_outbox(kCleanNow - kOutboxRowLifetime - 1);
  TaskDriver loop(timers, p2p::boxed(run_cleanup_loop(service, stop)));
  // Stops one second short of the first pass, so the next single second shows the exact moment.
  loop.advance(299s, 1s);
  EXPECT_EQ(outbox_rows(), 1u);
  loop.advance(1s, 1s);
  EXPECT_EQ(outbox_rows(), 0u) << "the first pass";
  // The first pass took the earlier row, so a new expired one is needed to reveal the second pass.
  queue_outbox(kCleanNow - kOutboxRowLifetime - 1);
  loop.advance(3'599s, 1s);
  EXPECT_EQ(outbox_rows(), 1u);
  loop.advance(1s, 1s);
  EXPECT_EQ(outbox_rows(), 0u) << "the next pass an hour after the first";
  // The stop ends the loop on the next poll, without waiting out the hour.
  stop->fire();
  EXPECT_TRUE(loop.poll());
}

}  // namespace
}  // namespace corvetail::app::pchat
