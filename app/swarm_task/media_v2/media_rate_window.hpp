#pragma once
// MediaRateWindow: how many media requests each peer made in its current 60 s window. Both
// media protocols count into the same window (the network task hands one to each), v1
// requests, META and CHUNK alike; each protocol applies its own limit to that one count. A
// window starts with a peer's first request and restarts lazily on the first request after it
// ran out.
//
// Peers fill this table, so it holds at most `capacity` of them: a newcomer to a full table
// first clears every window that ran out, then, when none did, the one that started first.
// Only the network task uses it; it needs no lock.
#include <cstddef>
#include <cstdint>
#include <unordered_map>

#include "p2p/core/timer.hpp"
#include "p2p/identity/peer_id.hpp"

namespace corvetail::app::swarm_task {

inline constexpr p2p::Duration kMediaRateWindow = std::chrono::seconds(60);
/// Media v2 requests admitted per peer and window; the next ones are refused.
inline constexpr std::uint32_t kMediaV2RateLimit = 6'000;
inline constexpr std::size_t kMediaRatePeersMax = 4'096;

class MediaRateWindow {
 public:
  explicit MediaRateWindow(std::size_t capacity = kMediaRatePeersMax) : capacity_(capacity) {}

  /// Counts one request of `peer` at `now`; the count of its window with this request
  /// (saturating at the largest 32-bit value).
  std::uint32_t count_request(const p2p::PeerId& peer, p2p::Instant now);

  std::size_t size() const { return windows_.size(); }

 private:
  struct Window {
    p2p::Instant start{};
    std::uint32_t count = 0;
  };
  void make_room(p2p::Instant now);

  std::size_t capacity_;
  std::unordered_map<p2p::PeerId, Window> windows_;
};

}  // namespace corvetail::app::swarm_task
