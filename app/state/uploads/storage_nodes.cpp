#include "app/state/uploads/storage_nodes.hpp"

#include "app/runtime/thread_clock.hpp"

namespace corvetail::app {

StorageNodes storage_nodes_of(KnownLetheSources sources) {
  return [sources = std::move(sources)] {
    std::vector<p2p::PeerId> nodes;
    for (auto& entry : sources.read(unix_millis_now() / 1000).entries()) nodes.push_back(std::move(entry.peer_id));
    return nodes;
  };
}

}  // namespace corvetail::app
