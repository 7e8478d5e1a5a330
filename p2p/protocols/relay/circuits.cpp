#include "p2p/protocols/relay/circuits.hpp"

#include <algorithm>

namespace corvetail::p2p::relay::server {

std::vector<Circuit> Circuits::remove_by_connection(const PeerId& peer, ConnectionId connection) {
  auto ends_at = [&](const Circuit& c) {
    return (c.src_peer_id == peer && c.src_connection_id == connection) ||
           (c.dst_peer_id == peer && c.dst_connection_id == connection);
  };
  auto kept_end = std::stable_partition(circuits_.begin(), circuits_.end(), [&](const Circuit& c) { return !ends_at(c); });
  std::vector<Circuit> removed(std::make_move_iterator(kept_end), std::make_move_iterator(circuits_.end()));
  circuits_.erase(kept_end, circuits_.end());
  return removed;
}

}  // namespace corvetail::p2p::relay::server
