// The Nerve health check: the judgement of one check's answers, and the task over the file on
// the hand-driven clock.
#include "app/nostr/nerve_health_check.hpp"

#include "tests/app/nostr/discovery_fixture.hpp"

namespace corvetail::app::nostr {
namespace {

using namespace std::chrono_literals;
using app::testing::TaskDriver;

// The failures map is the memory between checks: it holds when a url first failed, and the caller
// passes the same map on every call. A failing url keeps its place until its failure is 30 s old,
// so 29 s is still grace and exactly 30 s is dead.
TEST(NerveVerdictsTest, FailuresGetGraceThenGo) {
  std::map<std::string, p2p::Instant> failures;
  const p2p::Instant start{};
  const std::set<std::string> file = {"http://a", "http://b"};
  auto first = classify_nerve_probes(failures, start, {"http://a"}, file, {{"http://a", false}, {"http://b", true}});
  EXPECT_EQ(first.keep, (std::vector<std::string>{"http://a", "http://b"}));
  EXPECT_EQ(first.answering, (std::set<std::string>{"http://a", "http://b"})) << "a answered before: grace";
  ASSERT_EQ(first.failing.size(), 1u);
  EXPECT_EQ(first.failing[0].second, 0s);
  auto second = classify_nerve_probes(failures, start + 29s, first.answering, file, {{"http://a", false}, {"http://b", true}});
  EXPECT_TRUE(second.dead.empty());
  auto third = classify_nerve_probes(failures, start + 30s, second.answering, file, {{"http://a", false}, {"http://b", true}});
  EXPECT_EQ(third.keep, std::vector<std::string>{"http://b"});
  ASSERT_EQ(third.dead.size(), 1u);
  EXPECT_EQ(third.dead[0], (std::pair<std::string, p2p::Duration>{"http://a", 30s}));
  // The verdict also removes the entry, so a url that returns later starts with a new grace
  // period.
  EXPECT_TRUE(failures.empty());
}

TEST(NerveVerdictsTest, AnAnswerClearsTheFailureAndUnprobedUrlsAreForgotten) {
  std::map<std::string, p2p::Instant> failures;
  const p2p::Instant start{};
  (void)classify_nerve_probes(failures, start, {}, {}, {{"http://a", false}, {"http://gone", false}});
  auto back = classify_nerve_probes(failures, start + 31s, {}, {"http://a"}, {{"http://a", true}});
  EXPECT_TRUE(back.dead.empty());
  EXPECT_TRUE(failures.empty());
}

// File lines keep their spelling, slash included, while an announced url loses its trailing slash.
// A url already in the file is not repeated, and a node without an api_url adds nothing.
TEST(NerveVerdictsTest, TargetsAreTheFileThenTheAnnouncedOnes) {
  NerveNodeInfo announced;
  announced.api_url = "http://c/";
  NerveNodeInfo same;
  same.api_url = "http://a";
  NerveNodeInfo without;
  EXPECT_EQ(nerve_targets({"http://a", "http://b/"}, {announced, same, without}),
            (std::vector<std::string>{"http://a", "http://b/", "http://c"}));
}

class NerveHealthCheckTest : public testing::DiscoveryFixture {};

// Checks run at 3 s, 33 s and 63 s. The failure seen at 33 s is 30 s old at 63 s, which is when
// the line goes.
TEST_F(NerveHealthCheckTest, AStoppedNerveLosesItsLineAtTheSecondFailedCheck) {
  write(kNerveNodesFile, "http://a\nhttp://b");
  alive = {"http://a", "http://b"};
  TaskDriver task(timers, p2p::boxed(check_nerve_health(context())));
  task.advance(3s);
  EXPECT_EQ(health_asked.size(), 2u);
  alive = {"http://a"};
  task.advance(30s);
  EXPECT_EQ(file(kNerveNodesFile), "http://a\nhttp://b") << "first failure: kept";
  EXPECT_EQ(log.lines_with("[NERVE-HC] Nerve http://b no contesta a la comprobación de salud (lleva 0 s)").size(), 1u);
  task.advance(30s);
  EXPECT_EQ(file(kNerveNodesFile), "http://a");
  // The payload is 0 although one url is still in the file, so it is not the number of lines left.
  EXPECT_EQ(events_named("nerve-discovered"), std::vector<std::string>{"0"});
  EXPECT_EQ(log.lines_with("[NERVE-HC] Pruned 1 dead nerve(s), 1 alive in file").size(), 1u);
}

TEST_F(NerveHealthCheckTest, WhenNoNerveAnswersNoLineIsRemoved) {
  write(kNerveNodesFile, "http://a\nhttp://b");
  TaskDriver task(timers, p2p::boxed(check_nerve_health(context())));
  // This covers the checks from 3 s to 153 s, far beyond the 30 s grace, so the lines stay because
  // nobody answered and not because time was short.
  task.advance(3s + 5 * 30s);
  EXPECT_EQ(file(kNerveNodesFile), "http://a\nhttp://b");
  EXPECT_TRUE(events_named("nerve-discovered").empty());
  std::lock_guard lock(sets.nerve_urls->mutex);
  EXPECT_TRUE(sets.nerve_urls->urls.empty());
}

}  // namespace
}  // namespace corvetail::app::nostr
