// The serving scope of inbound whole-object requests on the hand-driven clock: who is served,
// who waits, who is refused, and what the end of a serve does to the waiters.
#include <gtest/gtest.h>

#include "app/swarm_task/media_v1/serving_scope.hpp"
#include "p2p/core/counting_waker.hpp"
#include "p2p/core/manual_timer.hpp"

namespace corvetail::app::swarm_task {
namespace {

using namespace std::chrono_literals;
using Verdict = V1Coalescer::Verdict;

const std::string kCid(64, 'a');

class ServingScope : public ::testing::Test {
 protected:
  /// A request of `peer` with its own channel; its answer, once sent, is read by `answer`.
  V1Coalescer::Admission ask(std::uint64_t id, const p2p::PeerId& who) {
    auto [tx, rx] = p2p::oneshot<core::MediaV1Response>();
    answers.emplace(id, std::move(rx));
    return scope.admit(who, kCid, V1RequestId{id}, V1ReplyChannel(std::move(tx)), timers.now());
  }
  /// Whether request `id` was answered with the empty answer.
  bool answered_empty(std::uint64_t id) {
    p2p::CountingWaker waker;
    auto cx = waker.context();
    auto polled = answers.at(id).poll(cx);
    if (polled.is_pending()) return false;
    auto answer = polled.take();
    return answer && *answer == core::MediaV1Response{};
  }

  p2p::ManualTimerSource timers;
  V1Coalescer scope;
  p2p::PeerId peer = p2p::PeerId::random();
  std::map<std::uint64_t, p2p::OneshotReceiver<core::MediaV1Response>> answers;
};

TEST_F(ServingScope, FirstIsServedFourWaitTheFifthIsRefused) {
  std::vector<Verdict> verdicts;
  for (std::uint64_t id = 1; id <= 6; ++id) {
    verdicts.push_back(ask(id, peer).verdict);
    timers.advance(400ms);
  }
  EXPECT_EQ(verdicts, (std::vector<Verdict>{Verdict::Serve, Verdict::Wait, Verdict::Wait, Verdict::Wait, Verdict::Wait,
                                            Verdict::Refuse}));
  // Another peer asking for the same object has a scope of its own.
  EXPECT_EQ(ask(7, p2p::PeerId::random()).verdict, Verdict::Serve);
}

TEST_F(ServingScope, ASentAnswerEndsTheWaitersEmpty) {
  ask(1, peer);
  ask(2, peer);
  ask(3, peer);
  auto finish = scope.finished(V1RequestId{1}, true, timers.now());
  EXPECT_FALSE(finish.serve);
  ASSERT_EQ(finish.answer_empty.size(), 2u);
  for (auto& channel : finish.answer_empty) (void)channel.send({});
  EXPECT_TRUE(answered_empty(2));
  EXPECT_TRUE(answered_empty(3));
  EXPECT_EQ(scope.size(), 0u);
  // A waiter's own later end finds nothing.
  EXPECT_TRUE(scope.finished(V1RequestId{2}, true, timers.now()).answer_empty.empty());
}

TEST_F(ServingScope, AFailedAnswerServesTheFirstWaiterAndGivesTheRestAFresh8s) {
  ask(1, peer);
  timers.advance(1s);
  ask(2, peer);
  ask(3, peer);
  timers.advance(6s);
  auto finish = scope.finished(V1RequestId{1}, false, timers.now());
  ASSERT_TRUE(finish.serve);
  EXPECT_EQ(finish.serve->request_id, V1RequestId{2});
  timers.advance(7900ms);
  EXPECT_TRUE(scope.unstick(timers.now()).empty()) << "7.9 s after the hand-over is not yet stuck";
  timers.advance(100ms);
  auto jobs = scope.unstick(timers.now());
  ASSERT_EQ(jobs.size(), 1u);
  EXPECT_EQ(jobs[0].request_id, V1RequestId{3});
}

TEST_F(ServingScope, AFailedAnswerWithoutWaitersEndsTheEntry) {
  ask(1, peer);
  EXPECT_FALSE(scope.finished(V1RequestId{1}, false, timers.now()).serve);
  EXPECT_EQ(scope.size(), 0u);
  EXPECT_EQ(ask(2, peer).verdict, Verdict::Serve);
}

TEST_F(ServingScope, AStuckServeIsTakenOverAfter8sAndItsLateEndIsIgnored) {
  ask(1, peer);
  ask(2, peer);
  timers.advance(7900ms);
  EXPECT_TRUE(scope.unstick(timers.now()).empty());
  timers.advance(100ms);
  auto jobs = scope.unstick(timers.now());
  ASSERT_EQ(jobs.size(), 1u);
  EXPECT_EQ(jobs[0].request_id, V1RequestId{2});
  auto late = scope.finished(V1RequestId{1}, true, timers.now());
  EXPECT_TRUE(late.answer_empty.empty());
  EXPECT_FALSE(late.serve);
  EXPECT_EQ(scope.size(), 1u) << "the waiter's serve still runs";
}

TEST_F(ServingScope, ARequestAfter2500msTakesTheEntryOverAndTheWaitersStay) {
  ask(1, peer);
  timers.advance(1s);
  ask(2, peer);
  timers.advance(1500ms);
  EXPECT_EQ(ask(3, peer).verdict, Verdict::Serve);
  // The old serve's end is ignored; the new one's sending answers the parked waiter.
  EXPECT_TRUE(scope.finished(V1RequestId{1}, true, timers.now()).answer_empty.empty());
  EXPECT_EQ(scope.finished(V1RequestId{3}, true, timers.now()).answer_empty.size(), 1u);
}

TEST_F(ServingScope, AWaiterThatFailsAloneLeavesTheServeAlone) {
  ask(1, peer);
  ask(2, peer);
  ask(3, peer);
  auto own = scope.finished(V1RequestId{2}, false, timers.now());
  EXPECT_FALSE(own.serve);
  EXPECT_EQ(scope.finished(V1RequestId{1}, true, timers.now()).answer_empty.size(), 1u);
}

TEST_F(ServingScope, APeerThatLeavesTakesItsEntriesAlong) {
  ask(1, peer);
  ask(2, peer);
  ask(3, p2p::PeerId::random());
  scope.forget_peer(peer);
  EXPECT_EQ(scope.size(), 1u);
  EXPECT_FALSE(scope.finished(V1RequestId{1}, false, timers.now()).serve);
}

}  // namespace
}  // namespace corvetail::app::swarm_task
