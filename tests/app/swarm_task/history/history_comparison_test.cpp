// The network task's side of a comparison with an own device, against a host whose tables the
// test sets and a sibling the test plays by hand: what the gate reads from the host and the
// registry, the deadline on the hand-driven clock, requests that never leave, and what the host
// is told (the sources' events, a sibling that no longer reconciles).
#include "app/swarm_task/history/history_comparison.hpp"

#include <gtest/gtest.h>

#include "core/store/sqlite/sqlite_store.hpp"
#include "p2p/core/counting_waker.hpp"
#include "p2p/core/manual_timer.hpp"
#include "tests/core/history/fake_history_host.hpp"
#include "tests/core/history/test_peers.hpp"
#include "tests/core/platform/temp_folder.hpp"

namespace corvetail::app::swarm_task {
namespace {

using core::ComparisonStop;
using Event = core::SourceEvent::Kind;

const std::string kComparisonGroup = "grupo-comparado";

// The sibling's part: rounds it is sent, each left waiting unless the case answers it.
struct Sibling {
  enum class Behaves { Waits, Unsent, Refuses };
  Behaves behaves = Behaves::Waits;
  std::vector<command::ReconExchange> rounds;

  ComparisonPorts ports() {
    ComparisonPorts ports;
    ports.send_round = [this](command::ReconExchange asked) {
      if (behaves == Behaves::Unsent) return;  // dropped: its reply closes unanswered
      if (behaves == Behaves::Refuses) {
        // As the node's reconciliation requests pass a refusal on.
        const auto refusal = core::recon::Refused::because(core::recon::RefusalReason::NotReconciling);
        using Failure = core::ReconRequestFailure;
        (void)asked.reply.send(tl::unexpected(Failure{Failure::Kind::Refused, {}, 0, refusal}));
      }
      rounds.push_back(std::move(asked));
    };
    return ports;
  }
};

// Public: the table's cases arrange the fixture themselves.
class HistoryComparisonTest : public ::testing::Test {
 public:
  void SetUp() override {
    auto opened = core::open_store(folder.path() / "db");
    ASSERT_TRUE(opened) << opened.error().message;
    store = *opened;
    fresh();
  }

  /// A new host, registry and sibling, and a run of the group opened with the sibling connected.
  void fresh() {
    host = std::make_shared<core::testing::FakeHistoryHost>();
    registry = std::make_shared<core::BackfillRegistry>();
    sibling = {};
    host->siblings = {sibling_peer};
    host->recon = {sibling_peer};
    auto claimed = core::start_backfill_run(core::BackfillRun(
        host, registry, store, kComparisonGroup, core::backfill_reason::EnterGroup{0, 0, 100}, 1'700'000'000));
    ASSERT_TRUE(claimed);
    run.emplace(std::move(claimed->run));
    token = claimed->token;
  }

  HistoryComparison start() {
    return HistoryComparison(*run, token, core::ComparisonWanted{{sibling_peer, core::LinkKind::Direct}, "entrar"},
                             clock->now());
  }
  std::optional<core::ComparisonResult> step(HistoryComparison& compare, const ComparisonPorts& ports) {
    auto cx = waker.context();
    return compare.step(*run, clock->now(), cx, ports);
  }

  corvetail::testing::TempFolder folder;
  core::SqliteStorePtr store;
  std::shared_ptr<core::testing::FakeHistoryHost> host = std::make_shared<core::testing::FakeHistoryHost>();
  std::shared_ptr<core::BackfillRegistry> registry = std::make_shared<core::BackfillRegistry>();
  std::optional<core::BackfillRun> run;
  std::uint64_t token = 0;
  p2p::PeerId sibling_peer = core::testing::nth_peer(7);
  std::shared_ptr<p2p::ManualTimerSource> clock = std::make_shared<p2p::ManualTimerSource>();
  p2p::CountingWaker waker;
  Sibling sibling;
};

// What stops a comparison before or at its first round, and what the host hears of it.
struct StopCase {
  const char* name;
  std::function<void(HistoryComparisonTest&)> arrange;
  ComparisonStop stopped;
  std::size_t rounds_sent;
  std::vector<Event> events;
  bool still_reconciles = true;
};

TEST_F(HistoryComparisonTest, WhatStopsTheComparisonAndWhatTheHostHears) {
  const std::vector<StopCase> cases = {
      {"the sibling left", [](HistoryComparisonTest& t) { t.host->siblings.clear(); }, ComparisonStop::Disconnected,
       0, {}},
      {"a metered network", [](HistoryComparisonTest& t) { t.host->metered = true; }, ComparisonStop::Metered, 0, {}},
      {"the run lost its group", [](HistoryComparisonTest& t) { t.registry->cancel_group_backfill(kComparisonGroup); },
       ComparisonStop::LeftGroup, 0, {}},
      {"a round that never left", [](HistoryComparisonTest& t) { t.sibling.behaves = Sibling::Behaves::Unsent; },
       ComparisonStop::Failure, 0, {Event::Asked, Event::Failed}},
      {"a sibling that does not reconcile with this device",
       [](HistoryComparisonTest& t) { t.sibling.behaves = Sibling::Behaves::Refuses; },
       ComparisonStop::NotMyAccount, 1, {Event::Asked, Event::Failed}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fresh();
    c.arrange(*this);
    auto compare = start();
    const auto ports = sibling.ports();
    auto result = step(compare, ports);
    ASSERT_TRUE(result) << "settled without waiting";
    EXPECT_TRUE(result->stopped);
    EXPECT_EQ(result->stop_reason, c.stopped);
    EXPECT_EQ(sibling.rounds.size(), c.rounds_sent);
    std::vector<Event> heard;
    for (const auto& [peer, kind] : host->source_events) {
      EXPECT_EQ(peer, sibling_peer);
      heard.push_back(kind);
    }
    EXPECT_EQ(heard, c.events);
    EXPECT_EQ(host->recon.contains(sibling_peer), c.still_reconciles);
  }
}

TEST_F(HistoryComparisonTest, ARoundUnansweredByItsDeadlineCountsAsNoAnswerAndALateAnswerIsDropped) {
  auto compare = start();
  const auto ports = sibling.ports();
  ASSERT_FALSE(step(compare, ports)) << "waits for the round";
  ASSERT_EQ(sibling.rounds.size(), 1u);
  ASSERT_TRUE(compare.next_deadline());
  EXPECT_EQ(*compare.next_deadline() - clock->now(), run->sibling_timings.third + std::chrono::milliseconds(1));

  clock->advance(run->sibling_timings.third);
  EXPECT_FALSE(step(compare, ports)) << "at the deadline itself the round is still awaited";
  clock->advance(std::chrono::milliseconds(1));
  auto result = step(compare, ports);
  ASSERT_TRUE(result);
  EXPECT_EQ(result->stop_reason, ComparisonStop::NoAnswer);
  EXPECT_EQ(host->source_events.back(), (std::pair{sibling_peer, Event::Failed}));
  // The sibling answering now reaches no one.
  EXPECT_FALSE(sibling.rounds.front().reply.send(core::recon::Response{}));
  EXPECT_TRUE(host->recon.contains(sibling_peer));
}

TEST_F(HistoryComparisonTest, AnAnswerWakesTheTaskThatDrivesTheRuns) {
  auto compare = start();
  const auto ports = sibling.ports();
  ASSERT_FALSE(step(compare, ports));
  const auto before = waker.count();
  core::recon::Response answer{core::recon::ReconcileReply{{}, 0}};
  ASSERT_TRUE(sibling.rounds.front().reply.send(std::move(answer)));
  EXPECT_GT(waker.count(), before);
  auto result = step(compare, ports);
  ASSERT_TRUE(result) << "a sibling with nothing of the group ends the comparison";
  EXPECT_EQ(result->stop_reason, ComparisonStop::NothingForMe);
  EXPECT_EQ(host->source_events.back(), (std::pair{sibling_peer, Event::Answered}));
}

TEST_F(HistoryComparisonTest, ASessionLostOnTheBlockingPoolEndsTheComparisonAsAFailure) {
  auto compare = start();
  auto ports = sibling.ports();
  int jobs = 0;
  // The pool loads the own set, then loses the job that begins the session.
  ports.spawn_blocking = [&jobs](std::function<void()> job) {
    if (++jobs == 1) job();
  };
  auto result = step(compare, ports);
  ASSERT_TRUE(result);
  EXPECT_TRUE(result->stopped);
  EXPECT_EQ(result->stop_reason, ComparisonStop::Failure);
  EXPECT_EQ(result->stats.sessions, 0u) << "the statistics from before the session went away";
  EXPECT_TRUE(sibling.rounds.empty());
  EXPECT_TRUE(host->recon.contains(sibling_peer)) << "nothing is marked";
}

}  // namespace
}  // namespace corvetail::app::swarm_task
