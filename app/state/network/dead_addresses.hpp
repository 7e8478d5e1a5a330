#pragma once
// Routes that must not be dialled for a day: (address, peer) pairs at which a dial reached some
// other peer. One table for the whole process, asked before every dial to a known peer and
// marked by the dial-failure handling. Nothing survives a restart.
//
// Marks are counted on the monotonic clock. The table only shrinks when a new mark is made;
// a peer cannot make it grow, since only the node's own dials mark it.
#include <map>
#include <mutex>
#include <utility>

#include "p2p/core/timer.hpp"
#include "p2p/identity/peer_id.hpp"
#include "p2p/multiformats/multiaddr.hpp"

namespace corvetail::app::swarm_task {

inline constexpr p2p::Duration kDeadAddressLifetime = std::chrono::hours(24);

/// The address without its trailing /p2p components; a /p2p that other components follow
/// (a relay inside a circuit address) stays.
p2p::Multiaddr strip_p2p_suffix(const p2p::Multiaddr& address);

class DeadAddressTable {
 public:
  bool is_dead(const p2p::Multiaddr& address, const p2p::PeerId& peer, p2p::Instant now) const;
  /// Drops every mark that has run out, then marks the pair at `now` (a mark again restarts it).
  void mark(const p2p::Multiaddr& address, const p2p::PeerId& peer, p2p::Instant now);
  std::size_t size() const;

 private:
  static bool lapsed(p2p::Instant marked, p2p::Instant now) { return now - marked >= kDeadAddressLifetime; }

  mutable std::mutex mutex_;
  std::map<std::pair<std::string, p2p::PeerId>, p2p::Instant> marks_;
};

/// The process's table.
DeadAddressTable& dead_addresses();
/// On the process's table at the monotonic clock's now.
bool is_dead_address(const p2p::Multiaddr& address, const p2p::PeerId& peer);
void mark_dead_address(const p2p::Multiaddr& address, const p2p::PeerId& peer);
/// The swarm's dial filter: a candidate of a known peer passes unless its route is cooled; one
/// without a peer always passes.
bool dial_address_filter(const p2p::Multiaddr& address, const std::optional<p2p::PeerId>& peer);

}  // namespace corvetail::app::swarm_task
