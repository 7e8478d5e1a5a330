#include "p2p/protocols/relay/server_behaviour.hpp"

namespace corvetail::p2p::relay::server {

void Behaviour::on_swarm_event(const FromSwarm& event) {
  external_addresses_.on_swarm_event(event);
  if (const auto* closed = event.get<FromSwarm::ConnectionClosed>()) {
    on_connection_closed(closed->peer_id, closed->connection_id);
  }
}

void Behaviour::on_connection_closed(const PeerId& peer, ConnectionId connection) {
  if (auto reserved = reservations_.find(peer); reserved != reservations_.end()) {
    reserved->second.erase(connection);
    if (reserved->second.empty()) reservations_.erase(reserved);
  }
  // A circuit still being set up ends unreported: the application never heard of it.
  for (auto& circuit : circuits_.remove_by_connection(peer, connection)) {
    if (circuit.status != CircuitStatus::Accepted) continue;
    queued_actions_.push_back(Action::GenerateEvent{
        Event{CircuitEnded{circuit.src_peer_id, circuit.dst_peer_id, IoError(IoErrorKind::ConnectionAborted)}}});
  }
}

std::optional<Action> Behaviour::next_action() {
  if (queued_actions_.empty()) return std::nullopt;
  Action action = std::move(queued_actions_.front());
  queued_actions_.pop_front();
  return action;
}

}  // namespace corvetail::p2p::relay::server
