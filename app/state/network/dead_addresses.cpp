#include "app/state/network/dead_addresses.hpp"

#include <variant>

namespace corvetail::app::swarm_task {

p2p::Multiaddr strip_p2p_suffix(const p2p::Multiaddr& address) {
  p2p::Multiaddr stripped = address;
  for (;;) {
    p2p::Multiaddr shorter = stripped;
    auto last = shorter.pop();
    if (!last || !std::holds_alternative<p2p::proto::P2p>(*last)) return stripped;
    stripped = std::move(shorter);
  }
}

bool DeadAddressTable::is_dead(const p2p::Multiaddr& address, const p2p::PeerId& peer, p2p::Instant now) const {
  const auto key = std::make_pair(strip_p2p_suffix(address).to_string(), peer);
  std::lock_guard lock(mutex_);
  auto found = marks_.find(key);
  return found != marks_.end() && !lapsed(found->second, now);
}

void DeadAddressTable::mark(const p2p::Multiaddr& address, const p2p::PeerId& peer, p2p::Instant now) {
  auto key = std::make_pair(strip_p2p_suffix(address).to_string(), peer);
  std::lock_guard lock(mutex_);
  std::erase_if(marks_, [now](const auto& entry) { return lapsed(entry.second, now); });
  marks_[std::move(key)] = now;
}

std::size_t DeadAddressTable::size() const {
  std::lock_guard lock(mutex_);
  return marks_.size();
}

DeadAddressTable& dead_addresses() {
  static DeadAddressTable table;
  return table;
}

bool is_dead_address(const p2p::Multiaddr& address, const p2p::PeerId& peer) {
  return dead_addresses().is_dead(address, peer, p2p::Clock::now());
}

void mark_dead_address(const p2p::Multiaddr& address, const p2p::PeerId& peer) {
  dead_addresses().mark(address, peer, p2p::Clock::now());
}

bool dial_address_filter(const p2p::Multiaddr& address, const std::optional<p2p::PeerId>& peer) {
  return !peer || !is_dead_address(address, *peer);
}

}  // namespace corvetail::app::swarm_task
