// Peers found on the LAN are dialled directly, so that two machines of one network talk without
// a relay; only peers the node already trusts (relay servers, Nerve nodes, desktop applications)
// reach the routing table from here.
#include <spdlog/spdlog.h>

#include <map>

#include "app/swarm_task/connections/peer_events.hpp"
#include "p2p/core/log_budget.hpp"

namespace corvetail::app::swarm_task {
namespace {

// Lines that other peers can trigger at will are held to a budget.
p2p::LogBudget lan_peer_log{"[mDNS]", "LAN peer"};

bool is_trusted(const PeerState& state, const p2p::PeerId& peer) {
  return state.relay_server_peers->contains(peer) || state.nerve_peers->contains(peer) ||
         state.desktop_peers->contains(peer);
}

bool has_direct_label(const PeerState& state, const p2p::PeerId& peer) {
  auto found = state.peer_links.find(peer);
  return found != state.peer_links.end() && has_direct_link(&found->second).value_or(false);
}

void dial_lan_peer(PeerEventScope scope, const p2p::PeerId& peer, std::vector<p2p::Multiaddr> addresses) {
  if (has_direct_label(scope.state, peer)) {
    spdlog::debug("[mDNS] Rediscovered LAN peer {}, already direct — skipping dial", peer.to_base58());
    return;
  }
  if (lan_peer_log.allow()) {
    spdlog::info("[mDNS] Discovered LAN peer {}, dialing direct ({} addrs)", peer.to_base58(), addresses.size());
  }
  auto outcome = scope.swarm.dial_with_addresses(peer, std::move(addresses), p2p::PeerCondition::Always);
  if (auto* deferred = std::get_if<p2p::DialOutcome::Deferred>(&outcome.value)) {
    if (lan_peer_log.allow()) {
      spdlog::info("[mDNS] LAN dial to {} denied ({}): it goes out as soon as there is room", peer.to_base58(),
                   deferred->reason);
    }
  } else if (auto* failed = std::get_if<p2p::DialOutcome::Failed>(&outcome.value)) {
    if (lan_peer_log.allow()) {
      spdlog::warn("[mDNS] LAN dial dispatch failed for {}: {}", peer.to_base58(), failed->error.display());
    }
  }
}

}  // namespace

void handle_mdns_event(PeerEventScope scope, const p2p::MdnsEvent& event) {
  if (event.kind == p2p::MdnsEvent::Kind::Expired) {
    for (const auto& [peer, address] : event.peers) scope.state.lan_peers->erase(peer);
    return;
  }
  std::map<p2p::PeerId, std::vector<p2p::Multiaddr>> candidates;
  for (const auto& [peer, address] : event.peers) {
    if (is_trusted(scope.state, peer)) scope.swarm.kad_add_address(peer, address);
    if (address.to_string().find("p2p-circuit") != std::string::npos) continue;
    candidates[peer].push_back(address);
  }
  for (auto& [peer, addresses] : candidates) dial_lan_peer(scope, peer, std::move(addresses));
  for (const auto& [peer, address] : event.peers) scope.state.lan_peers->insert(peer);
}

}  // namespace corvetail::app::swarm_task
