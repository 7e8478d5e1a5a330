/*
 * Checks what a comparison leaves in the store: cut note, fill mark, known-absent rows and excess
 * rows. The rule cut_note_before_asking is tested alone on a table; the other tests go through a
 * claimed run and its token. Notes about the group need the run to still hold it, so tests cancel
 * through the shared registry to take it away.
 */
#include "core/history/comparison_notes.hpp"

#include <gtest/gtest.h>

#include "core/store/settings.hpp"
#include "tests/core/history/fake_history_host.hpp"
#include "tests/core/history/test_peers.hpp"
#include "tests/core/store/store_fixture.hpp"
#include "tests/core/store/store_queries.hpp"

namespace corvetail::core {
namespace {

using testing::nth_peer;

TEST(ComparisonNotes, CutNoteRuleBeforeAsking) {
  const auto me = nth_peer(1), other = nth_peer(2);
  // The note this sibling leaves when its own takes over: total 40, the run's start 1000 as its
  // time, and exact. Only the floor differs between rows.
  const auto full = [&](std::int64_t floor) { return CutNote{floor, 40, 1000, me, true}; };
  struct Case {
    const char* name;
    std::optional<CutNote> current;
    std::int64_t total;
    std::int64_t newest_asked;
    bool converged;
    CutNote expected;
  };
  // Converged, the floor is newest_asked + 1, here 301. This sibling's note goes down to it from
  // 500, but in the other rows a floor is not lowered: 200 rises to 301 and 400 stays. A loose
  // note is replaced once this sibling's total reaches the noted one: 40 takes over from 30 or 40,
  // not from 50. At the largest int64 the + 1 would overflow, so the floor stays there.
  const Case cases[] = {
      {"no note, converged", std::nullopt, 40, 300, true, full(301)},
      {"no note, not converged: not below the run's start", std::nullopt, 40, 300, false, full(1000)},
      {"this sibling's note moves down", CutNote{500, 40, 900, me, true}, 40, 300, true, full(301)},
      {"this sibling's note, not converged: not below it", CutNote{500, 40, 900, me, true}, 40, 300, false, full(500)},
      {"another sibling's exact note is kept", CutNote{200, 80, 900, other, true}, 40, 300, true,
       CutNote{301, 80, 900, other, true}},
      {"another sibling's loose note, total reached", CutNote{200, 30, 900, other, false}, 40, 300, true, full(301)},
      {"another sibling's loose note, total short", CutNote{200, 50, 900, other, false}, 40, 300, true,
       CutNote{301, 50, 900, other, false}},
      {"note without a sibling, total reached", CutNote{400, 40, 900, std::nullopt, false}, 40, 300, true, full(400)},
      {"floor-only note stays floor-only", CutNote{400, std::nullopt, 0, std::nullopt, false}, 40, 300, true,
       CutNote{400, std::nullopt, 0, std::nullopt, false}},
      {"newest asked at the largest value stays there", std::nullopt, 40, std::numeric_limits<std::int64_t>::max(),
       true, full(std::numeric_limits<std::int64_t>::max())},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(cut_note_before_asking(c.current, me, c.total, 1000, c.newest_asked, c.converged), c.expected) << c.name;
  }
}

class ComparisonNotesTest : public testing::StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    // The fixture owns the store, so the shared pointer gets a deleter that does nothing; the
    // default one would delete an object it does not own.
    auto store_ptr = std::shared_ptr<SqliteStore>(&store(), [](SqliteStore*) {});
    claimed = start_backfill_run(BackfillRun(host, registry, store_ptr, "g", backfill_reason::EnterGroup{3, 0, 0}, 1000));
    ASSERT_TRUE(claimed);
  }
  std::shared_ptr<testing::FakeHistoryHost> host = std::make_shared<testing::FakeHistoryHost>();
  std::shared_ptr<BackfillRegistry> registry = std::make_shared<BackfillRegistry>();
  std::optional<ClaimedRun> claimed;
};

TEST_F(ComparisonNotesTest, PlanWritesTheNoteAndSwitchesToFillingWhenWhatIsMissingIsOlder) {
  FetchPlan plan;
  // Newest first: 300 gives the floor 301, and 50 lies below the oldest local time 100 passed to
  // the call, which triggers the fill.
  plan.requested_range = std::pair<std::int64_t, std::int64_t>{300, 50};
  plan.converged = true;
  record_comparison_group_notes(claimed->run, claimed->token, nth_peer(1), 40, plan, 100);
  EXPECT_EQ(read_cut_note(store(), "g"), (CutNote{301, 40, 1000, nth_peer(1), true}));
  EXPECT_EQ(host->phases.size(), 1u) << "promoted to a fill: 50 is older than the oldest local message";

  FetchPlan from_batch;  // a batch's plan has no range: only the floor
  from_batch.pending_floor = 120;
  // The mark starts at 1000 so that the pending floor 120 has something to lower; the cut note
  // drops from 301 to the same 120.
  ASSERT_TRUE(set_fill_mark(store(), "g", 1000, false));
  record_comparison_group_notes(claimed->run, claimed->token, nth_peer(1), 40, from_batch, std::nullopt);
  EXPECT_EQ(parse_fill_mark(testing::ok(get_config(store(), "hist:fill:g"))), (FillMark{120, true}));
  EXPECT_EQ(read_cut_note(store(), "g")->floor, 120) << "this sibling's exact note goes down with the floor";
}

TEST_F(ComparisonNotesTest, RunThatLostTheGroupWritesNothingOfTheGroups) {
  registry->cancel_group_backfill("g");
  FetchPlan plan;
  // Each value would show if it were written: -1 is older than the local 100, and the floor 10 is
  // below the mark 1000 set next.
  plan.requested_range = std::pair<std::int64_t, std::int64_t>{300, -1};
  plan.pending_floor = 10;
  ASSERT_TRUE(set_fill_mark(store(), "g", 1000, false));
  record_comparison_group_notes(claimed->run, claimed->token, nth_peer(1), 40, plan, 100);
  EXPECT_EQ(read_cut_note(store(), "g"), std::nullopt);
  EXPECT_EQ(parse_fill_mark(testing::ok(get_config(store(), "hist:fill:g")))->number, 1000);
  EXPECT_TRUE(host->phases.empty());
}

ReconItem note_item(std::uint64_t stamp, std::string_view id) { return ReconItem{stamp, to_bytes(id)}; }

// The item notes belong to the sibling and the items, not to the run: they are written even
// when the run has lost the group, each with the run's start as its time.
TEST_F(ComparisonNotesTest, ItemNotesAreWrittenWhoeverHoldsTheGroup) {
  exec("INSERT INTO hist_excess (group_id, device, stamp, id) VALUES ('g', '" + nth_peer(1).to_base58() +
       "', 7, 'gone')");
  registry->cancel_group_backfill("g");
  FetchPlan plan;
  // The last three keys cannot be stored (empty, 129 bytes, not valid UTF-8) and are skipped one
  // by one, so the three good ones are still written.
  plan.known_absent = {{note_item(5, "not-served"), KnownAbsentReason::NotServed},
                       {note_item(6, "refused"), KnownAbsentReason::Rejected},
                       {note_item(7, "newer"), KnownAbsentReason::NewerHere},
                       {note_item(8, ""), KnownAbsentReason::Rejected},
                       {note_item(9, std::string(129, 'x')), KnownAbsentReason::Rejected},
                       {note_item(10, "\xff"), KnownAbsentReason::Rejected}};
  plan.excess_additions = {note_item(3, "extra")};
  plan.excess_removals = {note_item(7, "gone")};
  record_comparison_notes(claimed->run, claimed->token, nth_peer(1), 40, plan, std::nullopt);

  // Reasons are compared as stored numbers: 0 NotServed, 1 Rejected, 2 NewerHere. Renumbering the
  // enum would change the meaning of rows already saved.
  EXPECT_EQ(testing::query_texts(store(), "SELECT id || ':' || reason || ':' || stamp || ':' || at FROM "
                                          "hist_known_absent ORDER BY id"),
            (std::vector<std::string>{"newer:2:7:1000", "not-served:0:5:1000", "refused:1:6:1000"}));
  EXPECT_EQ(testing::query_texts(store(), "SELECT device || ':' || stamp || ':' || id FROM hist_excess"),
            std::vector<std::string>{nth_peer(1).to_base58() + ":3:extra"});
  EXPECT_EQ(scalar("SELECT used_at FROM hist_excess_pairs"), 1000);
}

TEST_F(ComparisonNotesTest, HigherFloorLeavesTheMarkAndNoMarkWritesNothing) {
  // No mark exists yet, so the floor 50 must not create one; later, 2000 is above the mark 1000
  // and must not raise it.
  lower_floor_by_ids(claimed->run, claimed->token, nth_peer(1), 50);
  EXPECT_EQ(testing::ok(get_config(store(), "hist:fill:g")), std::nullopt);
  ASSERT_TRUE(set_fill_mark(store(), "g", 1000, false));
  lower_floor_by_ids(claimed->run, claimed->token, nth_peer(1), 2000);
  EXPECT_EQ(parse_fill_mark(testing::ok(get_config(store(), "hist:fill:g")))->number, 1000);
}

}  // namespace
}  // namespace corvetail::core
