/*
 * Draws listener ids from one shared atomic counter and derives a connection's relay status and
 * log text from whichever side it holds.
 */
#include "p2p/core/transport_types.hpp"

namespace corvetail::p2p {

namespace {
std::atomic<std::uint64_t> next_listener_id{1};
}

// fetch_add returns the value before the increment: the first call yields 1, the next 2, and
// concurrent callers never draw the same one.
ListenerId ListenerId::next() { return ListenerId{next_listener_id.fetch_add(1, std::memory_order_seq_cst)}; }

std::string_view endpoint_name(Endpoint endpoint) { return endpoint == Endpoint::Dialer ? "Dialer" : "Listener"; }
std::string_view port_use_name(PortUse port_use) { return port_use == PortUse::New ? "New" : "Reuse"; }

bool ConnectedPoint::is_relayed() const {
  // Without a Dialer the variant holds a Listener, so this dereference needs no null check.
  const Multiaddr& address = dialer() ? dialer()->address : listener()->local_addr;
  for (const auto& component : address) {
    if (std::holds_alternative<proto::P2pCircuit>(component)) return true;
  }
  return false;
}

std::string ConnectedPoint::debug() const {
  if (auto* dialed = dialer()) {
    return "Dialer { address: " + dialed->address.to_string() + ", role_override: " +
           std::string(endpoint_name(dialed->role_override)) + ", port_use: " +
           std::string(port_use_name(dialed->port_use)) + " }";
  }
  return "Listener { local_addr: " + listener()->local_addr.to_string() +
         ", send_back_addr: " + listener()->send_back_addr.to_string() + " }";
}

}  // namespace corvetail::p2p
