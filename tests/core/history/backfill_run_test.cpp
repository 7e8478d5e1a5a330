/*
 * Checks the pieces a backfill run is built from, without driving a whole run. A reason fixes the
 * run's label and kind, the kind decides whether the registry grants the claim, and the claimed
 * run with its token is then passed to promotion and to the end of a sibling pass. Around that sit
 * the choice of siblings to ask, the time bounds for asking the nerves, and the pure decision
 * functions that turn a comparison's result into the next step. A fake host records what it was
 * told and asked, so the cases read its lists and counters.
 */
#include "core/history/backfill_run.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "core/history/entering_decisions.hpp"
#include "core/store/messages_insert.hpp"
#include "core/store/settings.hpp"
#include "tests/core/history/fake_history_host.hpp"
#include "tests/core/history/test_peers.hpp"
#include "tests/core/store/store_fixture.hpp"

namespace corvetail::core {
namespace {

using testing::nth_peer;
namespace r = backfill_reason;

TEST(BackfillReason, LabelsAndRunKinds) {
  struct Case {
    BackfillReason reason;
    std::string_view label;
    RunKind kind;
  };
  // EnterGroup shares its label and its Open kind with DeltaWithSibling, so the label alone can't
  // tell an opening from a sibling delta.
  const Case cases[] = {
      {r::FillFromScratch{}, "relleno desde cero", RunKind::Fill},
      {r::FillResumed{5}, "relleno reanudado", RunKind::Fill},
      {r::Preview{5}, "vista previa", RunKind::Preview},
      {r::DeltaWithSibling{5}, "delta con hermano", RunKind::Open},
      {r::ResumeSiblingCut{5}, "retomar el corte del hermano", RunKind::Fill},
      {r::EnterGroup{0, 1, 2}, "delta con hermano", RunKind::Open},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(backfill_reason_label(c.reason), c.label);
    EXPECT_EQ(run_kind_of(c.reason), c.kind) << c.label;
  }
  EXPECT_EQ(minus_one(0), -1);
  EXPECT_EQ(minus_one(1), 0);
  // Negative input is raised to 0 before the subtraction: -7 gives -1, not -8. A result of -1 lets
  // a strict "after" bound still include a row at time 0.
  EXPECT_EQ(minus_one(-7), -1);
  // Bounds are exclusive, so covering the whole of second 5 means asking for what comes after 4.
  // Unlike minus_one, this one stops at 0.
  EXPECT_EQ(from_second_on(5), 4);
  EXPECT_EQ(from_second_on(1), 0);
  EXPECT_EQ(from_second_on(0), 0) << "the wire's after_ts never goes below 0";
  EXPECT_EQ(from_second_on(-7), 0);
}

TEST(BackfillRegistry, ClaimsFollowTheRunKindsAndTheCounterAlwaysAdvances) {
  BackfillRegistry registry;
  const auto preview = registry.claim("g", RunKind::Preview);
  ASSERT_TRUE(preview);
  EXPECT_FALSE(registry.claim("g", RunKind::Preview)) << "a preview never displaces anything";
  const auto open = registry.claim("g", RunKind::Open);
  ASSERT_TRUE(open) << "an opening displaces a preview";
  // The preview took token n, the refused preview n + 1 and the opening n + 2. Callers may rely on
  // tokens growing, not on them being consecutive.
  EXPECT_EQ(*open, *preview + 2) << "the refused claim still used a token";
  EXPECT_FALSE(registry.is_current_run("g", *preview));
  EXPECT_FALSE(registry.claim("g", RunKind::Open));
  EXPECT_FALSE(registry.claim("g", RunKind::Fill));

  EXPECT_TRUE(registry.set_run_flag("g", *open, 1));
  EXPECT_EQ(registry.run_flag("g"), 1);
  // The displaced preview still has its old token. Flag changes and promotion both check it, so a
  // run that lost the group can't alter the state of its successor.
  EXPECT_FALSE(registry.set_run_flag("g", *preview, 0));
  EXPECT_FALSE(registry.promote_to_fill("g", *preview));
  EXPECT_TRUE(registry.promote_to_fill("g", *open));
  EXPECT_FALSE(registry.promote_to_fill("g", *open)) << "already a fill";
  // After the promotion the holder counts as a fill, and a fill doesn't give way to another fill.
  EXPECT_FALSE(registry.claim("g", RunKind::Fill));
}

class BackfillRunTest : public testing::StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    // The fixture owns the store, so the shared pointer gets a deleter that does nothing; the
    // default one would destroy the store a second time.
    store_ptr = std::shared_ptr<SqliteStore>(&store(), [](SqliteStore*) {});
  }
  BackfillRun run(BackfillReason reason = r::FillFromScratch{}) {
    return BackfillRun(host, registry, store_ptr, "grupo-1", reason, 1000);
  }
  std::shared_ptr<testing::FakeHistoryHost> host = std::make_shared<testing::FakeHistoryHost>();
  std::shared_ptr<BackfillRegistry> registry = std::make_shared<BackfillRegistry>();
  SqliteStorePtr store_ptr;
};

TEST_F(BackfillRunTest, StartingAFillMarksTheGroupSyncingAndAPreviewDoesNot) {
  auto preview = start_backfill_run(run(r::Preview{0}));
  ASSERT_TRUE(preview);
  EXPECT_TRUE(host->phases.empty());
  // A refused claim comes back as an empty result, so no run object exists without a token.
  EXPECT_FALSE(start_backfill_run(run(r::Preview{0}))) << "another run keeps the chat";
  auto open = start_backfill_run(run(r::EnterGroup{3, 0, 0}));
  ASSERT_TRUE(open);
  EXPECT_TRUE(host->phases.empty()) << "an opening is not a fill yet";
  EXPECT_TRUE(promote_to_fill(open->run, open->token));
  // The phase is reported at the promotion, not at the claim, and exactly once for this group.
  EXPECT_EQ(host->phases, (std::vector<std::pair<std::string, std::uint8_t>>{{"grupo-1", 1}}));
  // The opening displaced this preview, so its token is stale and the promotion is refused without
  // another phase being recorded.
  EXPECT_FALSE(promote_to_fill(preview->run, preview->token));
}

TEST_F(BackfillRunTest, SiblingPlansLeaveOutPreviewsMeteredNetworksAndSiblingsThatDoNotReconcile) {
  EXPECT_FALSE(build_sibling_plan(run())) << "no sibling connected";
  host->siblings = {nth_peer(1), nth_peer(2), nth_peer(3)};
  host->recon = {nth_peer(2), nth_peer(3)};
  auto plan = build_sibling_plan(run());
  ASSERT_TRUE(plan);
  // The classic plan takes all three connected siblings, including peer 1, which doesn't
  // reconcile; the reconciliation plan further down filters by the recon list.
  ASSERT_EQ(plan->candidates.size(), 3u);
  EXPECT_EQ(plan->state, 6);
  EXPECT_EQ(plan->timings.third, std::chrono::seconds(20));
  EXPECT_FALSE(build_sibling_plan(run(r::Preview{0})));

  auto excluding = run();
  excluding.excluded_sibling = nth_peer(2);
  auto recon = build_recon_sibling_plan(excluding);
  ASSERT_TRUE(recon);
  // Of the reconciling peers 2 and 3, peer 2 is excluded for this run, which leaves peer 3 alone.
  ASSERT_EQ(recon->candidates.size(), 1u);
  EXPECT_EQ(recon->candidates[0].peer, nth_peer(3));
  EXPECT_TRUE(any_sibling_speaks_recon(excluding));
  excluding.excluded_sibling = nth_peer(3);
  host->recon = {nth_peer(3)};
  // With the one reconciling peer excluded, no plan is returned at all, rather than a plan with no
  // candidates.
  EXPECT_FALSE(build_recon_sibling_plan(excluding));
  EXPECT_FALSE(any_sibling_speaks_recon(excluding));

  host->metered = true;
  EXPECT_FALSE(build_sibling_plan(run())) << "metered: the history comes from the nerves";
  EXPECT_FALSE(build_recon_sibling_plan(run()));
  EXPECT_FALSE(any_sibling_speaks_recon(run()));
}

TEST_F(BackfillRunTest, NerveDeltaBoundAndTheDeltaAfterLeaving) {
  constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
  SiblingPlan plan;
  EXPECT_EQ(nerve_delta_bound(plan), std::nullopt);
  plan.first_bound = kMin;
  // Subtracting one from the smallest 64-bit value would overflow, which is undefined for signed
  // integers, so the bound stays where it is.
  EXPECT_EQ(nerve_delta_bound(plan), kMin) << "no wrap below the smallest value";
  plan.first_bound = 500;
  EXPECT_EQ(nerve_delta_bound(plan), 499);
  plan.second_bound = 300;
  // With both bounds set, 500 and 300, the answer is 300 as it stands: the subtraction that made
  // 499 out of 500 applies to the first bound.
  EXPECT_EQ(nerve_delta_bound(plan), 300);

  ASSERT_TRUE(insert_message(store(), testing::text_message("grupo-1", "m1", 1, 250)));
  host->nerves = {nth_peer(8), nth_peer(9)};
  nerve_delta_after_leaving(run(), 900, &plan);
  // Without a plan the time given, 900, is used although the message at 250 is still stored.
  nerve_delta_after_leaving(run(), 900, nullptr);
  const std::vector<std::pair<p2p::PeerId, std::int64_t>> sent = {
      {nth_peer(8), 250}, {nth_peer(9), 250}, {nth_peer(8), 900}, {nth_peer(9), 900}};
  EXPECT_EQ(host->sent, sent) << "bounded by the newest local message, else the time given";
  host->nerves.clear();
  host->request_delta_from_nerves("grupo-1", 5, "Switch-into");
  EXPECT_EQ(host->sent.size(), 4u) << "no nerve connected: nothing asked";
}

TEST_F(BackfillRunTest, SiblingThatWentAwaySpendsTheOpeningsResumeOnce) {
  auto claimed = start_backfill_run(run(r::EnterGroup{0, 0, 10}));
  ASSERT_TRUE(claimed);
  host->resume.opened("grupo-1");
  // These ends leave the opening's resume unspent. The disconnected state, 3, spends it below,
  // provided that the token is the current one.
  for (std::uint8_t end : {2, 4, 5}) end_sibling_pass(claimed->run, claimed->token, end);
  EXPECT_EQ(host->cuts_taken, 0);
  end_sibling_pass(claimed->run, claimed->token + 1, 0);
  EXPECT_EQ(host->cuts_taken, 0) << "a run without the token spends nothing";
  end_sibling_pass(claimed->run, claimed->token, 3);
  EXPECT_EQ(host->cuts_taken, 1);
  EXPECT_FALSE(host->resume.take("grupo-1")) << "once per opening";
  host->resume.opened("grupo-1");
  // Asking for another group fails and must not use up the resume of "grupo-1", which the next
  // line still gets.
  EXPECT_FALSE(host->resume.take("otro"));
  EXPECT_TRUE(host->resume.take("grupo-1"));
}

TEST_F(BackfillRunTest, FillFloorComesFromTheRunningFillThenTheStoredMark) {
  EXPECT_EQ(fill_floor(*registry, store(), "grupo-1"), std::nullopt);
  ASSERT_TRUE(set_fill_mark(store(), "grupo-1", 400, false));
  EXPECT_EQ(fill_floor(*registry, store(), "grupo-1"), 400);
  registry->set_fill_floor("grupo-1", 350);
  // The running fill's floor wins while it is set, even though the stored mark still says 400.
  EXPECT_EQ(fill_floor(*registry, store(), "grupo-1"), 350);
  EXPECT_EQ(group_message_count(store(), "grupo-1"), 0u);
}

TEST(EnteringDecisions, FollowUpsAndWhatEachPassOutcomeLeadsTo) {
  const r::EnterGroup entering{0, 70, 40};
  struct FollowCase {
    std::uint8_t follow_up;
    std::size_t reason_index;
    bool promote;
  };
  // The index is the position of the reason inside the variant, so reordering its alternatives
  // breaks these cases. Follow-up 0 stays a delta and is not promoted; the other three become
  // fills.
  for (const auto& c : {FollowCase{0, 3, false}, {1, 4, true}, {2, 1, true}, {3, 0, true}}) {
    auto follow = follow_up_reason(r::EnterGroup{c.follow_up, 70, 40}, 55);
    EXPECT_EQ(follow.reason.index(), c.reason_index) << int(c.follow_up);
    EXPECT_EQ(follow.promote, c.promote) << int(c.follow_up);
  }
  // The new time, 55, replaces the 40 the opening carried, while the resumed fill below takes its
  // floor, 70, from the opening itself.
  EXPECT_EQ(std::get<r::DeltaWithSibling>(follow_up_reason(entering, 55).reason).since, 55);
  EXPECT_EQ(std::get<r::FillResumed>(follow_up_reason(r::EnterGroup{2, 70, 40}, 55).reason).floor, 70);

  using S = ComparisonStop;
  using D = PassDecision;
  struct Case {
    std::optional<S> stopped;
    std::uint8_t follow_up;
    D decision;
    NextStep next;
  };
  // The decision takes the stop code and the follow-up, the next step the stop code alone. An
  // empty code means that the comparison confirmed the history.
  const Case cases[] = {
      {std::nullopt, 0, D::Confirmed, NextStep::DeltaAfter},
      {S::NoRecon, 3, D::ClassicWithSibling, NextStep::ClassicWithSibling},
      {S::NotMyAccount, 3, D::ClassicWithSibling, NextStep::ClassicWithSibling},
      {S::OffProtocol, 2, D::ClassicWithSibling, NextStep::ClassicWithSibling},
      {S::BrokenAnswer, 0, D::ClassicWithSibling, NextStep::ClassicWithSibling},
      {S::LeftGroup, 2, D::LeftGroup, NextStep::DeltaOnly},
      {S::Disconnected, 2, D::FillFromFloor, NextStep::DeltaAfterStopped},
      {S::NothingForMe, 3, D::DeltaAfter, NextStep::DeltaAfterStopped},
      {S::SessionsExhausted, 1, D::DeltaAfter, NextStep::DeltaAfterStopped},
  };
  for (const auto& c : cases) {
    // The fallback serves the failure message alone: a failing confirmed case prints the number of
    // Failure.
    EXPECT_EQ(decide_after_pass(c.stopped, c.follow_up), c.decision) << int(c.stopped.value_or(S::Failure));
    EXPECT_EQ(next_step_after_comparison(c.stopped), c.next);
  }

  // Two different ends, Failure and NoProgress, fold into one stop code, so the code can't be
  // mapped back to the end.
  const std::pair<SiblingEnd, S> ends[] = {
      {SiblingEnd::NoAnswer, S::NoAnswer},     {SiblingEnd::Failure, S::Failure},
      {SiblingEnd::Empty, S::NothingForMe},    {SiblingEnd::Disconnected, S::Disconnected},
      {SiblingEnd::Metered, S::Metered},       {SiblingEnd::NoProgress, S::Failure},
  };
  for (const auto& [end, code] : ends) EXPECT_EQ(window_end_code(end), code) << int(end);
  const std::pair<S, std::uint8_t> states[] = {
      {S::NoAnswer, 0}, {S::Failure, 2}, {S::Disconnected, 3}, {S::Metered, 4}, {S::NothingForMe, 1}};
  for (const auto& [code, state] : states) EXPECT_EQ(plan_state_after(code), state) << int(code);

  // The first flag wins outright and the second decides next. With neither set, follow-ups 0 and 1
  // need just the nerve delta, while 2 and 3 start the driver.
  EXPECT_EQ(entering_start(true, true, 0), EnteringStart::SiblingPass);
  EXPECT_EQ(entering_start(false, true, 3), EnteringStart::ClassicDriver);
  EXPECT_EQ(entering_start(false, false, 0), EnteringStart::NerveDelta);
  EXPECT_EQ(entering_start(false, false, 1), EnteringStart::NerveDelta);
  EXPECT_EQ(entering_start(false, false, 2), EnteringStart::Driver);
  EXPECT_EQ(entering_start(false, false, 3), EnteringStart::Driver);
}

}  // namespace
}  // namespace corvetail::core
