// The outbox sender against scripted nodes over a real store: which nodes each due row is posted
// to, when it counts as delivered, how it is put back (read also by the sqlite3 program), what
// is purged, and the outbox loop's rhythm.
#include "app/pchat/requests/outbox_sender.hpp"

#include <gtest/gtest.h>

#include "app/pchat/runtime/pchat_loops.hpp"
#include "core/store/pchat_outbox.hpp"
#include "tests/app/pchat/pchat_test_env.hpp"
#include "tests/app/task_driver.hpp"
#include "tests/core/media/ffmpeg_fixture.hpp"
#include "tests/p2p/core/log_capture.hpp"

namespace corvetail::app::pchat {
namespace {

using namespace std::chrono_literals;
using app::testing::TaskDriver;

constexpr std::string_view kOutboxAddr = "QUJDREVGR0hJSktMTU5PUFFSU1RVVldY";

// Each test queues rows in a real store, scripts the nodes' answers and runs a pass. Time stands
// still unless a test moves env->now, so due times can be checked to the second.
class OutboxSenderTest : public ::testing::Test, protected testing::ServiceFixture {
 protected:
  std::int64_t queue(std::int64_t created_at, std::int64_t kind = kPchatOutboxInboxItem) {
    return core::enqueue_pchat_outbox(*store, kind, kOutboxAddr, to_bytes("sellado"), created_at).value();
  }
  void send() {
    // The pass must finish without a timer being advanced. A failed ASSERT here leaves only this
    // helper, and the calling test runs on.
    TaskDriver pass(timers, p2p::boxed(send_due_outbox(service)));
    ASSERT_TRUE(pass.done());
  }
  std::vector<core::PchatOutboxRow> rows() {
    // Asking as of the largest possible time also lists rows whose next try still lies ahead, so
    // an empty result means that the store holds no row.
    return core::list_due_pchat_outbox(*store, std::numeric_limits<std::int64_t>::max(), 1'000).value();
  }
  std::vector<std::string> posted_to() const {
    std::vector<std::string> seen;
    // Requests with other methods, such as an inbox probe, are left out. Calls pile up over passes
    // until a test clears them, so counts without a clear are running totals.
    for (const auto& [node, request] : nodes.calls) {
      if (request.method == NodeMethod::Post) seen.push_back(node);
    }
    return seen;
  }
  p2p::testing::LogCapture log;
};

TEST_F(OutboxSenderTest, TheWaitDoublesFrom60SecondsToAnHour) {
  // The wait is 60 * 2^(attempts - 1), capped at 3600: six attempts give 60 * 32 = 1920, and a
  // seventh would give 3840. The largest count checks that the doubling does not overflow before
  // the cap applies.
  const std::vector<std::pair<std::uint32_t, std::int64_t>> cases = {
      {1, 60}, {2, 120}, {3, 240}, {4, 480}, {5, 960}, {6, 1'920}, {7, 3'600}, {11, 3'600}, {12, 3'600},
      {std::numeric_limits<std::uint32_t>::max(), 3'600},
  };
  for (const auto& [attempts, delay] : cases) EXPECT_EQ(outbox_retry_delay(attempts), delay) << attempts;
}

TEST_F(OutboxSenderTest, OneOfTwoNodesIsNotEnoughAndTheNextPassAsksOnlyTheOther) {
  offer_inboxes({"http://a", "http://b"});
  const auto id = queue(env->now);
  nodes.answer("http://a", 201);
  nodes.answer("http://b", 507);
  send();
  EXPECT_EQ(posted_to(), (std::vector<std::string>{"http://a", "http://b"}));
  const auto& post = nodes.calls.front().second;
  EXPECT_EQ(post.path, "/inbox/" + std::string(kOutboxAddr));
  EXPECT_EQ(post.body, to_bytes("sellado"));
  EXPECT_TRUE(post.headers.empty()) << "nothing tells the node who posts";
  ASSERT_EQ(rows().size(), 1u);
  // Only the 201 is recorded as an ack. The 507 leaves the row one node short, so it stays with
  // one attempt and the first wait of 60 seconds.
  EXPECT_EQ(rows()[0].acked, R"(["http://a"])");
  EXPECT_EQ(rows()[0].attempts, 1);
  EXPECT_EQ(rows()[0].next_try_at, env->now + 60);

  nodes.calls.clear();
  send();
  EXPECT_TRUE(nodes.calls.empty()) << "not due yet";
  env->now += 60;
  nodes.answer("http://b", 201);
  send();
  EXPECT_EQ(posted_to(), (std::vector<std::string>{"http://b"}));
  EXPECT_TRUE(rows().empty()) << "two nodes took row " << id;
}

TEST_F(OutboxSenderTest, TheOnlyInboxNodeIsEnoughAndWithoutOneNothingChanges) {
  queue(env->now);
  env->relays = {"http://a"};
  send();  // the probe finds no inbox there
  ASSERT_EQ(rows().size(), 1u);
  // With no inbox node to post to, the pass is not charged as an attempt, and the row stays due at
  // once.
  EXPECT_EQ(rows()[0].attempts, 0);
  EXPECT_EQ(rows()[0].next_try_at, env->now);
  EXPECT_TRUE(posted_to().empty());

  offer_inboxes({"http://a"});
  nodes.answer("http://a", 201);
  send();
  EXPECT_TRUE(rows().empty());
}

TEST_F(OutboxSenderTest, ARowNoNodeTookReadsAsOneAttemptInTheStoreFile) {
  ASSERT_TRUE(core::testing::run_quietly("command -v sqlite3"))
      << "sqlite3 is missing: install Debian's sqlite3 (scripts/install-deps)";
  offer_inboxes({"http://a"});
  queue(env->now);
  send();  // the node does not answer
  // The first column is the kind, and sqlite3 separates columns with a bar. Queueing and sending
  // happen at the same env->now, so the last column is exactly the first wait.
  const auto read = core::testing::run_command(
      "sqlite3 '" + (folder.path() / "db" / core::kDatabaseFileName).string() +
      "' 'SELECT kind, addr, attempts, acked, next_try_at - created_at FROM pchat_outbox'");
  EXPECT_EQ(read, "1|" + std::string(kOutboxAddr) + "|1|[]|60\n");
}

TEST_F(OutboxSenderTest, AttemptsCountUpToTheirLimitAndTheDelayStaysAnHour) {
  offer_inboxes({"http://a", "http://b"});
  const auto six = queue(env->now);
  const auto most = queue(env->now);
  // Going from 6 to 7 attempts is where the doubling first meets the cap.
  ASSERT_TRUE(core::update_pchat_outbox_attempt(*store, six, "[]", 6, env->now));
  ASSERT_TRUE(core::update_pchat_outbox_attempt(*store, most, "[]", std::numeric_limits<std::uint32_t>::max(), env->now));
  send();
  const auto after = rows();
  ASSERT_EQ(after.size(), 2u);
  EXPECT_EQ(after[0].attempts, 7);
  EXPECT_EQ(after[0].next_try_at, env->now + 3'600);
  // The count stays at its maximum. A plain increment would wrap to 0 and start the short waits
  // again.
  EXPECT_EQ(after[1].attempts, std::numeric_limits<std::uint32_t>::max());
  EXPECT_EQ(after[1].next_try_at, env->now + 3'600);
}

TEST_F(OutboxSenderTest, WhatTheAckedListSaysDecidesWhereARowGoes) {
  offer_inboxes({"http://a", "http://b"});
  struct Case {
    std::string acked;
    std::vector<std::string> posted;
    bool delivered;
  };
  // Text that is no list of strings counts as no acks, so both nodes are asked. Two stored acks
  // finish the row without any post, while an ack from a node no longer offered spares neither of
  // the others.
  const std::vector<Case> cases = {
      {"null", {"http://a", "http://b"}, true},
      {"[", {"http://a", "http://b"}, true},
      {"[1]", {"http://a", "http://b"}, true},
      {R"(["http://a"])", {"http://b"}, true},
      {R"(["http://a","http://b"])", {}, true},
      {R"(["http://gone"])", {"http://a", "http://b"}, true},
  };
  for (const auto& [acked, posted, delivered] : cases) {
    nodes.calls.clear();
    const auto id = queue(env->now);
    ASSERT_TRUE(core::update_pchat_outbox_attempt(*store, id, acked, 1, env->now));
    // Only nodes expected to be asked get an answer, so none is left over for the next case.
    for (const auto& node : posted) nodes.answer(node, 201);
    send();
    EXPECT_EQ(posted_to(), posted) << acked;
    EXPECT_EQ(rows().empty(), delivered) << acked;
  }
}

TEST_F(OutboxSenderTest, AnAckFromANodeGoneAndAnotherDownIsNoDelivery) {
  offer_inboxes({"http://b"});
  const auto id = queue(env->now);
  ASSERT_TRUE(core::update_pchat_outbox_attempt(*store, id, R"(["http://gone"])", 1, env->now));
  send();  // b is silent
  ASSERT_EQ(rows().size(), 1u);
  EXPECT_EQ(rows()[0].acked, R"(["http://gone"])");
  EXPECT_EQ(rows()[0].attempts, 2);
}

TEST_F(OutboxSenderTest, OldRowsAndRowsOfAnotherKindGoUnsentAndAPassTakes50) {
  offer_inboxes({"http://a"});
  // The limit is 30 * 86400 = 2592000 seconds. One second more is purged, while a row exactly at
  // the limit is still sent.
  queue(env->now - 2'592'001);
  const auto kept = queue(env->now - 2'592'000);
  queue(env->now, 2);
  for (int i = 0; i < 50; ++i) queue(env->now);
  for (int i = 0; i < 51; ++i) nodes.answer("http://a", 201);
  send();
  // After the purge 52 rows remain. The first 50 are the one at the limit, the one of kind 2 and
  // 48 new ones, which makes 49 posts. The kind 2 row leaves the store unsent.
  EXPECT_EQ(posted_to().size(), 49u) << "of the first 50 due rows one is of kind 2";
  const auto left = rows();
  ASSERT_EQ(left.size(), 2u) << "the one row at the limit of 30 days went, the last waits";
  EXPECT_NE(left[0].id, kept);
  send();
  EXPECT_EQ(posted_to().size(), 51u);
  EXPECT_TRUE(rows().empty());
}

TEST_F(OutboxSenderTest, RowsNotDueAreNotSentAndNoNodeIsAskedForThem) {
  env->relays = {"http://a"};
  const auto id = queue(env->now);
  ASSERT_TRUE(core::update_pchat_outbox_attempt(*store, id, "[]", 1, env->now + 1));
  // This row would be due if it were still there, so the purge has to come before the check for
  // due rows, or a probe would go out.
  queue(env->now - 2'592'001);
  send();
  EXPECT_TRUE(nodes.calls.empty()) << "no probe either";
  EXPECT_EQ(rows().size(), 1u) << "but the old row was purged";
}

TEST_F(OutboxSenderTest, TheOutboxLoopSendsAfter10SecondsThenAMinuteAfterEachPass) {
  offer_inboxes({"http://a"});
  auto stop = std::make_shared<StopSignal>();
  TaskDriver loop(timers, p2p::boxed(run_outbox_loop(service, stop)));
  queue(env->now);
  nodes.answer("http://a", 201);
  loop.advance(9s, 1s);
  EXPECT_TRUE(posted_to().empty());
  loop.advance(1s, 1s);
  EXPECT_EQ(posted_to().size(), 1u);
  queue(env->now);
  nodes.answer("http://a", 201);
  // The minute is counted from the end of the previous pass: 59 seconds bring nothing, the next
  // one brings the second post.
  loop.advance(59s, 1s);
  EXPECT_EQ(posted_to().size(), 1u);
  loop.advance(1s, 1s);
  EXPECT_EQ(posted_to().size(), 2u);
  EXPECT_TRUE(rows().empty());
  stop->fire();
  // The loop is in its wait when the signal fires, and must end without the clock moving on.
  EXPECT_TRUE(loop.poll());
}

}  // namespace
}  // namespace corvetail::app::pchat
