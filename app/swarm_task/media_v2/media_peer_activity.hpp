#pragma once
// MediaPeerActivity: per peer, the instant of the last media v2 message seen from it (a
// request or a response). Written by the network task, read by other tasks, so every use
// takes the one mutex for a single map operation.
//
// Peers fill it: at most `capacity` peers are kept; a newcomer to a full table pushes out the
// peer heard from longest ago.
#include <cstddef>
#include <mutex>
#include <optional>
#include <unordered_map>

#include "p2p/core/timer.hpp"
#include "p2p/identity/peer_id.hpp"

namespace corvetail::app::swarm_task {

inline constexpr std::size_t kMediaPeerActivityMax = 4'096;

class MediaPeerActivity {
 public:
  explicit MediaPeerActivity(std::size_t capacity = kMediaPeerActivityMax) : capacity_(capacity) {}

  void note(const p2p::PeerId& peer, p2p::Instant now);
  std::optional<p2p::Instant> last_seen(const p2p::PeerId& peer) const;

 private:
  std::size_t capacity_;
  mutable std::mutex mutex_;
  std::unordered_map<p2p::PeerId, p2p::Instant> seen_;
};

}  // namespace corvetail::app::swarm_task
