/*
 * Checks how phases and source events reported by a fill become the sync status of a group. Each
 * test feeds a new GroupSyncTracker through apply_sync_phase or apply_source_event and reads the
 * status back.
 */
#include "core/history/group_sync_notes.hpp"

#include <gtest/gtest.h>

namespace corvetail::core {
namespace {

using namespace std::chrono_literals;

// Every call is given this same instant, so no result depends on time passing.
const SyncInstant kAt = SyncInstant{} + 100s;

TEST(GroupSyncNotesTest, PhaseOneMarksTheFillAndPhaseZeroEndsIt) {
  GroupSyncTracker tracker;
  apply_sync_phase(tracker, "unknown", 0, kAt);
  EXPECT_FALSE(tracker.status("unknown", kAt)) << "ending a fill never seen adds no group";
  EXPECT_EQ(tracker.rev(), 0u);

  apply_sync_phase(tracker, "g", 1, kAt);
  ASSERT_TRUE(tracker.status("g", kAt));
  EXPECT_TRUE(tracker.status("g", kAt)->filling);
  apply_sync_phase(tracker, "g", 0, kAt);
  EXPECT_FALSE(tracker.status("g", kAt)->filling);

  // The revision is compared rather than the status, so even a change that leaves the status
  // looking alike would be noticed.
  const auto rev = tracker.rev();
  apply_sync_phase(tracker, "g", 7, kAt);
  EXPECT_EQ(tracker.rev(), rev) << "an unknown phase is ignored";
}

TEST(GroupSyncNotesTest, SourceEventsCountAsAskedAndAnsweredSources) {
  struct Case {
    const char* name;
    std::vector<SourceEvent> events;
    GroupSyncCode code;
    std::uint64_t messages;
    std::uint32_t asked;
    std::uint32_t answered;
  };
  using K = SourceEvent::Kind;
  // An answer shows the larger of the source's count and the local one: 50 against 6 gives 50. A
  // failure leaves the source asked but not answered, and the group keeps syncing with its 4
  // messages.
  const std::vector<Case> cases = {
      {"asked only", {{K::Asked}}, GroupSyncCode::Syncing, 4, 1, 0},
      {"answered with what is here", {{K::Asked}, {K::Answered, 6, 6}}, GroupSyncCode::Synced, 6, 1, 1},
      {"answered with more than is here", {{K::Asked}, {K::Answered, 50, 6}}, GroupSyncCode::Synced, 50, 1, 1},
      {"answered with nothing", {{K::Asked}, {K::Answered, 0, 0}}, GroupSyncCode::Empty, 0, 1, 1},
      {"failed", {{K::Asked}, {K::Failed}}, GroupSyncCode::Syncing, 4, 1, 0},
  };
  const auto source = p2p::PeerId::random();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    GroupSyncTracker tracker;
    tracker.peer_connected(source);
    // The starting count is taken from the answer when there is one, so tracker and event agree on
    // what is held locally; otherwise it is 4. The size check comes first because the first case
    // has no second event.
    tracker.begin_sync("g", c.events.size() > 1 && c.events[1].kind == K::Answered ? c.events[1].local_count : 4,
                       false, kAt);
    for (const auto& event : c.events) apply_source_event(tracker, "g", source, event, kAt);
    const auto status = tracker.status("g", kAt);
    ASSERT_TRUE(status);
    EXPECT_EQ(status->code, c.code);
    EXPECT_EQ(status->messages, c.messages);
    EXPECT_EQ(status->sources_asked, c.asked);
    EXPECT_EQ(status->sources_answered, c.answered);
  }
}

}  // namespace
}  // namespace corvetail::core
