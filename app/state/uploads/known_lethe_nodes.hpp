#pragma once
// The Lethe nodes this node knows of: the registry's, and the nodes that attested one of the
// own pieces lately. A desktop that took the Lethe role is purged from the registry unless an
// announcement names it, yet it keeps the pieces it took and signs for them; without it here the
// copies it signed for would show on a tile while the uploads list waited for a node and
// Ajustes saw none. Everything that asks which Lethe nodes there are (the census's holder
// choice, the uploads' storage nodes, the holder sweeps, Ajustes' list) reads this one list, so
// that what each shows agrees.
//
// An attestation is a node's signed word, not a copy shown: it makes the node one to ask, and
// the census counts a copy only once the node shows its bytes. A node the census holds out for
// claiming copies it could not show is not taken on its attestations.
#include <cstdint>
#include <memory>
#include <vector>

#include "app/state/network/lethe_registry.hpp"
#include "app/state/uploads/replication_cells.hpp"
#include "core/media/lethe_peer.hpp"
#include "core/node/attestation_holders.hpp"
#include "p2p/core/timer.hpp"

namespace corvetail::app {

/// How long after its latest attestation of an own piece a node counts as seen: as long as a
/// registry entry stays fresh.
inline constexpr std::uint64_t kAttesterSeenSeconds = 1800;

/// The registry's entries as they are, then one entry for each node outside them that attested
/// an own piece of `watchlist` within the last 1,800 s before `unix_now` (seconds) and is not
/// held out at `now`: seen at its latest such attestation, its shard the whole network, nothing
/// else known of it. Attesters in peer id order.
std::vector<core::LethePeer> known_lethe_nodes(const std::vector<core::LethePeer>& registry,
                                               const core::AttestationHolders& attestations,
                                               const std::vector<WatchedPiece>& watchlist,
                                               const RefutedLethes& refuted, p2p::Instant now,
                                               std::uint64_t unix_now);

/// Where the list is read from; every copy shares the same cells.
struct KnownLetheSources {
  std::shared_ptr<swarm_task::LetheRegistry> registry;
  std::shared_ptr<core::AttestationHolders> attestations;
  ReplicationCells replication;
  std::shared_ptr<p2p::TimerSource> timers;

  /// The list now; the registry is locked for its copy only.
  std::vector<core::LethePeer> read(std::uint64_t unix_now) const;
};

}  // namespace corvetail::app
