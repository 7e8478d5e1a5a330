// The backup notice over the network task's queue, with the queue's far end answered by hand
// on the hand-driven clock: accepted, refused, no answer in 6 s, a closed queue, and the pause.
#include "app/roles/replication_exchanges.hpp"

#include <gtest/gtest.h>

#include "p2p/core/channel.hpp"
#include "p2p/core/counting_waker.hpp"
#include "p2p/core/manual_timer.hpp"

namespace corvetail::app::roles {
namespace {

using namespace std::chrono_literals;

enum class FarEnd { Yes, No, Silent, Closed };

struct NoticeCase {
  const char* name;
  FarEnd far_end;
  bool own;
  PushResult expected;
};

TEST(PushBackupNotify, TheNodesAnswerOrItsAbsenceDecidesAndAnOwnPieceIsAlwaysAnnounced) {
  const NoticeCase cases[] = {{"accepted", FarEnd::Yes, true, PushResult::Accepted},
                              {"refused", FarEnd::No, true, PushResult::Failed},
                              {"silent for 6 s", FarEnd::Silent, true, PushResult::Failed},
                              {"queue closed", FarEnd::Closed, true, PushResult::Failed},
                              {"another's piece", FarEnd::Yes, false, PushResult::Accepted}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto timers = std::make_shared<p2p::ManualTimerSource>();
    auto [commands, far] = p2p::channel<SwarmCommand>(4);
    std::optional<SwarmCommandReceiver> far_end(std::move(far));
    if (c.far_end == FarEnd::Closed) far_end.reset();
    ReplicationCells cells;
    std::vector<std::pair<std::string, std::string>> events;
    EmitEvent emit = [&](std::string_view name, const std::string& payload) { events.emplace_back(name, payload); };
    const auto peer = p2p::PeerId::random();
    auto pushing = push_backup_notify(commands, timers, cells, emit, {"cid\"1", "video/mp4", peer, 42, c.own}, 1000);
    p2p::CountingWaker waker;
    auto cx = waker.context();
    auto polled = pushing->poll(cx);
    if (c.far_end != FarEnd::Closed) {
      ASSERT_TRUE(polled.is_pending());
      auto sent = far_end->try_recv();
      ASSERT_TRUE(sent.has_value());
      auto* notice = std::get_if<command::LetheNotify>(&sent->value);
      ASSERT_NE(notice, nullptr);
      EXPECT_EQ(notice->peer, peer);
      EXPECT_EQ(notice->request, (core::lethe_request::Notify{"cid\"1", 42, "video/mp4"}));
      if (c.far_end == FarEnd::Silent) {
        timers->advance(5999ms);
        EXPECT_TRUE(pushing->poll(cx).is_pending());
        timers->advance(1ms);
      } else {
        notice->reply.send(c.far_end == FarEnd::Yes);
      }
      polled = pushing->poll(cx);
    }
    ASSERT_TRUE(polled.is_ready());
    EXPECT_EQ(polled.take(), c.expected);
    EXPECT_TRUE(cells.push_started_at->started("cid\"1").has_value());
    if (c.own) {
      EXPECT_EQ(events, (std::vector<std::pair<std::string, std::string>>{{"backup-push-started", "\"cid\\\"1\""}}));
    } else {
      EXPECT_TRUE(events.empty());
    }
  }
}

TEST(PushBackupNotify, WhilePausedNothingIsSentNotedOrAnnounced) {
  auto timers = std::make_shared<p2p::ManualTimerSource>();
  auto [commands, far] = p2p::channel<SwarmCommand>(4);
  ReplicationCells cells;
  cells.push_pause_until->store(1001);
  bool emitted = false;
  EmitEvent emit = [&](std::string_view, const std::string&) { emitted = true; };
  auto pushing = push_backup_notify(commands, timers, cells, emit, {"c", "", p2p::PeerId::random(), 1, true}, 1000);
  p2p::CountingWaker waker;
  auto cx = waker.context();
  auto polled = pushing->poll(cx);
  ASSERT_TRUE(polled.is_ready());
  EXPECT_EQ(polled.take(), PushResult::Skipped);
  EXPECT_FALSE(far.try_recv().has_value());
  EXPECT_FALSE(cells.push_started_at->started("c").has_value());
  EXPECT_FALSE(emitted);
  cells.push_pause_until->store(1000);
  auto sending = push_backup_notify(commands, timers, cells, emit, {"c", "", p2p::PeerId::random(), 1, true}, 1000);
  EXPECT_TRUE(sending->poll(cx).is_pending()) << "from the deadline on, the notice goes";
  EXPECT_TRUE(far.try_recv().has_value());
}

}  // namespace
}  // namespace corvetail::app::roles
