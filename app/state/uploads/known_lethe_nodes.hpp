#pragma once
// The Lethe nodes this node knows of: the registry's, and the nodes that attested one of the
// own pieces lately. A desktop that took the Lethe role is purged from the registry unless an
// announcement names it, yet it keeps the pieces it took and signs for them; without it here the
// copies it signed for would show on a tile while the uploads list waited for a node and
// Ajustes saw none. Everything that asks which Lethe nodes there are (the census's holder
// choice, the uploads' storage nodes, the holder sweeps, Ajustes' list) reads this one list, so
// that what each shows agrees.
//
// An attestation is a node's signed word, not a copy shown, and any key can sign one: it makes
// the node one to ask about what it attested, nothing else, after every announced holder of the
// piece (so fresh keys cannot push the home Lethe nodes out of a piece's holders, nor become
// holders of the pieces they never named), and the census counts a copy only once the node
// shows its bytes. A node the census holds out for claiming copies it could not show is not
// taken on its attestations.
#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include "app/state/network/lethe_registry.hpp"
#include "app/state/uploads/replication_cells.hpp"
#include "core/media/lethe_peer.hpp"
#include "core/media/lethe_registry.hpp"
#include "core/node/attestation_holders.hpp"
#include "p2p/core/timer.hpp"

namespace corvetail::app {

/// How long after its latest attestation of an own piece a node counts as seen: as long as a
/// registry entry stays fresh.
inline constexpr std::uint64_t kAttesterSeenSeconds = 1800;

/// The Lethe nodes known at one moment.
struct KnownLetheNodes {
  /// The registry's entries, as announced.
  std::vector<core::LethePeer> announced;
  /// The nodes outside the registry known by their attestations, in peer id order.
  std::vector<core::AttestedLethe> attested;

  bool empty() const { return announced.empty() && attested.empty(); }
  /// The peer id of every node, the announced first: for lists of nodes (the uploads' storage
  /// nodes, the close guard, Ajustes).
  std::vector<p2p::PeerId> peer_ids() const;
  /// The nodes chosen to hold `cid` at `unix_now`, best first (core::pick_lethe_holders).
  std::vector<core::LethePeer> holders(std::string_view cid, std::uint64_t unix_now) const;
  /// The same nodes but those `drop` names.
  KnownLetheNodes without(const std::function<bool(const p2p::PeerId&)>& drop) const;
  bool operator==(const KnownLetheNodes&) const = default;
};

/// The registry's entries as they are, then each node outside them that attested an own piece
/// of `watchlist` within the last 1,800 s before `unix_now` (seconds) and is not held out at
/// `now`: seen at its latest such attestation, a holder of the own pieces it so attested.
KnownLetheNodes known_lethe_nodes(const std::vector<core::LethePeer>& registry,
                                  const core::AttestationHolders& attestations,
                                  const std::vector<WatchedPiece>& watchlist, const RefutedLethes& refuted,
                                  p2p::Instant now, std::uint64_t unix_now);

/// Where the list is read from; every copy shares the same cells.
struct KnownLetheSources {
  std::shared_ptr<swarm_task::LetheRegistry> registry;
  std::shared_ptr<core::AttestationHolders> attestations;
  ReplicationCells replication;
  std::shared_ptr<p2p::TimerSource> timers;

  /// The nodes now; the registry is locked for its copy only.
  KnownLetheNodes read(std::uint64_t unix_now) const;
};

}  // namespace corvetail::app
