// The service's own memory: the node table and its accounting of node answers, the request
// clock, the nodes saved with the delivery record, and the settings keys of its log lines.
#include "app/pchat/service/pchat_service.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>

#include "core/store/settings.hpp"
#include "tests/app/pchat/pchat_test_env.hpp"
#include "tests/p2p/core/log_capture.hpp"

namespace corvetail::app::pchat {
namespace {

using testing::ServiceFixture;

// Goes through node_outcome, so the tests see a status and body sorted the way the service's
// callers get them.
NodeOutcome answered(std::uint16_t status, std::string body = "") {
  return node_outcome(NodeResponse{status, {}, to_bytes(body)});
}
NodeOutcome silence() { return tl::unexpected(NodeCallError{NodeCallError::Timeout{}}); }
NodeOutcome failed() { return tl::unexpected(NodeCallError{NodeCallError::Failed{"x"}}); }
NodeOutcome bad_answer() { return tl::unexpected(NodeCallError{NodeCallError::BadAnswer{}}); }

class PchatServiceTest : public ::testing::Test, protected ServiceFixture {
 protected:
  // Empty when the table holds nothing about the node. The answers come in the order asked, so the
  // single one is at index 0.
  std::optional<NodeState> state_of(const std::string& node) { return service->node_states({node})[0]; }
  p2p::testing::LogCapture log;
};

TEST_F(PchatServiceTest, OnlySilenceCountsAgainstANodeAndOnlyWhileTheNetworkHeldStill) {
  struct Case {
    std::string what;
    std::optional<NodeState> before;
    NodeOutcome outcome;
    bool network_changed;
    std::optional<NodeState> after;
  };
  const auto now = env->now;
  // An inbox seen 50 s ago. Where a case expects this value back, the unchanged time shows that
  // the entry was not touched.
  const NodeState with_inbox{now - 50, true, false, false};
  // Silence marks the node as down, and its third field remembers whether it had an inbox. A bare
  // 404 or a 405 means the node has no such route, so it loses the inbox but is not down. A 404
  // whose body says not_found is about one item and changes nothing, like a refused clock, a
  // throttled request or an oversized answer.
  const std::vector<Case> cases = {
      {"silent, had an inbox", with_inbox, silence(), false, NodeState{now, false, true, true}},
      {"failed, never seen", std::nullopt, failed(), false, NodeState{now, false, false, true}},
      {"silent while the network changed", with_inbox, silence(), true, with_inbox},
      {"an answer too large", with_inbox, bad_answer(), false, with_inbox},
      {"no such route", with_inbox, answered(404), false, NodeState{now, false, false, false}},
      {"method not allowed", std::nullopt, answered(405), false, NodeState{now, false, false, false}},
      {"not found", with_inbox, answered(404, R"({"error":"not_found"})"), false, with_inbox},
      {"refused clock", std::nullopt, answered(401, R"({"error":"stale_timestamp"})"), false, std::nullopt},
      {"throttled", with_inbox, answered(429), false, with_inbox},
      {"accepted", std::nullopt, answered(200), false, std::nullopt},
  };
  for (const auto& [what, before, outcome, changed, after] : cases) {
    // One node name per case, so no case sees the state of another.
    const std::string node = "http://" + what;
    if (before) {
      // The mark takes its time from the clock, so the clock is set back for it and restored
      // before the failure is noted.
      env->now = before->at;
      service->mark_node_inbox(node, true);
      env->now = now;
    }
    service->note_node_failure(node, outcome, changed);
    EXPECT_EQ(state_of(node), after) << what;
  }
}

TEST_F(PchatServiceTest, AClockRefusalWarnsOnceAnHourForAllNodes) {
  const auto refused = answered(401, R"({"error":"stale_timestamp"})");
  service->note_node_failure("http://a", refused, false);
  // One second short of the hour, and another node: the limit is shared, so b stays silent here.
  env->now += 3'599;
  service->note_node_failure("http://b", refused, false);
  EXPECT_EQ(log.lines_with("rechaza las peticiones por la hora").size(), 1u);
  EXPECT_EQ(log.lines_with("el nodo http://a rechaza").size(), 1u);
  // Now 3600 s have passed since the warning about a, and b gets its own line.
  env->now += 1;
  service->note_node_failure("http://b", refused, false);
  EXPECT_EQ(log.lines_with("el nodo http://b rechaza").size(), 1u);
  env->now -= 10;  // a clock that went back warns again
  service->note_node_failure("http://c", refused, false);
  // One line each for a, b and c; the call made at 3599 s added none.
  EXPECT_EQ(log.lines_with("rechaza las peticiones por la hora").size(), 3u);
}

TEST_F(PchatServiceTest, ANewNetworkForgetsTheSilentNodesOnly) {
  // Two nodes are down, one marked directly and one through a failed call, and both are forgotten.
  // The node with an inbox stays.
  service->mark_node_down("http://a");
  service->note_node_failure("http://b", failed(), false);
  service->mark_node_inbox("http://c", true);
  EXPECT_EQ(service->forget_down_nodes(), 2u);
  EXPECT_EQ(log.lines_with("[PCHAT] red nueva: se vuelven a probar 2 nodo(s) que no contestaban").size(), 1u);
  EXPECT_EQ(state_of("http://a"), std::nullopt);
  EXPECT_TRUE(state_of("http://c"));
  EXPECT_EQ(service->forget_down_nodes(), 0u);
  EXPECT_EQ(log.lines_with("red nueva").size(), 1u) << "nothing forgotten, nothing said";
}

TEST_F(PchatServiceTest, FreshInboxNodesAreTheCandidatesWhoseInboxAnswerIsUnderTenMinutesOld) {
  // The node a is listed twice but must come back once, and the result keeps the order of this
  // list.
  env->relays = {"a", "b", "a", "c", "d", "e"};
  const auto now = env->now;
  const auto mark = [&](const std::string& node, std::int64_t at, bool inbox) {
    env->now = at;
    service->mark_node_inbox(node, inbox);
  };
  // The limit is exclusive: 599 s is fresh, 600 s is not. A time in the future, as for c, does not
  // count either.
  mark("a", now - 599, true);
  mark("b", now - 600, true);
  mark("c", now + 1, true);
  mark("d", now, false);
  mark("e", now, true);
  env->now = now;
  EXPECT_EQ(service->fresh_inbox_nodes(), (std::vector<std::string>{"a", "e"}));
  // The argument is the sequence number read before a call, and a different current one means the
  // network changed meanwhile.
  EXPECT_TRUE(service->network_changed_since(1)) << "the sequence moved";
  EXPECT_FALSE(service->network_changed_since(0));
  env->tracks_network = false;
  EXPECT_TRUE(service->network_changed_since(0)) << "a host without a sequence excuses every failure";
}

TEST_F(PchatServiceTest, SignedTimesKeepRisingPerKeyAndANodeTimeTooFarAheadIsNotBelieved) {
  const SigningKeyId key{1}, other{2};
  EXPECT_EQ(service->next_request_timestamp(key, 1'000), 1'000);
  // The same second again gives the last time plus one, so no two requests of a key carry the same
  // time.
  EXPECT_EQ(service->next_request_timestamp(key, 1'000), 1'001);
  EXPECT_EQ(service->next_request_timestamp(other, 1'000), 1'000);
  // The node is 100 s ahead, which is believed: the next time is 1501 although the clock says
  // 1400.
  service->note_node_time(key, 1'500, 1'400);
  EXPECT_EQ(service->next_request_timestamp(key, 1'400), 1'501);
  // 400 s ahead is too far. The time is ignored with a log line, and the count goes on from 1501
  // to 1502.
  service->note_node_time(key, 1'800, 1'400);
  EXPECT_EQ(log.lines_with("[PCHAT] un nodo dice guardar una hora 400 s por delante: no se cree").size(), 1u);
  EXPECT_EQ(service->next_request_timestamp(key, 1'400), 1'502);
  service->note_node_time(key, 1'000, 1'400);
  EXPECT_EQ(service->next_request_timestamp(key, 1'400), 1'503) << "a node's earlier time never lowers it";
  const SigningKeyId largest{3};
  // The node's time equals the clock given, so it is believed. Adding one would overflow, so the
  // largest value is repeated.
  service->note_node_time(largest, std::numeric_limits<std::int64_t>::max(), std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(service->next_request_timestamp(largest, 0), std::numeric_limits<std::int64_t>::max()) << "saturates";
}

TEST_F(PchatServiceTest, TheRequestClockStartsOverPastTwentyThousandKeysForANewKeyOnly) {
  for (std::uint32_t i = 0; i < kNodeClockMaxKeys; ++i) {
    SigningKeyId key{};
    // The counter fills the first four bytes, which is enough to make each key different.
    std::memcpy(key.data(), &i, sizeof i);
    (void)service->next_request_timestamp(key, 5'000);
  }
  const SigningKeyId known{};  // the first key filled, i = 0
  // The last time was 5000, so the answer is 5001 and not the 1000 asked for, even with the map
  // full.
  EXPECT_EQ(service->next_request_timestamp(known, 1'000), 5'001) << "a known key keeps the map";
  SigningKeyId fresh{};
  // Its last bytes are 0xff, while the counted keys have zeros there, so it cannot be one of them.
  fresh.fill(0xff);
  EXPECT_EQ(service->next_request_timestamp(fresh, 1'000), 1'000);
  EXPECT_EQ(service->next_request_timestamp(known, 1'000), 1'000) << "the new key emptied the map";
}

TEST_F(PchatServiceTest, NoInboxNodeIsReportedOnceEveryFiveMinutes) {
  service->report_no_inbox_nodes(3);
  env->now += 299;
  // Within 300 s of the first report nothing is said, even though the number of live nodes has
  // changed.
  service->report_no_inbox_nodes(0);
  EXPECT_EQ(log.lines_with("[PCHAT] ninguno de los 3 nodos vivos ofrece bandeja o contesta ahora").size(), 1u);
  EXPECT_TRUE(log.lines_with("no hay ningún nodo vivo").empty());
  env->now += 1;
  service->report_no_inbox_nodes(0);
  EXPECT_EQ(log.lines_with("[PCHAT] no hay ningún nodo vivo: el buzón y el estado de la cuenta esperan").size(), 1u);
}

TEST_F(PchatServiceTest, TheSavedDeliveryNodesAreReadForTheirOwnEpochOnly) {
  service->save_delivery_nodes("pchat:delivery_nodes", 3, {"b", "a"});
  // The nodes are written in sorted order, whatever order they were given in.
  EXPECT_EQ(core::get_config(*store, "pchat:delivery_nodes").value(), R"({"epoch":3,"nodes":["a","b"]})");
  EXPECT_EQ(service->load_delivery_nodes(3), (std::set<std::string>{"a", "b"}));
  EXPECT_TRUE(service->load_delivery_nodes(4).empty());
  // Key order, a plain array and an unknown extra key are all accepted. A missing list, a repeated
  // epoch or a wrong type gives no nodes. 4294967301 is 2^32 + 5 and would become 5 if it were cut
  // to 32 bits, so it must be refused.
  const std::vector<std::pair<std::string, std::set<std::string>>> stored = {
      {R"({"nodes":["x"],"epoch":5})", {"x"}},
      {R"([5,["x"]])", {"x"}},
      {R"({"epoch":5,"nodes":["x"],"other":1})", {"x"}},
      {R"({"epoch":5})", {}},
      {R"({"epoch":5,"nodes":["x"],"epoch":6})", {}},
      {R"({"epoch":"5","nodes":["x"]})", {}},
      {R"({"epoch":5,"nodes":[1]})", {}},
      {R"({"epoch":4294967301,"nodes":["x"]})", {}},
      {"not json", {}},
  };
  for (const auto& [text, expected] : stored) {
    ASSERT_TRUE(core::set_config(*store, "pchat:delivery_nodes", text));
    EXPECT_EQ(service->load_delivery_nodes(5), expected) << text;
  }
}

TEST(LoggableKeyTest, AKeyIsShownUpToItsSecondColon) {
  EXPECT_EQ(loggable_key("pchat:epoch"), "pchat:epoch");
  // What follows the second colon is the node's address, which is kept out of the log.
  EXPECT_EQ(loggable_key("pchat:cursor:http://node:8080"), "pchat:cursor:");
  EXPECT_EQ(loggable_key("plain"), "plain");
}

}  // namespace
}  // namespace corvetail::app::pchat
