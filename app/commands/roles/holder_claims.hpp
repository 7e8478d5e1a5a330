#pragma once
// Whose word a holder sweep takes on what a Lethe node holds, for the commands that ask it.
// A node the census found claiming copies it cannot show is not asked at all. A yes is only a
// node's word, and any node can give it: only a copy shown counts as a copy. Each claim goes
// through the census's claim test (a random 4 KiB range of the piece asked of the holder and
// compared with the bytes held here), at most ten at once, and stands only when the holder gave
// back those very bytes. A claim on a piece whose bytes are not here (deleted, never fetched,
// or its file not found) cannot be tested and does not stand: a user told such a piece is kept
// elsewhere would have no copy to fall back on if the word were a lie. Such a claim says
// nothing against its holder either. A holder that fails one test, by other bytes, a refusal or
// silence, answers for none of its claims of the call: its later ones are not tested, and those
// it showed do not stand either.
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

/// The claims whose holder showed the bytes of the piece held here and failed no test of the
/// call: the copies that count. In the order their tests ended. With an empty `test` (no account
/// is open, nothing can be tested) none stands.
p2p::Task<std::vector<HolderClaim>> shown_claims(std::vector<HolderClaim> claims, roles::ClaimTest test);

}  // namespace corvetail::app
