// How one snapshot is judged, how the status marks a restore that stopped moving and keeps its
// revision while nothing changes, and how the throttle lets statuses out.
#include "app/pchat/account/restore/restore_tracker.hpp"

#include <gtest/gtest.h>

#include "tests/app/downloads/ledger/ledger_fixture.hpp"

namespace corvetail::app::pchat {
namespace {

using namespace std::chrono_literals;

// Checks the stages of a status apart, with the time handed in, so neither a clock nor a store is
// needed. Raw counts become a RestoreProgress, judge_restore weighs it against the restore's
// record, the tracker turns verdict and progress into a status with a revision, and the throttle
// decides when that goes out. The judgement depends only on its arguments, while tracker and
// throttle remember earlier calls, so the order of calls in their tests matters.
constexpr std::int64_t kStart = 1'700'000'000;
// The 10 is the root the restore started from; a `root_seen` of 11 is newer and proves that the
// account was read.
const core::RestoreRecord kRecord{kStart, "acc", 10, std::nullopt};

// Totals are fixed at 4 groups and 6 vault files, so (4, 6, 0) is complete. The sync time lies
// after the start, so the account counts as read unless a test sets it back.
RestoreProgress progress_with(std::uint32_t groups_ready, std::uint32_t vault_ready, std::uint32_t previews) {
  RestoreProgress progress;
  progress.synced_at = kStart + 5;
  progress.groups_total = 4;
  progress.groups_ready = groups_ready;
  progress.vault_total = 6;
  progress.vault_ready = vault_ready;
  progress.previews_pending = previews;
  return progress;
}

TEST(RestoreProgressFrom, ChatsHereOrPreviewedAreReadyAndPreviewsStayPending) {
  AcctProgress counts;
  counts.groups = 5;
  counts.groups_with_row = 3;
  counts.groups_archived = 1;
  counts.groups_with_messages = 2;
  counts.chats = 6;
  // The largest 32-bit value: adding the two previewed chats would wrap round to 1 if the sum did
  // not saturate.
  counts.chats_here = 4'294'967'295u;
  counts.chats_previewed = 2;
  counts.chats_pending = 1;
  counts.vault_files = 9;
  counts.vault_files_here = 7;
  counts.vault_thumbs_here = 6;
  // 2^40 does not fit the 32-bit field and must come out as its maximum. The shift starts from
  // std::size_t because a plain int is too narrow for it.
  const auto progress = restore_progress_from(counts, 3, std::size_t{1} << 40);
  EXPECT_EQ(progress.groups_ready, 3u);
  EXPECT_EQ(progress.groups_registered, 1u);
  EXPECT_EQ(progress.groups_synced, 2u);
  EXPECT_EQ(progress.chats_ready, 4'294'967'295u) << "the sum saturates";
  EXPECT_EQ(progress.previews_pending, 2u);
  EXPECT_EQ(progress.other_pending, 1u);
  EXPECT_EQ(progress.vault_ready, 7u);
  EXPECT_EQ(progress.vault_thumbs, 6u);
  EXPECT_EQ(progress.nodes_alive, 3u);
  EXPECT_EQ(progress.nerves_connected, 4'294'967'295u);
}

TEST(RestoreJudge, PhasesFollowTheCountsAndTheAccountRead) {
  auto unread = progress_with(1, 0, 0);
  // A sync one second before the start belongs to earlier times and does not count as a read of
  // this restore.
  unread.synced_at = kStart - 1;
  auto unread_complete = progress_with(4, 6, 0);
  unread_complete.synced_at = 0;
  auto by_fresh = progress_with(4, 6, 0);
  by_fresh.synced_at = 0;
  // Equal to the start is already enough.
  by_fresh.fresh_at = kStart;
  auto by_root = progress_with(4, 6, 0);
  by_root.synced_at = 0;
  by_root.root_seen = 11;
  auto other = progress_with(4, 6, 0);
  other.other_pending = 2;
  struct Case {
    const char* name;
    RestoreProgress progress;
    bool account_read;
    RestorePhase phase;
  };
  // The first thing missing decides: an unread account outranks even complete counts, then missing
  // groups or vault files give Lists, then pending previews or other work give Previews. One of
  // three signs is enough for a read: the sync time, `fresh_at` or a newer root.
  const Case cases[] = {
      {"groups missing, never read", unread, false, RestorePhase::Account},
      {"complete counts, never read", unread_complete, false, RestorePhase::Account},
      {"groups missing", progress_with(1, 6, 0), true, RestorePhase::Lists},
      {"vault missing", progress_with(4, 5, 0), true, RestorePhase::Lists},
      {"previews pending", progress_with(4, 6, 3), true, RestorePhase::Previews},
      {"other work pending", other, true, RestorePhase::Previews},
      {"everything here", progress_with(4, 6, 0), true, RestorePhase::Done},
      {"read by fresh_at", by_fresh, true, RestorePhase::Done},
      {"read by a newer root", by_root, true, RestorePhase::Done},
  };
  for (const auto& c : cases) {
    const auto verdict = judge_restore(kRecord, c.progress, kStart + 60);
    EXPECT_EQ(verdict.account_read, c.account_read) << c.name;
    EXPECT_EQ(verdict.phase, c.phase) << c.name;
    EXPECT_EQ(verdict.end, c.phase == RestorePhase::Done ? RestoreEnd::Done : RestoreEnd::Running) << c.name;
  }
  // Exactly 72 hours already expire a restore with groups at 1 of 4, but a complete one ends as
  // Done at that same moment.
  EXPECT_EQ(judge_restore(kRecord, progress_with(1, 6, 0), kStart + 259'200).end, RestoreEnd::Expired);
  EXPECT_EQ(judge_restore(kRecord, progress_with(4, 6, 0), kStart + 259'200).end, RestoreEnd::Done);
}

TEST(RestoreTracker, StillCountsForOverTwoMinutesMakeItSlowUntilTheyMove) {
  downloads::ledger_test::LogCapture log;
  RestoreTracker tracker;
  tracker.follow(kStart);
  const auto progress = progress_with(1, 0, 0);
  // The same verdict and progress go into the first three builds, so only the passing time can
  // change the status.
  const auto verdict = judge_restore(kRecord, progress, kStart);
  const auto first = tracker.build(kRecord, verdict, progress, kStart);
  EXPECT_TRUE(first.restoring);
  EXPECT_EQ(first.phase, "listas");
  EXPECT_EQ(first.rev, 1u);
  EXPECT_EQ(first.last_sync_at, kStart + 5);
  EXPECT_EQ(first.source, "none");
  EXPECT_EQ(tracker.build(kRecord, verdict, progress, kStart + 119).rev, 1u) << "nothing changed, same revision";
  // Slow begins at exactly 120 s without movement. At 119 s the status was equal and kept revision
  // 1; the flag changes it, hence 2.
  const auto slow = tracker.build(kRecord, verdict, progress, kStart + 120);
  EXPECT_TRUE(slow.slow);
  EXPECT_EQ(slow.rev, 2u);
  // One more ready group ends the slowness, and one live node turns the source from "none" to
  // "nodes". Both changes fall in one build, so the revision rises by one only.
  auto moved = progress_with(2, 0, 0);
  moved.nodes_alive = 1;
  const auto again = tracker.build(kRecord, judge_restore(kRecord, moved, kStart + 121), moved, kStart + 121);
  EXPECT_FALSE(again.slow);
  EXPECT_EQ(again.source, "nodes");
  EXPECT_EQ(again.rev, 3u);
  const auto lines = log.lines();
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      "info|[RESTORE] fase listas (grupos 1/4, registrados 0; chats 0/0, vistas previas pendientes 0; "
                      "baúl 0/6; nodos 0, nerves 0)"),
            lines.end());
  EXPECT_NE(std::find(lines.begin(), lines.end(), "info|[RESTORE] algo tarda: 120 s sin avanzar en la fase listas"),
            lines.end());
  EXPECT_NE(std::find(lines.begin(), lines.end(), "info|[RESTORE] vuelve a avanzar"), lines.end());
}

TEST(RestoreThrottle, AtMostOneStatusEveryTwoSecondsAndNoneForAnUnchangedOne) {
  std::vector<std::string> emitted;
  const EmitEvent emit = [&](std::string_view event, const std::string& payload) {
    EXPECT_EQ(event, "restore-status");
    emitted.push_back(payload);
  };
  const p2p::Instant t0{};
  RestoreStatus status;
  status.phase = "cuenta";
  status.rev = 1;
  RestoreThrottle throttle;
  throttle.offer(status);
  throttle.publish(t0, emit);
  ASSERT_EQ(emitted.size(), 1u);
  throttle.offer(status);
  EXPECT_FALSE(throttle.waiting()) << "the same status again waits for nothing";
  // Revision 2 is offered and held back at 1 s, and revision 3 takes its place at 1.5 s. At 2 s
  // after the first emission only the newest goes out, so revision 2 is never sent.
  status.rev = 2;
  throttle.offer(status);
  throttle.publish(t0 + 1s, emit);
  status.rev = 3;
  throttle.offer(status);
  throttle.publish(t0 + 1500ms, emit);
  EXPECT_EQ(emitted.size(), 1u);
  // Counted from the last emission at t0, not from the offers or the refused attempts in between.
  EXPECT_EQ(throttle.publishable_at(), t0 + 2s);
  throttle.publish(t0 + 2s, emit);
  ASSERT_EQ(emitted.size(), 2u);
  EXPECT_NE(emitted.back().find("\"rev\":3"), std::string::npos) << emitted.back();
  EXPECT_FALSE(throttle.waiting());
}

}  // namespace
}  // namespace corvetail::app::pchat
