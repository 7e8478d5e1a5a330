#pragma once
// The storage nodes known now: the peers of the Lethe registry at the moment of asking. The
// upkeep's tick asks them about copies, and the close guard holds the window only while one of
// them could still confirm a copy.
#include <functional>
#include <memory>
#include <vector>

#include "app/state/network/lethe_registry.hpp"
#include "p2p/identity/peer_id.hpp"

namespace corvetail::app {

using StorageNodes = std::function<std::vector<p2p::PeerId>()>;

/// Reads the registry under its lock, held for the copy only.
StorageNodes storage_nodes_of(std::shared_ptr<swarm_task::LetheRegistry> registry);

}  // namespace corvetail::app
