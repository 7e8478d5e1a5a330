// A lifted park goes back to the lane the user's attention points at, and the dispatcher hands
// the hub's hints over one at a time until the hub lets go of them.
#include "app/downloads/sources/park_requeue.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "app/downloads/sources/source_event_dispatcher.hpp"
#include "app/state/media/media_command_state.hpp"
#include "core/history/history_settings.hpp"
#include "tests/app/downloads/transfer/transfer_fixture.hpp"
#include "tests/p2p/core/log_capture.hpp"

namespace corvetail::app::downloads {
namespace {

using namespace std::chrono_literals;

// A lifted park turns into a MediaGesture on one of two lanes, express or background, and these
// tests read both lanes from the receiving end. requeue_lane_for picks the lane from what the user
// is viewing, has activated or has played. requeue_lifted_park uses that choice, picks the peer to
// ask and sends the gesture. The dispatcher does the same for each hint arriving on its channel,
// and is polled by hand here.
class ParkRequeueTest : public testing::TransferFixture {
 protected:
  static std::string cid(int n) { return fmt::format("{:064x}", n); }
  void watch(const std::string& id) {
    std::lock_guard lock(state.media_commands->attention.mutex);
    state.media_commands->attention.cid = id;
  }
  std::optional<MediaGesture> express_sent() { return express.try_recv(); }
  std::optional<MediaGesture> background_sent() { return background.try_recv(); }

  p2p::Receiver<MediaGesture> express = std::move(*state.downloads->lanes.express_gestures->take_receiver());
  p2p::Receiver<MediaGesture> background = std::move(*state.downloads->lanes.background_gestures->take_receiver());
};

TEST_F(ParkRequeueTest, TheLaneFollowsTheUsersAttentionAtThatMoment) {
  using Setup = std::function<void(const std::string&)>;
  const Setup activated = [this](const std::string& id) { state.media_commands->gestures.record(id, timers->now()); };
  const Setup played = [this](const std::string& id) { state.media_commands->player.note(id, timers->now()); };
  struct Case {
    const char* name;
    Setup setup;
    // How far the clock moves between the setup and the question. The 4 s and 5 s rows, like the
    // 14 s and 15 s ones, sit on either side of a limit, and the limit itself is already too late.
    p2p::Duration later;
    RequeueLane lane;
  };
  const std::vector<Case> cases{
      {"in view, never activated", [this](const std::string& id) { watch(id); }, 1h, RequeueLane::Express},
      {"activated 4 s ago", activated, 4s, RequeueLane::Express},
      {"activated 5 s ago, another in view", activated, 5s, RequeueLane::Background},
      {"played 14 s ago", played, 14s, RequeueLane::Express},
      {"played 15 s ago", played, 15s, RequeueLane::Background},
      {"nothing", [](const std::string&) {}, 0s, RequeueLane::Background},
  };
  int n = 10;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new id for each row, 11 to 16, so an activation or a play recorded by an earlier row
    // cannot count for a later one.
    const auto id = cid(++n);
    // Puts another object in view before each setup, undoing the first row's watch; only that row
    // then replaces it with its own id.
    watch(cid(1));
    c.setup(id);
    timers->advance(c.later);
    EXPECT_EQ(requeue_lane_for(id, state, timers->now()), c.lane);
  }
}

TEST_F(ParkRequeueTest, AnExpiryAsksTheFallbackPeerAndAPeerHintItsPeer) {
  p2p::testing::LogCapture log;
  const auto peer = p2p::PeerId::random();
  watch(cid(1));
  requeue_lifted_park(state, own, RequeueHint{RequeueHint::Reason::NewPeer, peer, cid(1)});
  // An expiry carries no peer, so the gesture goes to the fallback passed in, own. cid(2) is not
  // in view and takes the background lane.
  requeue_lifted_park(state, own, RequeueHint{RequeueHint::Reason::Expiry, std::nullopt, cid(2)});
  EXPECT_EQ(express_sent(), (MediaGesture{peer, cid(1)}));
  EXPECT_EQ(background_sent(), (MediaGesture{own, cid(2)}));
  EXPECT_FALSE(express_sent());
  const auto lines = log.lines_with("aparcado levantado");
  ASSERT_EQ(lines.size(), 2u);
  // The first 16 digits of both ids are zeros, so the reason and the lane are what tell the two
  // lines apart.
  EXPECT_EQ(lines[0], fmt::format("info [FUENTES] {} aparcado levantado: peer nuevo {} — reencolado al exprés",
                                  cid(1).substr(0, 16), core::peer_short(peer)));
  EXPECT_EQ(lines[1],
            fmt::format("info [FUENTES] {} aparcado levantado: caducidad — reencolado al fondo", cid(2).substr(0, 16)));
}

TEST_F(ParkRequeueTest, AClosedLaneQueueDropsTheRequest) {
  { auto gone = std::move(background); }
  requeue_lifted_park(state, own, RequeueHint{RequeueHint::Reason::Expiry, std::nullopt, cid(3)});
  // The request was bound for the background lane and must not turn up on the express one instead.
  EXPECT_FALSE(express_sent());
}

TEST_F(ParkRequeueTest, TheDispatcherHandsHintsOverInOrderAndEndsWhenTheHubLetsGo) {
  auto [tx, rx] = p2p::unbounded_channel<RequeueHint>();
  auto task = p2p::boxed(source_event_dispatcher(state, std::move(rx), own));
  auto cx = waker.context();
  EXPECT_TRUE(task->poll(cx).is_pending());
  const auto a = p2p::PeerId::random();
  ASSERT_TRUE(tx.try_send(RequeueHint{RequeueHint::Reason::DhtProvider, a, cid(4)}));
  ASSERT_TRUE(tx.try_send(RequeueHint{RequeueHint::Reason::Expiry, std::nullopt, cid(5)}));
  // A single poll takes both queued hints before the task waits again.
  EXPECT_TRUE(task->poll(cx).is_pending());
  EXPECT_EQ(background_sent(), (MediaGesture{a, cid(4)}));
  EXPECT_EQ(background_sent(), (MediaGesture{own, cid(5)}));
  { auto dropped = std::move(tx); }
  // With the sender gone and the queue empty no hint can come, so the task finishes instead of
  // waiting.
  EXPECT_TRUE(task->poll(cx).is_ready());
}

}  // namespace
}  // namespace corvetail::app::downloads
