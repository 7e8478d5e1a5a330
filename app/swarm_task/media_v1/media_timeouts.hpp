#pragma once
// MediaTimeouts: the zombie check of whole-object requests. A connection that stays open while
// requests on it time out is closed on the second time-out of a peer within 60 s; an answer
// from the peer, its closing or the end of its last connection clears its count. Owned by the
// network task alone; no lock.
#include <map>

#include "p2p/core/timer.hpp"
#include "p2p/identity/peer_id.hpp"

namespace corvetail::app::swarm_task {

inline constexpr p2p::Duration kMediaTimeoutWindow = std::chrono::seconds(60);

class MediaTimeouts {
 public:
  /// A time-out of a request to `peer`: true when it is the second within the window (the
  /// caller closes the peer's connections; the entry is gone).
  bool note_timeout(const p2p::PeerId& peer, p2p::Instant now);
  void forget(const p2p::PeerId& peer) { entries_.erase(peer); }
  bool contains(const p2p::PeerId& peer) const { return entries_.contains(peer); }

 private:
  struct Entry {
    unsigned count = 0;
    p2p::Instant window_start;
  };
  std::map<p2p::PeerId, Entry> entries_;
};

}  // namespace corvetail::app::swarm_task
