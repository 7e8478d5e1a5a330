/*
 * Exercises the registry that lets one backfill run at a time hold a group. A claim names a group
 * and a run kind and yields a token; releases, currency checks and scroll pushes then go by that
 * token, so a displaced run can no longer act for the group. The cases also cover the fill floor
 * kept beside the holder, the callback told when a fill ends, and the stored notes removed when a
 * group is forgotten.
 */
#include "core/history/backfill_registry.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/store/settings.hpp"
#include "p2p/core/counting_waker.hpp"
#include "tests/core/store/store_fixture.hpp"

namespace corvetail::core {
namespace {

TEST(BackfillRegistry, OneRunPerGroupAndOnlyAPreviewGivesWay) {
  struct Case {
    RunKind running;
    RunKind arriving;
    bool displaces;
  };
  const Case cases[] = {
      {RunKind::Fill, RunKind::Fill, false},    {RunKind::Fill, RunKind::Preview, false},
      {RunKind::Open, RunKind::Preview, false}, {RunKind::Preview, RunKind::Preview, false},
      {RunKind::Preview, RunKind::Fill, true},  {RunKind::Preview, RunKind::Open, true},
  };
  for (const auto& c : cases) {
    BackfillRegistry registry;
    const auto first = registry.claim("g", c.running);
    ASSERT_TRUE(first);
    const auto second = registry.claim("g", c.arriving);
    EXPECT_EQ(second.has_value(), c.displaces) << int(c.running) << "→" << int(c.arriving);
    // Displacing needs no release from the first run: the second claim alone makes the first token
    // stale, so exactly one of the two is current afterwards.
    EXPECT_EQ(registry.is_current_run("g", *first), !c.displaces);
    if (second) {
      EXPECT_TRUE(registry.is_current_run("g", *second));
    }
  }
}

TEST(BackfillRegistry, ReleaseTakesOnlyTheHoldersTokenAndEmptyEntriesGo) {
  BackfillRegistry registry;
  const auto token = *registry.claim("g", RunKind::Fill);
  // A token the registry has not handed out stands in for a late release by some other run; it
  // must leave the holder in place.
  registry.release_run("g", token + 1);
  EXPECT_TRUE(registry.is_current_run("g", token));
  registry.set_fill_floor("g", 500);
  // An entry lives while it has a holder or a floor. Here the floor goes first, so the later
  // release is what brings the count to 0.
  registry.clear_fill_floor("g");
  EXPECT_EQ(registry.entries(), 1u) << "a held entry stays without its floor";
  registry.release_run("g", token);
  EXPECT_EQ(registry.entries(), 0u);
  // The entry was dropped just above, so the token counter must live outside it; a counter
  // restarting with a new entry would make an old token current again.
  EXPECT_FALSE(registry.claim("g", RunKind::Fill) == token) << "tokens only grow";
}

TEST(BackfillRegistry, CancelStopsAFillKeepsItsFloorAndSparesAPreview) {
  BackfillRegistry registry;
  const auto fill = *registry.claim("g", RunKind::Fill);
  registry.set_fill_floor("g", 1234);
  EXPECT_TRUE(registry.cancel_group_backfill("g"));
  EXPECT_FALSE(registry.is_current_run("g", fill));
  // The floor outlives the cancelled run, so the place the fill had reached can still be read once
  // nobody holds the group.
  EXPECT_EQ(registry.fill_floor("g"), 1234);
  EXPECT_FALSE(registry.cancel_group_backfill("g")) << "nothing holds it any more";

  const auto preview = *registry.claim("chat", RunKind::Preview);
  EXPECT_FALSE(registry.cancel_group_backfill("chat"));
  EXPECT_TRUE(registry.is_current_run("chat", preview));
  EXPECT_FALSE(registry.cancel_group_backfill("never-seen"));
}

// The group's sync state shows a fill only while one holds the group: every way a fill lets go
// of it says so once, and nothing else does.
// The run holding the group takes a push, or leaves its waker for the next push or cancel; a
// run whose group is gone or held by another learns it has lost it.
TEST(BackfillRegistry, AWaitingRunIsWokenByAScrollPushOrACancel) {
  BackfillRegistry registry;
  const auto token = *registry.claim("g", RunKind::Fill);
  p2p::CountingWaker waker;
  EXPECT_EQ(registry.take_scroll_push("g", token, waker.waker()), ScrollPushWait::Waiting);
  // A wrong token and an unclaimed group give the same answer, Lost, and neither wakes nor
  // replaces the waker left by the holder.
  EXPECT_EQ(registry.take_scroll_push("g", token + 1, waker.waker()), ScrollPushWait::Lost);
  EXPECT_EQ(registry.take_scroll_push("h", token, waker.waker()), ScrollPushWait::Lost);
  EXPECT_EQ(waker.count(), 0);
  ASSERT_TRUE(registry.push_scroll("g"));
  EXPECT_EQ(waker.count(), 1);
  // The first push used up the stored waker, so this one just leaves the push pending for the next
  // take.
  ASSERT_TRUE(registry.push_scroll("g"));
  EXPECT_EQ(waker.count(), 1) << "a waker is woken once";
  EXPECT_EQ(registry.take_scroll_push("g", token, waker.waker()), ScrollPushWait::Pushed);
  // The take above consumed the pending push. This one finds none and leaves the waker again,
  // which is the one the cancel below wakes.
  EXPECT_EQ(registry.take_scroll_push("g", token, waker.waker()), ScrollPushWait::Waiting) << "two pushes are one";

  EXPECT_TRUE(registry.cancel_group_backfill("g"));
  EXPECT_EQ(waker.count(), 2) << "a cancel wakes the waiting run";
  EXPECT_EQ(registry.take_scroll_push("g", token, waker.waker()), ScrollPushWait::Lost);
}

TEST(BackfillRegistry, OnlyAFillThatLetsGoOfItsGroupEndsItsFill) {
  struct Case {
    const char* name;
    RunKind kind;
    bool promoted;
    bool cancel;  // else released by its holder
    bool ends;
  };
  const Case cases[] = {
      {"fill released", RunKind::Fill, false, false, true},
      {"fill cancelled", RunKind::Fill, false, true, true},
      {"open turned fill released", RunKind::Open, true, false, true},
      {"open released", RunKind::Open, false, false, false},
      {"open cancelled", RunKind::Open, false, true, false},
      {"preview released", RunKind::Preview, false, false, false},
  };
  for (const auto& c : cases) {
    std::vector<std::string> ended;
    BackfillRegistry registry([&](const std::string& group) { ended.push_back(group); });
    const auto token = *registry.claim("g", c.kind);
    // An opening promoted before it lets go ends as a fill, so the kind that counts is the one
    // held at the end, not the one claimed.
    if (c.promoted) {
      ASSERT_TRUE(registry.promote_to_fill("g", token));
    }
    registry.release_run("g", token + 1);
    EXPECT_TRUE(ended.empty()) << c.name << ": another token lets go of nothing";
    if (c.cancel) {
      registry.cancel_group_backfill("g");
    } else {
      registry.release_run("g", token);
    }
    // The group is already free here. A second release must stay silent, or the fill's end would
    // be reported twice.
    registry.release_run("g", token);
    EXPECT_EQ(ended, c.ends ? std::vector<std::string>{"g"} : std::vector<std::string>{}) << c.name;
  }
}

class ForgetGroupTest : public testing::StoreTest {};

TEST_F(ForgetGroupTest, ForgettingRemovesTheGroupsHistoryNotesOnly) {
  // The keys of "gx" begin with the same letters as those of "g": removing by the bare prefix
  // "hist:gap:g" would also take "hist:gap:gx:peer1".
  const std::string keys[] = {"hist:fill:g", "hist:cut:g", "hist:gap:g", "hist:gap:g:peer1", "hist:gap:g:peer2",
                              "hist:preview:g", "hist:saturated:g", "hist:gap:gx:peer1", "hist:fill:gx"};
  for (const auto& key : keys) ASSERT_TRUE(set_config(store(), key, "1"));
  BackfillRegistry registry;
  const auto token = *registry.claim("g", RunKind::Fill);
  registry.set_fill_floor("g", 9);
  registry.forget_group_sync_state(store(), "g");
  EXPECT_FALSE(registry.is_current_run("g", token));
  // Forgetting drops the holder and the floor together; a floor left behind would have kept the
  // entry alive.
  EXPECT_EQ(registry.entries(), 0u);
  for (const auto& key : keys) {
    const bool kept = key == "hist:saturated:g" || key.starts_with("hist:gap:gx") || key == "hist:fill:gx";
    // The outer result says the read worked, the inner one whether the key exists, so a failed
    // read is not taken for a removed note.
    auto value = get_config(store(), key);
    ASSERT_TRUE(value);
    EXPECT_EQ(value->has_value(), kept) << key;
  }
}

}  // namespace
}  // namespace corvetail::core
