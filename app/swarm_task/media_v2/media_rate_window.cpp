/*
 * Finds or creates the peer's window, restarts it if it ran out, then counts the request, so the
 * returned count is at least 1.
 */
#include "app/swarm_task/media_v2/media_rate_window.hpp"

#include <algorithm>
#include <limits>

namespace corvetail::app::swarm_task {

namespace {

bool ran_out(p2p::Instant start, p2p::Instant now) { return now - start >= kMediaRateWindow; }

}  // namespace

std::uint32_t MediaRateWindow::count_request(const p2p::PeerId& peer, p2p::Instant now) {
  auto found = windows_.find(peer);
  if (found == windows_.end()) {
    // Room is made before the insert, so the erasing cannot take the newcomer's own window.
    make_room(now);
    found = windows_.emplace(peer, Window{now, 0}).first;
  }
  auto& window = found->second;
  if (ran_out(window.start, now)) window = Window{now, 0};
  // Wrapping to 0 would let a flooding peer back under its limit.
  if (window.count < std::numeric_limits<std::uint32_t>::max()) ++window.count;
  return window.count;
}

void MediaRateWindow::make_room(p2p::Instant now) {
  if (windows_.size() < capacity_) return;
  std::erase_if(windows_, [now](const auto& entry) { return ran_out(entry.second.start, now); });
  // Clearing the expired windows was enough, so no running count is lost.
  if (windows_.size() < capacity_) return;
  auto oldest = std::min_element(windows_.begin(), windows_.end(),
                                 [](const auto& a, const auto& b) { return a.second.start < b.second.start; });
  windows_.erase(oldest);
}

}  // namespace corvetail::app::swarm_task
