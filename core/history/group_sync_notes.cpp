#include "core/history/group_sync_notes.hpp"

namespace corvetail::core {

void apply_sync_phase(GroupSyncTracker& tracker, std::string_view group_id, std::uint8_t phase, SyncInstant now) {
  if (phase > 1) return;
  tracker.set_filling(group_id, phase == 1, now);
}

// Every answer a fill hears carries the source's whole total for the group (a page's total, a
// round's item count), not just what lies after the point asked: a total of 0 from everyone
// does prove the group empty, so the request is conclusive.
void apply_source_event(GroupSyncTracker& tracker, std::string_view group_id, const p2p::PeerId& source,
                        const SourceEvent& event, SyncInstant now) {
  switch (event.kind) {
    case SourceEvent::Kind::Asked: return tracker.request_sent(group_id, source, false, now);
    case SourceEvent::Kind::Answered:
      return tracker.reply_received(group_id, source, 0, event.source_total, event.local_count, now);
    case SourceEvent::Kind::Failed: return tracker.request_failed(group_id, source, now);
  }
}

}  // namespace corvetail::core
