#pragma once
// How a peer's dials have gone lately, to stop dialling a peer that keeps failing. The fourth
// failure in a row, or a burst of more than five in five minutes, makes the peer dead for a
// while; each new verdict doubles the pause (300 s, 600 s, 1200 s, 2400 s, then 3600 s). A
// successful connection clears the counts.
//
// The table is keyed by peers the node dialled, which includes peers others told it about, so
// it keeps only the most recently touched peers.
#include <cstdint>
#include <list>
#include <map>
#include <mutex>
#include <optional>

#include "p2p/core/timer.hpp"
#include "p2p/identity/peer_id.hpp"

namespace corvetail::app::swarm_task {

struct PeerHealth {
  std::optional<p2p::Instant> failure_window_start;
  std::optional<p2p::Instant> dead_until;
  std::uint32_t consecutive = 0;
  std::uint32_t window_failures = 0;
  std::uint32_t generation = 0;
};

/// Counts one failed dial at `now`; true when the peer is now to be treated as dead.
bool record_dial_failure(PeerHealth& health, p2p::Instant now);

/// What a successful connection does: the counts and the window go; the verdict's pause goes
/// too once it has run out, and with it the generation.
void record_connection_success(PeerHealth& health, p2p::Instant now);

class PeerHealthTable {
 public:
  static constexpr std::size_t kCapacity = 4096;

  std::mutex mutex;
  /// The peer's record, created empty; the oldest record gives way when the table is full.
  PeerHealth& at(const p2p::PeerId& peer);
  PeerHealth* find(const p2p::PeerId& peer);
  bool is_dead(const p2p::PeerId& peer, p2p::Instant now);
  std::size_t size() const { return records_.size(); }

 private:
  std::map<p2p::PeerId, std::pair<PeerHealth, std::list<p2p::PeerId>::iterator>> records_;
  std::list<p2p::PeerId> order_;  // least recently touched first
};

}  // namespace corvetail::app::swarm_task
