// A live send as its sender makes it: refused before anything is stored when what waits has no
// room, refused (and not sent) when its row cannot be written, and parked in the table when the
// network task's queue has no room, to go with the outbox's next flush.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "app/downloads/download_parts.hpp"
#include "app/outbound/live_send.hpp"
#include "app/swarm_task/messages/live_outbox.hpp"
#include "core/identity/topics.hpp"
#include "core/store/groups.hpp"
#include "core/store/live_outbox_rows.hpp"
#include "p2p/core/channel.hpp"
#include "p2p/core/manual_timer.hpp"
#include "tests/app/outbound/queued_live_sends.hpp"
#include "tests/app/swarm_task/fake_gossip.hpp"
#include "tests/core/platform/temp_folder.hpp"

namespace corvetail::app {
namespace {

class LiveSendTest : public ::testing::Test {
 protected:
  void SetUp() override {
    store = core::open_store(folder.path() / "db").value();
    core::Group row;
    row.id = "g";
    row.name = "Casa";
    ASSERT_TRUE(core::upsert_group(*store, row));
    state.store_cell->set(store);
    outbox->attach_store(store, [](std::function<void()> job) { job(); });
    state.live_send_room->set(outbox);
  }

  corvetail::testing::TempFolder folder;
  core::SqliteStorePtr store;
  std::pair<SwarmCommandSender, SwarmCommandReceiver> queue = p2p::channel<SwarmCommand>(1);
  AppState state{queue.first, std::make_shared<p2p::ManualTimerSource>(), downloads::make_download_parts};
  std::shared_ptr<swarm_task::LiveOutbox> outbox =
      std::make_shared<swarm_task::LiveOutbox>(swarm_task::LiveOutboxLimits{.group_topic_sends = 2});
};

TEST_F(LiveSendTest, ASendIsRefusedBeforeItIsStoredOnceItsGroupHasNoRoom) {
  EXPECT_EQ(live_send_refusal(state, "g"), std::nullopt);
  swarm_task::testing::FakeGossip nobody;
  for (const auto* id : {"1", "2"}) {
    (void)outbox->publish(nobody, core::group_topic("g"), LiveAudience::Group, id, Bytes{1}, 1);
  }
  EXPECT_EQ(live_send_refusal(state, "g"),
            "No se envía: 2 mensajes de este grupo esperan ya a que se conecte alguien del grupo. Cuando salgan "
            "podrás enviar más.");
}

// The user's send is not acknowledged without its row; what the node sends on its own still goes.
TEST_F(LiveSendTest, ASendWhoseRowCannotBeWrittenIsRefusedAndNotSent) {
  ASSERT_TRUE(store->lock_writer()->exec("DROP TABLE live_outbox"));
  EXPECT_EQ(publish_stored_live_send(state, "g", "m-1", Bytes{1, 2, 3}),
            "No se pudo guardar el envío para mandarlo: inténtalo de nuevo.");
  EXPECT_TRUE(testing::queued_live_sends(queue.second).empty());
  publish_live_send(state, "g", "key:g:1", Bytes{1, 2, 3});
  const auto queued = testing::queued_live_sends(queue.second);
  ASSERT_EQ(queued.size(), 1u);
  EXPECT_EQ(queued[0].send_id, "key:g:1");
}

TEST_F(LiveSendTest, ASendTheQueueHasNoRoomForIsParkedAndGoesWithTheNextFlush) {
  ASSERT_TRUE(queue.first.try_send(SwarmCommand{command::KeepAlive{}}));  // the queue is full
  EXPECT_EQ(publish_stored_live_send(state, "g", "m-1", Bytes{'u', 'n', 'o'}), std::nullopt);
  EXPECT_EQ(outbox->waiting(core::group_topic("g")), 1u);
  swarm_task::testing::FakeGossip gossip;
  gossip.listeners.insert(core::group_topic("g"));
  outbox->flush(gossip);
  EXPECT_EQ(gossip.published, (std::vector<std::pair<std::string, std::string>>{{core::group_topic("g"), "uno"}}));
}

// Several callers send at once, as the interface's commands do on the blocking pool: each
// place is taken under the lock that checks it, so together they never pass the whole bound,
// however far the network task lags behind (here it takes nothing at all).
TEST(LiveSendRoom, CallersOnSeveralThreadsNeverPassTheWholeBound) {
  corvetail::testing::TempFolder folder;
  auto store = core::open_store(folder.path() / "db").value();
  constexpr int kGroups = 12;
  for (int g = 0; g < kGroups; ++g) {
    core::Group row;
    row.id = "g" + std::to_string(g);
    ASSERT_TRUE(core::upsert_group(*store, row));
  }
  auto [tx, rx] = p2p::channel<SwarmCommand>(100'000);
  AppState state{tx, std::make_shared<p2p::ManualTimerSource>(), downloads::make_download_parts};
  state.store_cell->set(store);
  auto outbox = std::make_shared<swarm_task::LiveOutbox>(swarm_task::LiveOutboxLimits{.total_sends = 100});
  outbox->attach_store(store, [](std::function<void()> job) { job(); });
  state.live_send_room->set(outbox);
  std::atomic<int> accepted = 0;
  std::vector<std::thread> callers;
  for (int caller = 0; caller < 4; ++caller) {
    callers.emplace_back([&, caller] {
      for (int i = 0; i < 60; ++i) {
        const std::string group = "g" + std::to_string(i % kGroups);
        const std::string id = std::to_string(caller) + "-" + std::to_string(i);
        // As the send command does: a first check before anything is made, then the send.
        if (live_send_refusal(state, group)) continue;
        if (!publish_stored_live_send(state, group, id, Bytes{1})) ++accepted;
      }
    });
  }
  for (auto& caller : callers) caller.join();
  EXPECT_EQ(accepted.load(), 100);
  EXPECT_EQ(core::list_live_outbox(*store).value().size(), 100u) << "no row past the bound";
}

}  // namespace
}  // namespace corvetail::app
