#include "p2p/protocols/request_response/connection_book.hpp"

#include <algorithm>

namespace corvetail::p2p::request_response {

ConnectionEntry& ConnectionBook::add(const PeerId& peer, ConnectionId id, std::optional<Multiaddr> remote_address) {
  return connected_[peer].emplace_back(ConnectionEntry{id, std::move(remote_address), {}, {}});
}

ConnectionEntry* ConnectionBook::pick(const PeerId& peer, std::uint64_t request_id) {
  auto connections = connected_.find(peer);
  if (connections == connected_.end()) return nullptr;
  return &connections->second[request_id % connections->second.size()];
}

ConnectionEntry* ConnectionBook::find(const PeerId& peer, ConnectionId connection) {
  auto connections = connected_.find(peer);
  if (connections == connected_.end()) return nullptr;
  for (auto& entry : connections->second) {
    if (entry.id == connection) return &entry;
  }
  return nullptr;
}

bool ConnectionBook::take(const PeerId& peer, ConnectionId connection, std::uint64_t id, bool outbound) {
  ConnectionEntry* entry = find(peer, connection);
  if (entry == nullptr) return false;
  return (outbound ? entry->pending_outbound_responses : entry->pending_inbound_responses).erase(id) > 0;
}

std::optional<ConnectionEntry> ConnectionBook::remove(const PeerId& peer, ConnectionId connection) {
  auto connections = connected_.find(peer);
  if (connections == connected_.end()) return std::nullopt;
  auto& list = connections->second;
  auto entry = std::find_if(list.begin(), list.end(), [&](const auto& e) { return e.id == connection; });
  if (entry == list.end()) return std::nullopt;
  ConnectionEntry removed = std::move(*entry);
  list.erase(entry);
  if (list.empty()) connected_.erase(connections);
  return removed;
}

std::optional<std::pair<PeerId, ConnectionEntry>> ConnectionBook::remove_anywhere(ConnectionId connection) {
  for (auto& [peer, list] : connected_) {
    if (std::none_of(list.begin(), list.end(), [&](const auto& e) { return e.id == connection; })) continue;
    PeerId owner = peer;
    auto removed = remove(owner, connection);
    return std::pair<PeerId, ConnectionEntry>(std::move(owner), std::move(*removed));
  }
  return std::nullopt;
}

bool ConnectionBook::change_address(const PeerId& peer, ConnectionId connection,
                                    const ConnectedPoint& new_endpoint) {
  ConnectionEntry* entry = find(peer, connection);
  if (entry == nullptr) return false;
  entry->remote_address.reset();
  if (const auto* dialer = new_endpoint.dialer()) entry->remote_address = dialer->address;
  return true;
}

std::vector<Multiaddr> ConnectionBook::dialled_addresses(const PeerId& peer) const {
  std::vector<Multiaddr> addresses;
  auto connections = connected_.find(peer);
  if (connections == connected_.end()) return addresses;
  for (const auto& entry : connections->second) {
    if (entry.remote_address) addresses.push_back(*entry.remote_address);
  }
  return addresses;
}

}  // namespace corvetail::p2p::request_response
