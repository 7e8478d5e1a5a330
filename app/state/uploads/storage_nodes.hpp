#pragma once
// The storage nodes known now: the Lethe nodes known at the moment of asking (the registry's and
// those that attested own pieces lately). The upkeep's tick asks them about copies, and the
// close guard holds the window only while one of them could still confirm a copy.
#include <functional>
#include <vector>

#include "app/state/uploads/known_lethe_nodes.hpp"
#include "p2p/identity/peer_id.hpp"

namespace corvetail::app {

using StorageNodes = std::function<std::vector<p2p::PeerId>()>;

/// Reads the known Lethe nodes at the wall clock's time of each call.
StorageNodes storage_nodes_of(KnownLetheSources sources);

}  // namespace corvetail::app
