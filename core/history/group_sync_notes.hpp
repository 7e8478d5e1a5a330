#pragma once
// How the history fill reports to the group sync tracker. A fill knows two things the tracker
// needs: that it runs for a group (its sync phase) and what each source it asks does (asked,
// answered with the source's total and the local count, failed). These functions translate
// both into the tracker's own operations; the caller holds the tracker's lock and wakes its
// listeners afterwards.
#include <cstdint>
#include <string_view>

#include "core/node/group_sync_tracker.hpp"
#include "p2p/identity/peer_id.hpp"

namespace corvetail::core {

/// What one source did for a group's fill.
struct SourceEvent {
  enum class Kind : std::uint8_t { Asked, Answered, Failed };
  Kind kind = Kind::Asked;
  std::int64_t source_total = 0;    // Answered: the source's message count for the group
  std::uint64_t local_count = 0;    // Answered: the group's local message count after it
};

/// Phase 1: a fill runs for the group; phase 0: it ended. Ending for a group the tracker does
/// not hold changes nothing (no row appears in the interface for it); other phases are ignored.
void apply_sync_phase(GroupSyncTracker& tracker, std::string_view group_id, std::uint8_t phase, SyncInstant now);

void apply_source_event(GroupSyncTracker& tracker, std::string_view group_id, const p2p::PeerId& source,
                        const SourceEvent& event, SyncInstant now);

}  // namespace corvetail::core
