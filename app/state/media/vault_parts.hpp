#pragma once
// The vault's shared parts in AppState: the live-album neighbour the vault calls. The copies
// Lethe nodes confirmed are the replication census's (`AppState::confirmed_copies`).
#include <memory>

#include "app/state/media/vault_neighbours.hpp"

namespace corvetail::app {

struct VaultParts {
  /// Installed by start-up (the live-album neighbour).
  std::shared_ptr<VaultNeighbours> neighbours;
};

}  // namespace corvetail::app
