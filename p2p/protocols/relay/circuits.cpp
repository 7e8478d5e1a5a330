#include "p2p/protocols/relay/circuits.hpp"

#include <algorithm>

namespace corvetail::p2p::relay::server {

std::size_t reservation_count(const Reservations& reservations) {
  std::size_t total = 0;
  for (const auto& [peer, connections] : reservations) total += connections.size();
  return total;
}

CircuitId Circuits::insert(Circuit circuit) {
  circuit.id = next_id_++;
  circuits_.push_back(std::move(circuit));
  return circuits_.back().id;
}

Circuit* Circuits::find(CircuitId id) {
  auto found = std::find_if(circuits_.begin(), circuits_.end(), [&](const Circuit& c) { return c.id == id; });
  return found == circuits_.end() ? nullptr : &*found;
}

void Circuits::remove(CircuitId id) {
  std::erase_if(circuits_, [&](const Circuit& c) { return c.id == id; });
}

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

std::size_t Circuits::count_for_peer(const PeerId& peer) const {
  return static_cast<std::size_t>(std::count_if(circuits_.begin(), circuits_.end(), [&](const Circuit& c) {
    return c.src_peer_id == peer || c.dst_peer_id == peer;
  }));
}

}  // namespace corvetail::p2p::relay::server
