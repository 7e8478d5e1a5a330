// The backup notice over the network task's queue, with the queue's far end answered by hand
// on the hand-driven clock: accepted, refused, no answer in 6 s, a closed queue, and the pause.
// The test of a claimed copy: where its range falls, and what the node's answer must be.
#include "app/roles/replication_exchanges.hpp"

#include <gtest/gtest.h>

#include "p2p/core/channel.hpp"
#include "p2p/core/counting_waker.hpp"
#include "p2p/core/manual_timer.hpp"

namespace corvetail::app::roles {
namespace {

using namespace std::chrono_literals;

// What the other end of the queue does with a notice: reply true, reply false, never reply, or be
// gone before the notice is sent.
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
    // Destroying the only receiver closes the queue, so the send itself fails.
    if (c.far_end == FarEnd::Closed) far_end.reset();
    ReplicationCells cells;
    std::vector<std::pair<std::string, std::string>> events;
    EmitEvent emit = [&](std::string_view name, const std::string& payload) { events.emplace_back(name, payload); };
    const auto peer = p2p::PeerId::random();
    auto pushing = push_backup_notify(commands, timers, cells, emit, {"cid\"1", "video/mp4", peer, 42, c.own}, 1000);
    p2p::CountingWaker waker;
    auto cx = waker.context();
    auto polled = pushing->poll(cx);
    // With the queue closed the first poll already holds the result; otherwise the notice is
    // waiting to be taken and the push stays pending.
    if (c.far_end != FarEnd::Closed) {
      ASSERT_TRUE(polled.is_pending());
      auto sent = far_end->try_recv();
      ASSERT_TRUE(sent.has_value());
      auto* notice = std::get_if<command::LetheNotify>(&sent->value);
      ASSERT_NE(notice, nullptr);
      EXPECT_EQ(notice->peer, peer);
      // The quote in the id travels unchanged in the request; it is escaped only in the event's
      // payload.
      EXPECT_EQ(notice->request, (core::lethe_request::Notify{"cid\"1", 42, "video/mp4"}));
      if (c.far_end == FarEnd::Silent) {
        // One millisecond short of 6 s the push still waits, and the last one ends it, which pins
        // the limit exactly.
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
    // The start is noted in every case, failed pushes and a closed queue included, so it says that
    // a push was tried and not that it arrived.
    EXPECT_TRUE(cells.push_started_at->started("cid\"1").has_value());
    if (c.own) {
      // The payload is the id as a JSON string, with its own quotes and the inner one escaped.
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
  // The last argument of the push is the current time, 1000, so a pause until 1001 still holds,
  // while one until 1000 is over.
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
  // A skipped push leaves no start time, so it cannot be taken for a push that was tried.
  EXPECT_FALSE(cells.push_started_at->started("c").has_value());
  EXPECT_FALSE(emitted);
  cells.push_pause_until->store(1000);
  auto sending = push_backup_notify(commands, timers, cells, emit, {"c", "", p2p::PeerId::random(), 1, true}, 1000);
  EXPECT_TRUE(sending->poll(cx).is_pending()) << "from the deadline on, the notice goes";
  EXPECT_TRUE(far.try_recv().has_value());
}

TEST(ClaimedCopyTest, TheRangeFitsThePieceWhereverTheDrawFalls) {
  const struct {
    std::uint64_t size, draw, offset;
  } cases[] = {{1, 77, 0},        {4096, UINT64_MAX, 0}, {5000, 904, 904}, {5000, 905, 0},
               {5000, 1809, 904}, {UINT64_MAX, 12, 12},  {UINT64_MAX, UINT64_MAX, 4095}};
  for (const auto& c : cases) EXPECT_EQ(copy_test_offset(c.size, c.draw), c.offset) << c.size << " " << c.draw;
}

// Only the very bytes this node holds at the drawn range show a copy. Other bytes, a shorter
// answer, or the node's word that it has none refute the claim; silence, no way to the node, or
// being turned away as one request too many say nothing of the copy. A piece whose own bytes
// cannot be read here (the user deleted or moved the file) asks nothing and says nothing of the
// node either: it is not a claim refuted, and the piece's presence here is looked at again.
TEST(ClaimedCopyTest, OnlyTheBytesHeldHereShowACopyAndOnlyTheNodesAnswerRefutesIt) {
  Bytes piece(10'000);
  // Neighbouring bytes differ, so bytes taken from a nearby offset would not pass for the right
  // ones.
  for (std::size_t i = 0; i < piece.size(); ++i) piece[i] = static_cast<std::uint8_t>(i * 31 + 7);
  // Gives nothing when the range runs past the end, not a shorter piece of it.
  auto bytes_at = [&](std::uint64_t offset, std::uint32_t length) -> std::optional<Bytes> {
    if (offset + length > piece.size()) return std::nullopt;
    return Bytes(piece.begin() + static_cast<std::ptrdiff_t>(offset), piece.begin() + static_cast<std::ptrdiff_t>(offset + length));
  };
  ReadOwnRange own = [&](std::string, std::uint64_t offset, std::uint32_t length) {
    return p2p::ready_future(bytes_at(offset, length));
  };
  ReadOwnRange unreadable = [](std::string, std::uint64_t, std::uint32_t) {
    return p2p::ready_future(std::optional<Bytes>());
  };
  enum class Answer { Same, Other, Short, Failed };
  // For failed answers the text alone decides: the first three say the node could not supply the
  // range and refute the claim, the next three leave it open. The last row would answer correctly,
  // which shows that the unreadable own bytes settle it.
  const struct {
    const char* name;
    Answer answer;
    const char* failure;
    bool readable;
    CopyCheck check;
  } cases[] = {{"the same bytes", Answer::Same, "", true, CopyCheck::Shown},
               {"other bytes", Answer::Other, "", true, CopyCheck::Refuted},
               {"a shorter answer", Answer::Short, "", true, CopyCheck::Refuted},
               {"not found", Answer::Failed, "not found", true, CopyCheck::Refuted},
               {"not readable there", Answer::Failed, "read error: not available", true, CopyCheck::Refuted},
               {"another offset", Answer::Failed, "chunk does not match its request", true, CopyCheck::Refuted},
               {"no answer in 10 s", Answer::Failed, "no answer in time", true, CopyCheck::Unanswered},
               {"no way to the node", Answer::Failed, "chunk request failed", true, CopyCheck::Unanswered},
               {"one request too many", Answer::Failed, "rate limited", true, CopyCheck::Unanswered},
               {"own bytes unreadable", Answer::Same, "", false, CopyCheck::Untested}};
  for (const auto& c : cases) {
    std::vector<std::pair<std::uint64_t, std::uint32_t>> asked;
    auto ask = [&](std::string, p2p::PeerId, std::uint64_t offset, std::uint32_t length) -> p2p::BoxFuture<Result<Bytes>> {
      asked.emplace_back(offset, length);
      // The range asked for is 3000 to 7096 of 10000 bytes, so there is a value to take.
      auto bytes = *bytes_at(offset, length);
      // One flipped bit among the 4096 bytes has to be enough to refute the copy.
      if (c.answer == Answer::Other) bytes[100] ^= 1;
      if (c.answer == Answer::Short) bytes.pop_back();
      if (c.answer == Answer::Failed) return p2p::ready_future(Result<Bytes>(fail(c.failure)));
      return p2p::ready_future(Result<Bytes>(std::move(bytes)));
    };
    std::vector<std::string> rechecked;
    OwnUnreadable recheck = [&](const std::string& cid) { rechecked.push_back(cid); };
    // The 3000 is the draw, and with 5905 possible starts it is also the offset.
    auto testing = test_claimed_copy(ask, c.readable ? own : unreadable, recheck, p2p::PeerId::random(), "c",
                                     piece.size(), 3000);
    p2p::CountingWaker waker;
    auto cx = waker.context();
    auto polled = testing.poll(cx);
    ASSERT_TRUE(polled.is_ready()) << c.name;
    EXPECT_EQ(polled.take(), c.check) << c.name;
    if (c.readable) {
      // Exactly one request goes out, for the full test length at the drawn offset, even when the
      // answer is a failure; there is no second try.
      EXPECT_EQ(asked, (std::vector<std::pair<std::uint64_t, std::uint32_t>>{{3000, kCopyTestBytes}})) << c.name;
      EXPECT_TRUE(rechecked.empty()) << c.name;
    } else {
      // The own bytes are read first, so when that fails the node is never asked.
      EXPECT_TRUE(asked.empty());
      EXPECT_EQ(rechecked, std::vector<std::string>{"c"}) << "the piece's presence is looked at again";
    }
  }
}

}  // namespace
}  // namespace corvetail::app::roles
