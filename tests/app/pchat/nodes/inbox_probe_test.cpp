// Which candidate nodes offer an inbox: recent answers reused within their windows, the rest
// asked "/health", and what they said written back.
#include "app/pchat/nodes/inbox_probe.hpp"

#include <gtest/gtest.h>

#include "p2p/core/counting_waker.hpp"
#include "tests/app/pchat/pchat_test_env.hpp"
#include "tests/p2p/core/log_capture.hpp"

namespace corvetail::app::pchat {
namespace {

// The probe runs against the fixture's scripted nodes and movable clock, so ages are set exactly
// and no test waits.
class InboxProbeTest : public ::testing::Test, protected testing::ServiceFixture {
 protected:
  // One poll has to be enough, since the scripted nodes answer at once; a probe still waiting
  // fails the test and counts as no node found.
  std::vector<std::string> probe() {
    auto probing = probe_inbox_nodes(service);
    p2p::CountingWaker waker;
    auto cx = waker.context();
    auto polled = probing.poll(cx);
    EXPECT_TRUE(polled.is_ready());
    return polled.is_ready() ? polled.take() : std::vector<std::string>{};
  }
  p2p::testing::LogCapture log;
};

// The outcome of a call that got no answer in time.
NodeOutcome silence() { return tl::unexpected(NodeCallError{NodeCallError::Timeout{}}); }

TEST_F(InboxProbeTest, AnAnswerIsReusedWithinItsWindowAndAskedAgainFromItsEnd) {
  enum class Kind { Inbox, NoInbox, LostInbox };
  struct Case {
    Kind kind;
    std::int64_t age;
    bool asked;
  };
  // The windows are 600 seconds for an inbox, 180 for none and 20 for an inbox node that then
  // failed. The end is exclusive: at 599 the answer is reused, at 600 the node is asked. An answer
  // from the future (-1) is not reused.
  const std::vector<Case> cases = {
      {Kind::Inbox, 599, false},    {Kind::Inbox, 600, true},     {Kind::NoInbox, 179, false},
      {Kind::NoInbox, 180, true},   {Kind::LostInbox, 19, false}, {Kind::LostInbox, 20, true},
      {Kind::Inbox, -1, true},
  };
  const auto start = env->now;
  for (const auto& [kind, age, asked] : cases) {
    // A name of its own for each case, so that no state carries over from the one before.
    const std::string node = "http://node-" + std::to_string(static_cast<int>(kind)) + "-" + std::to_string(age);
    env->now = start;
    service->mark_node_inbox(node, kind == Kind::Inbox || kind == Kind::LostInbox);
    // The failure comes on top of a good mark of the same second, which makes it a lost inbox and
    // not a node that never had one.
    if (kind == Kind::LostInbox) service->note_node_failure(node, silence(), false);
    env->now = start + age;
    env->relays = {node};
    nodes.calls.clear();
    nodes.answer(node, 200, R"({"inbox":true,"status":"ok"})");
    const auto offering = probe();
    EXPECT_EQ(!nodes.calls.empty(), asked) << node;
    // Whoever is asked says yes here, so only reused answers can leave the list empty: no inbox at
    // 179 seconds and a lost one at 19.
    EXPECT_EQ(offering.size(), asked || kind == Kind::Inbox ? 1u : 0u) << node;
    nodes.answers.clear();
  }
}

TEST_F(InboxProbeTest, AnswersAreWrittenBackAndSilenceCountsOnlyWhileTheNetworkHeldStill) {
  env->relays = {"http://a", "http://b", "http://c", "http://a"};
  // The number 1 counts as a yes, just as true does.
  nodes.answer("http://a", 200, R"({"inbox":1})");
  nodes.answer("http://b", 200, R"({"inbox":false})");
  EXPECT_EQ(probe(), std::vector<std::string>{"http://a"}) << "each candidate once";
  EXPECT_EQ(nodes.calls.size(), 3u);
  const auto states = service->node_states({"http://a", "http://b", "http://c"});
  EXPECT_EQ(states[0], (NodeState{env->now, true, false, false}));
  EXPECT_EQ(states[1], (NodeState{env->now, false, false, false}));
  EXPECT_EQ(states[2], (NodeState{env->now, false, false, true})) << "silent: down";

  env->relays = {"http://d"};
  // The network changes in the middle of the call, and this node has no answer ready, so its
  // silence may be the network's doing.
  nodes.on_call = [&](const std::string&) { env->change_network(); };
  EXPECT_TRUE(probe().empty());
  EXPECT_FALSE(service->node_states({"http://d"})[0]) << "silent while the network moved: nothing held against it";
}

TEST_F(InboxProbeTest, NoCandidateOrNoInboxWarnsOncePerFiveMinutes) {
  EXPECT_TRUE(probe().empty());
  EXPECT_TRUE(probe().empty());
  EXPECT_EQ(log.lines_with("no hay ningún nodo vivo").size(), 1u);
  // Five minutes on, a live node that offers no inbox gets the other warning, which names how many
  // were asked.
  env->now += 300;
  env->relays = {"http://a"};
  nodes.answer("http://a", 404);
  EXPECT_TRUE(probe().empty());
  EXPECT_EQ(log.lines_with("ninguno de los 1 nodos vivos").size(), 1u);
}

}  // namespace
}  // namespace corvetail::app::pchat
