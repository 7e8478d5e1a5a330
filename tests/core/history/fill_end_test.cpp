/*
 * Checks what happens when a history fill ends: which gap is noted, which delta is asked of the
 * nerves afterwards and from what time, and what becomes of the sibling's cut. The first test
 * takes the bound calculation alone; the fixture then runs the end functions against a real store,
 * a registry and a fake host. A test arranges rows, a fill mark and perhaps a plan, describes the
 * finished fill in a FillEnd, and reads results from the returned delta, the settings and the log.
 * Store, registry and host are shared by the runs of one test, so earlier calls can affect later
 * ones.
 */
#include "core/history/fill_end.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "core/history/cut_note.hpp"
#include "core/history/history_settings.hpp"
#include "core/history/pass_end.hpp"
#include "core/store/groups.hpp"
#include "core/store/messages_insert.hpp"
#include "core/store/settings.hpp"
#include "core/store/sync_state.hpp"
#include "tests/core/history/fake_history_host.hpp"
#include "tests/core/history/test_peers.hpp"
#include "tests/core/store/store_fixture.hpp"
#include "tests/p2p/core/log_capture.hpp"

namespace corvetail::core {
namespace {

using testing::nth_peer;
namespace r = backfill_reason;

TEST(FillDeltaBound, ThePlanFirstThenWhatTheMarkSays) {
  SiblingPlan bounded;
  // A first bound is asked from one below it, but never above the newest row: 500 gives 499 when
  // the newest is 900, and 400 when the newest is 400. The second bound of 300 is used as it
  // stands.
  bounded.first_bound = 500;
  SiblingPlan below;
  below.second_bound = 300;
  SiblingPlan unbounded;
  const FillMarkReading none{std::nullopt, false};
  // The mark's value of 40 shows up in no result; only its flag counts. A vouched mark gives the
  // newest time minus one, and an unreadable mark is treated the same way, while an own mark asks
  // for nothing.
  const FillMarkReading own{FillMark{40, false}, false};
  const FillMarkReading vouched{FillMark{40, true}, false};
  const FillMarkReading failed{std::nullopt, true};
  struct Case {
    const char* what;
    const SiblingPlan* plan;
    FillMarkReading mark;
    std::int64_t newest;
    std::optional<std::int64_t> after;
    bool from_plan;
  };
  const Case cases[] = {
      {"plan above the newest row", &bounded, none, 400, 400, true},
      {"plan below the newest row", &bounded, none, 900, 499, true},
      {"plan's lower bound only", &below, own, 900, 300, true},
      {"plan without bounds, vouched mark", &unbounded, vouched, 400, 399, false},
      {"no plan, vouched mark, nothing local", nullptr, vouched, 0, -1, false},
      {"unreadable mark", nullptr, failed, 50, 49, false},
      {"own mark", nullptr, own, 400, std::nullopt, false},
      {"no mark", nullptr, none, 400, std::nullopt, false},
  };
  for (const auto& c : cases) {
    const auto bound = fill_delta_bound(c.plan, c.mark, c.newest);
    ASSERT_EQ(bound.has_value(), c.after.has_value()) << c.what;
    if (!bound) continue;
    EXPECT_EQ(bound->after, *c.after) << c.what;
    EXPECT_EQ(bound->from_plan, c.from_plan) << c.what;
  }
}

class FillEndTest : public testing::StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    // The fixture keeps ownership of the store. The empty deleter stops the shared pointer from
    // freeing it, so no copy of the pointer may be used after the fixture is gone.
    store_ptr = std::shared_ptr<SqliteStore>(&store(), [](SqliteStore*) {});
    Group group;
    group.id = "grupo-1";
    group.name = "Grupo";
    group.creator_peer_id = nth_peer(99).to_bytes();
    ASSERT_TRUE(upsert_group(store(), group));
    // The claim is dereferenced unchecked, which relies on a new registry having no run for this
    // group. The token is what the end functions are later given.
    token = *registry->claim("grupo-1", RunKind::Fill);
  }
  // Builds a new run on every call over the same host, registry and store. Changes to those are
  // seen by the next run, but a field set on one returned run is not carried over.
  BackfillRun run() { return BackfillRun(host, registry, store_ptr, "grupo-1", r::FillFromScratch{}, 10'000); }
  void insert_rows(std::int64_t from, std::int64_t to) {
    for (auto t = from; t <= to; ++t) {
      ASSERT_TRUE(insert_message(store(), testing::text_message("grupo-1", "m" + std::to_string(t), 1, t)));
    }
  }
  /// A fill walked by one archive over the whole history.
  FillEnd archive_fill(std::int64_t total_at_start, std::int64_t total_at_end, std::optional<std::int64_t> newest) {
    FillEnd end;
    end.window_total = total_at_end;
    end.current_source = archive;
    end.summary.source = archive;
    end.summary.covers_all = true;
    end.summary.total_at_start = total_at_start;
    end.summary.total_at_end = total_at_end;
    end.summary.newest_at = newest;
    return end;
  }
  // A failed read and an absent key both come back as no value, so a test that expects nothing
  // here does not tell them apart.
  std::optional<std::string> setting(const std::string& key) {
    auto value = get_config(store(), key);
    return value ? *value : std::nullopt;
  }

  const p2p::PeerId archive = nth_peer(9);
  std::shared_ptr<testing::FakeHistoryHost> host = std::make_shared<testing::FakeHistoryHost>();
  std::shared_ptr<BackfillRegistry> registry = std::make_shared<BackfillRegistry>();
  SqliteStorePtr store_ptr;
  std::uint64_t token = 0;
  p2p::testing::LogCapture log;
};

TEST_F(FillEndTest, CompleteFillFromOneArchiveNotesTheGapAndAsksNoDelta) {
  insert_rows(1, 100);
  ASSERT_TRUE(set_fill_mark(store(), "grupo-1", 0, false));
  registry->set_fill_floor("grupo-1", 0);
  EXPECT_FALSE(end_of_fill(run(), archive_fill(120, 118, 100)));
  // The gap is the total at the end minus the rows held, 118 - 100 = 18. Using the total at the
  // start would have given 20.
  EXPECT_EQ(setting(gap_key("grupo-1") + ":" + archive.to_base58()), "18");
  EXPECT_EQ(setting(fill_mark_key("grupo-1")), std::nullopt);
  EXPECT_EQ(registry->fill_floor("grupo-1"), std::nullopt);
  EXPECT_EQ(log.lines_with("brecha 18 frente a").size(), 1u);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM config WHERE key LIKE 'hist:gap:%'"), 1);
}

// Why a fill that cannot vouch for the whole history by itself asks the nerves from just below
// its newest row, in the order the reasons count.
TEST_F(FillEndTest, FillThatCannotVouchForItselfAsksTheNervesWhy) {
  insert_rows(1, 10);
  struct Case {
    std::function<void(FillEnd&)> arrange;
    std::string reason;
  };
  // Cases that set two flags show the precedence: a resumed fill wins over several sources, which
  // wins over unsaved rows. The sibling case has to come last, because it changes the shared host
  // and would still apply to later turns.
  const Case cases[] = {
      {[](FillEnd& e) { e.summary.covers_all = false; e.summary.several_sources = true; }, "Tras un relleno reanudado"},
      {[](FillEnd& e) { e.summary.several_sources = true; e.summary.unsaved_rows = 2; }, "Tras un relleno de varias fuentes"},
      {[](FillEnd& e) { e.summary.unsaved_rows = 2; }, "Tras un relleno con filas sin guardar"},
      {[this](FillEnd&) { host->siblings = {archive}; }, "Tras un relleno que no recorrió un archivo"},
  };
  for (const auto& c : cases) {
    auto end = archive_fill(10, 10, 10);
    c.arrange(end);
    const auto delta = end_of_fill(run(), end);
    ASSERT_TRUE(delta) << c.reason;
    EXPECT_EQ(delta->reason, c.reason);
    EXPECT_EQ(delta->after, 9);
  }
  // None of the four ends may note a gap, since the fill itself could not vouch for having
  // everything.
  EXPECT_EQ(setting(gap_key("grupo-1") + ":" + archive.to_base58()), std::nullopt);
}

// A fill that ends short of the total its source showed, and cannot vouch for itself, asks that
// source the same delta the nerves get, unless it is one of them: a group without nerves has the
// hole filled from its member.
TEST_F(FillEndTest, AHoleTheSourcesTotalShowsIsAskedOfThatSourceToo) {
  insert_rows(1, 10);
  const auto member = nth_peer(5);
  struct Case {
    const char* name;
    std::int64_t total;
    std::vector<p2p::PeerId> nerves;
    std::optional<p2p::PeerId> asked;
  };
  // Ten rows are held, so a total of 40 shows a hole and a total of 10 does not. A source that is
  // already a nerve gets the delta anyway and is not named as member.
  const Case cases[] = {
      {"a member shows 40", 40, {}, member},
      {"the source is a nerve", 40, {member}, std::nullopt},
      {"the count reached the total", 10, {}, std::nullopt},
  };
  for (const auto& c : cases) {
    host->nerves = c.nerves;
    auto end = archive_fill(c.total, c.total, 10);
    // The summary's source stays the archive, so the member expected below shows that the delta
    // follows current_source.
    end.current_source = member;
    end.summary.covers_all = false;
    const auto delta = end_of_fill(run(), end);
    ASSERT_TRUE(delta) << c.name;
    EXPECT_EQ(delta->reason, "Tras un relleno reanudado") << c.name;
    EXPECT_EQ(delta->member, c.asked) << c.name;
  }
  // Counted before the next part runs: of the three cases, only the first logs that the hole is
  // asked of its source.
  EXPECT_EQ(log.lines_with("muestra el hueco").size(), 1u);

  // This fill covers everything by its own summary; the vouched mark is what now calls for a
  // check.
  ASSERT_TRUE(set_fill_mark(store(), "grupo-1", 7, true));
  host->nerves.clear();
  auto vouched = archive_fill(40, 40, 10);
  vouched.current_source = member;
  const auto delta = end_of_fill(run(), vouched);
  ASSERT_TRUE(delta);
  EXPECT_EQ(delta->reason, "Tras lo que avaló un hermano");
  EXPECT_EQ(delta->member, member) << "what a sibling vouched for, short of the member's total";
}

TEST_F(FillEndTest, WhatASiblingVouchedForIsCheckedByTheNerves) {
  // Six rows against a total of 6 leave no hole, so the delta can come only from the plan or the
  // mark.
  insert_rows(395, 400);
  SiblingPlan plan;
  plan.first_bound = 500;
  auto end = archive_fill(6, 6, 400);
  // The fill end holds a plain pointer, so the plan has to live until the last call that uses it.
  end.plan = &plan;
  auto delta = end_of_fill(run(), end);
  ASSERT_TRUE(delta);
  EXPECT_EQ(delta->after, 400);
  EXPECT_EQ(delta->reason, "Tras el hermano");

  ASSERT_TRUE(set_fill_mark(store(), "grupo-1", 7, true));
  end.plan = nullptr;
  delta = end_of_fill(run(), end);
  ASSERT_TRUE(delta);
  // The mark asks from one below the newest row, 400 - 1, whereas the plan's bound of 500 was
  // capped at 400 itself.
  EXPECT_EQ(delta->after, 399);
  EXPECT_EQ(delta->reason, "Tras lo que avaló un hermano");
  EXPECT_EQ(setting(gap_key("grupo-1") + ":" + archive.to_base58()), std::nullopt) << "no gap when vouched";
}

TEST_F(FillEndTest, VouchedMarkWithNothingLocalAsksFromTheStartAndADeletedGroupGetsNoGap) {
  ASSERT_TRUE(set_fill_mark(store(), "grupo-1", 7, true));
  // No newest row counts as time 0, and one below that is -1, which takes in the whole history.
  auto delta = end_of_fill(run(), archive_fill(5, 5, std::nullopt));
  ASSERT_TRUE(delta);
  EXPECT_EQ(delta->after, -1);

  // Nothing held against a total of 5 would otherwise look like a gap of 5; without the group's
  // row, neither a gap nor a delta may result.
  ASSERT_TRUE(delete_group_row(store(), "grupo-1"));
  EXPECT_FALSE(end_of_fill(run(), archive_fill(5, 5, std::nullopt)));
  EXPECT_EQ(log.lines_with("sin brecha: el grupo ya no está").size(), 1u);
  EXPECT_EQ(setting(gap_key("grupo-1") + ":" + archive.to_base58()), std::nullopt);
}

TEST_F(FillEndTest, SiblingMarkWithoutAMarkWritesNothing) {
  // Having no mark is a success, not an error, and must not create one.
  EXPECT_TRUE(ensure_sibling_mark(run()));
  EXPECT_EQ(setting(fill_mark_key("grupo-1")), std::nullopt);
  ASSERT_TRUE(set_fill_mark(store(), "grupo-1", 3, true));
  EXPECT_TRUE(ensure_sibling_mark(run()));
  EXPECT_EQ(setting(fill_mark_key("grupo-1")), "3");
}

TEST_F(FillEndTest, DeltaAfterTheSiblingIsBoundedByItsPlanAndReleasesTheRun) {
  insert_rows(300, 320);
  SiblingPlan plan;
  plan.first_bound = 310;
  // The plan's 310 gives 309 and overrides the fallback of 50, which would ask for far more than
  // needed.
  auto delta = after_sibling_done(run(), token, 50, 21, &plan, std::chrono::seconds(1));
  EXPECT_EQ(delta.after, 309);
  EXPECT_EQ(delta.reason, "Tras el hermano");
  EXPECT_FALSE(registry->is_running("grupo-1"));
  // The first call already released the run, yet a second call with the same token still returns a
  // bound.
  EXPECT_EQ(after_sibling_done(run(), token, 50, 21, nullptr, {}).after, 50) << "without a plan, the fallback";
}

// ---- the end of the pass after a comparison ------------------------------------------------------

// A sibling that stopped reconciling with us closes its cut only once the group holds its total,
// or, short of it, while its pass was still open.
TEST_F(FillEndTest, CutOfASiblingThatStoppedReconcilingClosesOnlyWhenTheCountAllowsIt) {
  struct Case {
    std::int64_t local;
    SiblingEnd state;
    bool deleted;
  };
  // The total is 500. One row short, the cut goes only if its pass was still open; with all 500
  // rows, it goes even after NoAnswer.
  const Case cases[] = {
      {499, SiblingEnd::Open, true},
      {499, SiblingEnd::NoAnswer, false},
      {500, SiblingEnd::NoAnswer, true},
  };
  std::int64_t inserted = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.local) + " local, state " + std::to_string(static_cast<int>(c.state)));
    // Rows add up over the turns, so local counts must not fall from case to case. For the second
    // case the range is 500 to 499 and nothing is inserted.
    insert_rows(inserted + 1, c.local);
    inserted = c.local;
    const CutNote note{100, 500, 1000, nth_peer(1), true};
    // Written anew each turn, because the previous one may have deleted it.
    ASSERT_TRUE(write_cut_note(store(), "grupo-1", note));
    std::optional<SiblingCut> cut = SiblingCut{100, nth_peer(1), CutExact::Yes, 500, 1000, c.state};
    ComparisonResult refused;
    // An exact cut normally waits for a comparison by ids. As this comparison was stopped, the
    // count and the state of the pass decide instead.
    refused.stopped = true;
    refused.stop_reason = ComparisonStop::NotMyAccount;
    token = *registry->claim("grupo-1", RunKind::Fill);
    const auto end = finish_pass(run(), token, true, archive_fill(500, 500, c.local), cut,
                                 ComparedSibling{nth_peer(1), refused});
    EXPECT_EQ(end.outcome, BackfillOutcome::Done);
    EXPECT_EQ(read_cut_note(store(), "grupo-1").has_value(), !c.deleted);
    EXPECT_EQ(cut.has_value(), !c.deleted) << "a deletion consumes the run's cut";
  }
}

TEST_F(FillEndTest, OnlyAPagingSiblingThatReconcilesAndIsNotExcludedIsComparedAfterThePass) {
  host->recon = {nth_peer(1), nth_peer(2)};
  struct Case {
    const char* what;
    std::uint8_t state;
    std::size_t cursor;
    std::uint8_t status;
    std::optional<p2p::PeerId> excluded;
    std::optional<p2p::PeerId> compared;
  };
  // Only the candidate under the cursor is considered. When the first is left out or excluded, the
  // result is none, although the second one reconciles and would qualify.
  const Case cases[] = {
      {"paging", 7, 0, 0, std::nullopt, nth_peer(1)},
      {"as built", 6, 0, 0, std::nullopt, std::nullopt},
      {"stalled", 5, 0, 0, std::nullopt, std::nullopt},
      {"cursor past the list", 7, 3, 0, std::nullopt, std::nullopt},
      {"left out", 7, 0, 3, std::nullopt, std::nullopt},
      {"excluded", 7, 0, 0, nth_peer(1), std::nullopt},
      {"does not reconcile", 7, 2, 0, std::nullopt, std::nullopt},
      {"second candidate", 7, 1, 0, nth_peer(1), nth_peer(2)},
  };
  for (const auto& c : cases) {
    SiblingPlan plan;
    for (std::uint32_t n : {1, 2, 3}) plan.candidates.push_back(SiblingCandidate{nth_peer(n)});
    plan.state = c.state;
    plan.cursor = c.cursor;
    // The cursor of 3 lies past the three candidates, so the status is set only when the index is
    // valid.
    if (c.cursor < plan.candidates.size()) plan.candidates[c.cursor].status = c.status;
    auto with = run();
    with.excluded_sibling = c.excluded;
    const auto candidate = comparison_after_pass(with, &plan);
    ASSERT_EQ(candidate.has_value(), c.compared.has_value()) << c.what;
    if (candidate) {
      EXPECT_EQ(candidate->peer, *c.compared) << c.what;
    }
  }
  EXPECT_FALSE(comparison_after_pass(run(), nullptr));
}

TEST_F(FillEndTest, RunThatLostTheGroupDuringTheComparisonWritesNothingOfTheFill) {
  insert_rows(1, 5);
  ASSERT_TRUE(set_fill_mark(store(), "grupo-1", 0, false));
  SiblingPlan plan;
  plan.first_bound = 4;
  auto end = archive_fill(5, 5, 5);
  end.plan = &plan;
  std::optional<SiblingCut> cut;
  // The false argument says the run no longer holds the group. It then reports Stopped and leaves
  // the fill's records alone, but still returns the delta, here from 4 - 1 = 3.
  const auto passed = finish_pass(run(), token, false, end, cut, ComparedSibling{nth_peer(1), ComparisonResult{}});
  EXPECT_EQ(passed.outcome, BackfillOutcome::Stopped);
  ASSERT_TRUE(passed.delta);
  EXPECT_EQ(passed.delta->after, 3);
  EXPECT_EQ(passed.delta->reason, "Tras el hermano");
  EXPECT_TRUE(setting(fill_mark_key("grupo-1"))) << "the fill mark stays for the next run";
  EXPECT_EQ(log.lines_with("→ el delta a los nerves de después y nada más").size(), 1u);
}

}  // namespace
}  // namespace corvetail::core
