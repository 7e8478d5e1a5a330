// One signed operation to many nodes: batches of eight, each ending with its slowest call, the
// rounds that repair a node's "stale_ts" refusal, and one outcome per node.
#include "app/pchat/nodes/node_calls.hpp"

#include <gtest/gtest.h>

#include "app/pchat/transport/node_http_outcome.hpp"
#include "core/node/store_request_form.hpp"
#include "p2p/core/counting_waker.hpp"
#include "tests/app/pchat/pchat_test_env.hpp"
#include "tests/app/task_driver.hpp"

namespace corvetail::app::pchat {
namespace {

using namespace std::chrono_literals;
using app::testing::TaskDriver;

// Most tests call the scripted nodes directly; the batch test puts in slow calls of its own to see
// when each one starts.
class NodeCallsTest : public ::testing::Test, protected testing::ServiceFixture {
 protected:
  NodeOpSpec delivery_put() { return {"/inbox/abc/delivery", to_bytes("sealed"), true, NodeMethod::Put}; }
  // The time a call was signed with, read from its header; it throws if there was no such call.
  std::int64_t signed_time(std::size_t call) {
    return std::stoll(std::string(*header_value(nodes.calls.at(call).second.headers, core::store_wire::kHeaderTs)));
  }
  /// The outcomes of a run that never waits for the clock.
  NodeOutcomes calls(std::vector<std::string> targets, NodeOpSpec spec) {
    auto calling = call_nodes_concurrently(service, std::move(targets), std::move(spec), key);
    p2p::CountingWaker waker;
    auto cx = waker.context();
    auto polled = calling.poll(cx);
    EXPECT_TRUE(polled.is_ready()) << "the calls wait for the clock";
    return polled.is_ready() ? polled.take() : NodeOutcomes{};
  }
  p2p::Keypair key = p2p::Keypair::generate_ed25519();
};

TEST_F(NodeCallsTest, TwentyNodesGoInBatchesOfEightEightAndFourEachWaitingForItsSlowestCall) {
  std::vector<std::string> targets;
  for (int i = 0; i < 20; ++i) targets.push_back("http://node-" + std::to_string(i));
  std::size_t started = 0;
  // Every call answers 201 one second after it started.
  auto transport = nodes.transport(timers);
  // Counts a call when it starts, not when it ends, so the counter shows how far the batches have
  // got.
  transport.http = [&](std::string, NodeRequest) {
    ++started;
    return p2p::make_future<NodeCallResult>(
        [sleep = std::shared_ptr<p2p::Sleep>(timers->sleep(1s))](p2p::Context& cx) -> p2p::Poll<NodeCallResult> {
          if (sleep->poll(cx).is_pending()) return p2p::pending;
          return NodeCallResult(NodeResponse{201, {}, {}});
        });
  };
  // Built anew because the service takes its transport at construction.
  service = std::make_shared<PchatService>(env, transport, PchatServiceConfig{std::nullopt, 10, kServiceRetryPolicy});
  NodeOutcomes outcomes;
  // The coroutine reaches its captures through this lambda object, so the lambda must be a named
  // local that outlives the task.
  auto run = [&]() -> p2p::Task<void> {
    auto calling = call_nodes_concurrently(service, targets, delivery_put(), key);
    outcomes = co_await std::move(calling);
  };
  TaskDriver task(timers, p2p::boxed(run()));
  // The driver has already run the task up to its first wait, so the first batch is under way
  // before the clock moves.
  EXPECT_EQ(started, 8u);
  task.advance(1s, 1s);
  EXPECT_EQ(started, 16u);
  task.advance(1s, 1s);
  // The last batch holds the remaining 20 - 16 = 4; one more second ends it, three in all.
  EXPECT_EQ(started, 20u);
  EXPECT_TRUE(task.advance(1s, 1s));
  ASSERT_EQ(outcomes.size(), 20u);
  EXPECT_EQ(accepting_nodes(outcomes), targets) << "in the order given";
}

TEST_F(NodeCallsTest, AStaleTimeIsSignedAgainAfterTheNodesTimeAndItsThirdAnswerCountsWhateverItIs) {
  // The node claims to hold a time 40 seconds ahead of this clock.
  const std::string stale = R"({"error":"stale_ts","ts":)" + std::to_string(env->now + 40) + "}";
  // Three refusals: the first two are each repaired by signing again, and the third becomes the
  // node's outcome.
  for (int i = 0; i < 3; ++i) nodes.answer("http://a", 409, stale);
  nodes.answer("http://b", 201);
  const auto outcomes = calls({"http://a", "http://b", "http://a"}, delivery_put());
  ASSERT_EQ(outcomes.size(), 2u) << "a node named twice is asked and reported once";
  EXPECT_EQ(outcomes[0].first, "http://a");
  EXPECT_TRUE(outcomes[0].second && outcomes[0].second->outcome.is<NodeHttpOutcome::StaleTimestamp>());
  EXPECT_TRUE(accepted(outcomes[1].second));
  // The first round asks both nodes; the repair rounds go only to the one that refused.
  EXPECT_EQ(nodes.called_nodes(), (std::vector<std::string>{"http://a", "http://b", "http://a", "http://a"}));
  EXPECT_EQ(signed_time(0), env->now);
  EXPECT_EQ(signed_time(2), env->now + 41) << "after the time the node holds";
  // The node still names now + 40, but now + 41 has been used, so the next time must rise above
  // that as well.
  EXPECT_EQ(signed_time(3), env->now + 42);
}

TEST_F(NodeCallsTest, WithoutRisingTimesAStaleRefusalIsFinalAndAClockBefore1970SignsNothing) {
  nodes.answer("http://a", 409, R"({"error":"stale_ts","ts":5})");
  auto spec = delivery_put();
  // The refusal still counts as the node's outcome, but no second call is made to repair it.
  spec.increasing_times = false;
  EXPECT_EQ(calls({"http://a"}, spec).size(), 1u);
  EXPECT_EQ(nodes.calls.size(), 1u);

  env->now = -1;
  // Not even a failed outcome is reported for the node, and the count below is still the one call
  // from the first half.
  EXPECT_TRUE(calls({"http://a"}, delivery_put()).empty());
  EXPECT_EQ(nodes.calls.size(), 1u) << "nothing signed before 1970";
}
}  // namespace
}  // namespace corvetail::app::pchat
