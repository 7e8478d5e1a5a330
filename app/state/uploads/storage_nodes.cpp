#include "app/state/uploads/storage_nodes.hpp"

namespace corvetail::app {

StorageNodes storage_nodes_of(std::shared_ptr<swarm_task::LetheRegistry> registry) {
  return [registry = std::move(registry)] {
    std::vector<p2p::PeerId> nodes;
    registry->use([&](swarm_task::LetheRegistry& held) { nodes = held.peers(); });
    return nodes;
  };
}

}  // namespace corvetail::app
