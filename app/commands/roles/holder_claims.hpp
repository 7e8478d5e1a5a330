#pragma once
// Whose word a holder sweep takes on what a Lethe node holds, for the commands that ask it.
// A node the census found claiming copies it cannot show is not asked at all. The yeses of the
// others count only once put to the test: each claim goes through the census's claim test (a
// random 4 KiB range of the piece asked of the holder and compared with the bytes held here),
// at most ten at once, and stands when the holder gave back those very bytes, or when nothing
// of the piece is here to test it on (then its word is all there is, and it is taken). A holder
// that fails one test, by other bytes, a refusal or silence, answers for none of its claims of
// the call: its later ones are not tested, and those it showed or that could not be tested do
// not stand either, so a node that claims everything is not counted for the pieces missing
// here once it could not show one that is here.
#include <string>
#include <vector>

#include "app/roles/replication_exchanges.hpp"
#include "app/state/state.hpp"
#include "app/state/uploads/known_lethe_nodes.hpp"
#include "p2p/core/task.hpp"
#include "p2p/identity/peer_id.hpp"

namespace corvetail::app {

/// A holder's yes for a content id, not yet tested.
struct HolderClaim {
  p2p::PeerId holder;
  std::string cid;
  bool operator==(const HolderClaim&) const = default;
};

/// The Lethe nodes known (the registry's and the attesters of own pieces) but those the census
/// holds out now.
KnownLetheNodes lethe_nodes_to_ask(const AppState& state);

/// The claims that stand, in the order their tests ended. An empty `test` (no account is open,
/// nothing can be tested) takes every claim as it is.
p2p::Task<std::vector<HolderClaim>> shown_claims(std::vector<HolderClaim> claims, roles::ClaimTest test);

}  // namespace corvetail::app
