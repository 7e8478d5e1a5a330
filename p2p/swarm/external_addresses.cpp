/*
 * Turns confirmed and expired events into a list ordered by latest confirmation, and answers true
 * only when an address joined or left, so a mere reorder reports false.
 */
#include "p2p/multiformats/multiaddr_format.hpp"
#include "p2p/swarm/external_addresses.hpp"

#include <spdlog/spdlog.h>

#include <algorithm>

namespace corvetail::p2p {

bool ExternalAddresses::on_swarm_event(const FromSwarm& event) {
  if (const auto* e = event.get<FromSwarm::ExternalAddrConfirmed>()) return on_confirmed(e->address);
  if (const auto* e = event.get<FromSwarm::ExternalAddrExpired>()) return on_expired(e->address);
  return false;
}

bool ExternalAddresses::on_confirmed(const Multiaddr& address) {
  auto found = std::find(addresses_.begin(), addresses_.end(), address);
  if (found != addresses_.end()) {
    // Moves the one element forward and keeps the order of those it passes: with A, B, C stored,
    // confirming C gives C, A, B.
    std::rotate(addresses_.begin(), found, found + 1);
    spdlog::debug("[libp2p_swarm::behaviour::external_addresses] Refreshed external address address={}", address);
    return false;
  }
  addresses_.insert(addresses_.begin(), address);
  // The newcomer is already in front, so a 21st address pushes out the one confirmed longest ago.
  if (addresses_.size() > kMaxAddresses) {
    spdlog::debug(
        "[libp2p_swarm::behaviour::external_addresses] Removing previously confirmed external address because we "
        "reached the address limit external_address={} address_limit={}",
        addresses_.back(), kMaxAddresses);
    // Must follow the log call, which still reads back().
    addresses_.pop_back();
  }
  return true;
}

bool ExternalAddresses::on_expired(const Multiaddr& address) {
  auto found = std::find(addresses_.begin(), addresses_.end(), address);
  if (found == addresses_.end()) return false;
  addresses_.erase(found);
  return true;
}

}  // namespace corvetail::p2p
