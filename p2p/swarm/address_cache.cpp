#include "p2p/swarm/address_cache.hpp"

#include <algorithm>

namespace corvetail::p2p {

PeerAddresses::Lru::iterator PeerAddresses::touch(const PeerId& peer) {
  auto found = index_.find(peer);
  if (found == index_.end()) return entries_.end();
  entries_.splice(entries_.begin(), entries_, found->second);
  return entries_.begin();
}

std::optional<std::vector<Multiaddr>> PeerAddresses::get(const PeerId& peer) {
  auto entry = touch(peer);
  if (entry == entries_.end()) return std::nullopt;
  return std::vector<Multiaddr>(entry->addresses.begin(), entry->addresses.end());
}

bool PeerAddresses::add(const PeerId& peer, const Multiaddr& address) {
  auto completed = address.with_p2p(peer);
  if (!completed) return false;
  if (max_peers_ == 0) return false;

  auto entry = touch(peer);
  if (entry == entries_.end()) {
    if (entries_.size() == max_peers_) {
      index_.erase(entries_.back().peer);
      entries_.pop_back();
    }
    entries_.push_front(Entry{peer, {*completed}});
    index_.emplace(peer, entries_.begin());
    return true;
  }
  auto& addresses = entry->addresses;
  auto existing = std::find(addresses.begin(), addresses.end(), *completed);
  const bool is_new = existing == addresses.end();
  if (is_new) {
    addresses.push_front(*completed);
    if (addresses.size() > kAddressesPerPeer) addresses.pop_back();
  } else {
    addresses.splice(addresses.begin(), addresses, existing);
  }
  return is_new;
}

bool PeerAddresses::on_swarm_event(const FromSwarm& event) {
  if (const auto* e = event.get<FromSwarm::PeerExternalAddr>()) return add(e->peer_id, e->address);
  if (const auto* e = event.get<FromSwarm::DialFailure>()) {
    const auto* transport = e->error.get<DialError::Transport>();
    if (!e->peer_id || transport == nullptr) return false;
    for (const auto& [address, error] : transport->errors) remove(*e->peer_id, address);
    return true;
  }
  return false;
}

bool PeerAddresses::remove(const PeerId& peer, const Multiaddr& address) {
  auto entry = touch(peer);
  if (entry == entries_.end()) return false;
  auto completed = address.with_p2p(peer);
  if (!completed) return false;
  auto& addresses = entry->addresses;
  auto existing = std::find(addresses.begin(), addresses.end(), *completed);
  if (existing == addresses.end()) return false;
  addresses.erase(existing);
  return true;
}

}  // namespace corvetail::p2p
