/*
 * Filters seeks in two steps, first against its own memory of routed offsets, then through the
 * router, and remembers those that pass both.
 */
#include "app/state/media/seek_gate.hpp"

namespace corvetail::app {

SeekGateResult SeekGate::gate(std::string_view cid, std::uint64_t offset, p2p::Instant now, DownloadLanes& lanes) {
  std::uint64_t previous = 0;
  {
    std::lock_guard lock(mutex_);
    if (auto found = recent_.find(cid); found != recent_.end()) {
      const bool fresh = now - found->second.at < kSeekGateWindow;
      // Offsets share a block when they differ in the low 21 bits alone: 0 and 0x1FFFFF do,
      // 0x1FFFFF and 0x200000 do not. A skip leaves the entry's time unrenewed.
      if (fresh && (offset ^ found->second.offset) <= kSeekBlockMask) return seek_gate::Skipped{};
      previous = found->second.offset;
    }
  }
  if (auto recent = lanes.route_command_seek(cid, offset, now)) return seek_gate::Coalesced{recent->first, recent->second};
  std::lock_guard lock(mutex_);
  recent_.insert_or_assign(std::string(cid), Entry{offset, now});
  if (recent_.size() > kSeekGateEntriesMax) {
    std::erase_if(recent_, [&](const auto& entry) { return now - entry.second.at >= kSeekGateWindow; });
  }
  return seek_gate::Routed{previous};
}

std::size_t SeekGate::size() const {
  std::lock_guard lock(mutex_);
  return recent_.size();
}

}  // namespace corvetail::app
