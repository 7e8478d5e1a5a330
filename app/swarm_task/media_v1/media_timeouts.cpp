/*
 * Keeps one entry per peer with a recent time-out and reports the second one inside the window.
 */
#include "app/swarm_task/media_v1/media_timeouts.hpp"

namespace corvetail::app::swarm_task {

bool MediaTimeouts::note_timeout(const p2p::PeerId& peer, p2p::Instant now) {
  auto [found, created] = entries_.try_emplace(peer, Entry{0, now});
  auto& entry = found->second;
  const bool window_open = now - entry.window_start <= kMediaTimeoutWindow;
  // A count of 0 marks an entry created just now. Time-outs at 0 s and 60 s return true; at 0 s
  // and 61 s the window restarts at 61 s.
  if (window_open && entry.count != 0) {
    entries_.erase(found);
    return true;
  }
  entry.count = 1;
  if (!window_open) entry.window_start = now;
  return false;
}

}  // namespace corvetail::app::swarm_task
