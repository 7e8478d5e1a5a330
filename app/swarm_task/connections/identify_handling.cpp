// What a peer's identify record decides: whether it belongs to this network at all, whether it
// is a desktop application, one of the account's own devices, a relay server or a Nerve node;
// which of its addresses feed the routing table; whether it sits on our LAN behind a relayed or
// public link; and which address it sees this node at.
#include <spdlog/spdlog.h>

#include <algorithm>

#include "app/node_lists/node_files.hpp"
#include "app/program/log_text.hpp"
#include "app/state/network/device_certificate_check.hpp"
#include "app/state/network/lethe_registry.hpp"
#include "app/swarm_task/connections/address_parts.hpp"
#include "app/swarm_task/connections/peer_capabilities.hpp"
#include "app/swarm_task/connections/peer_events.hpp"
#include "app/swarm_task/discovery/nerve_api_discovery.hpp"
#include "core/node/address_rules.hpp"
#include "p2p/core/log_budget.hpp"

namespace corvetail::app::swarm_task {
namespace {

// Lines that other peers can trigger at will are held to a budget.
p2p::LogBudget identify_log{"[NET]", "identify"};
p2p::LogBudget lan_upgrade_log{"[LAN-UPGRADE]", "LAN upgrade"};
p2p::LogBudget observed_log{"[NET]", "observed address"};
p2p::LogBudget relay_server_log{"[NET]", "relay server"};
p2p::LogBudget nerve_log{"[IDENTIFY]", "Nerve node"};
p2p::LogBudget lethe_log{"[LETHE]", "Lethe registry"};

std::string list_text(const std::vector<std::string>& items) {
  std::string text = "[";
  for (std::size_t i = 0; i < items.size(); ++i) text += (i ? ", \"" : "\"") + items[i] + "\"";
  return text + "]";
}

std::vector<std::string> address_texts(const std::vector<p2p::Multiaddr>& addresses) {
  std::vector<std::string> texts;
  for (const auto& address : addresses) texts.push_back(address.to_string());
  return texts;
}

/// Peers of another network are cut off: out of the routing table, disconnected, remembered.
bool drop_foreign_peer(PeerEventScope scope, const p2p::PeerId& peer, const p2p::identify::Info& info) {
  if (info.protocol_version.find("crvt3") != std::string::npos) return false;
  if (scope.state.relay_server_peers->contains(peer)) return false;
  spdlog::debug("[FILTER] Dropping non-corvetail peer {} (protocol_version={}, agent={})", peer.to_base58(),
                info.protocol_version, info.agent_version);
  scope.swarm.kad_remove_peer(peer);
  scope.swarm.disconnect_peer(peer);
  if (scope.state.filtered_peers.size() >= kFilteredPeersCapacity) scope.state.filtered_peers.clear();
  scope.state.filtered_peers.insert(peer);
  return true;
}

void note_desktop_peer(PeerEventScope scope, const p2p::PeerId& peer, const p2p::identify::Info& info) {
  if (!is_desktop_agent(info.agent_version)) return;
  if (scope.state.desktop_peers->insert(peer)) scope.state.desktop_peers_changed->store(true);
}

const PeerConnectionTable* links_of(PeerEventScope scope, const p2p::PeerId& peer) {
  auto found = scope.state.peer_links.find(peer);
  return found == scope.state.peer_links.end() ? nullptr : &found->second;
}

/// A peer reached only through a relay or over a public route, but listening on our LAN, is
/// dialled on its LAN addresses so the traffic moves to the direct link.
void lan_upgrade(PeerEventScope scope, const p2p::PeerId& peer, const p2p::identify::Info& info) {
  if (has_direct_lan_link(links_of(scope, peer)).value_or(false)) return;
  std::vector<p2p::Multiaddr> lan;
  for (const auto& address : info.listen_addrs) {
    if (is_lan_dialable(address.to_string())) lan.push_back(address);
  }
  if (lan.empty()) return;
  const auto count = lan.size();
  auto outcome = scope.swarm.dial_with_addresses(peer, std::move(lan), p2p::PeerCondition::NotDialing);
  if (std::holds_alternative<p2p::DialOutcome::Dialed>(outcome.value)) {
    if (lan_upgrade_log.allow()) {
      spdlog::info("[LAN-UPGRADE] Dialing {} LAN addr(s) of {} to bypass hairpin/relay", count, peer_id_short(peer));
    }
  } else if (auto* deferred = std::get_if<p2p::DialOutcome::Deferred>(&outcome.value)) {
    if (lan_upgrade_log.allow()) {
      spdlog::info("[LAN-UPGRADE] dial of {} denied ({}): it goes out as soon as there is room", peer_id_short(peer),
                   deferred->reason);
    }
  } else {
    spdlog::debug("[LAN-UPGRADE] dial of {} skipped: {}", peer_id_short(peer),
                  std::get<p2p::DialOutcome::Failed>(outcome.value).error.display());
  }
}

/// The (transport, port) pairs the node listens on.
std::set<std::pair<std::string, std::uint16_t>> own_listen_ports(SwarmPort& swarm) {
  std::set<std::pair<std::string, std::uint16_t>> ports;
  for (const auto& address : swarm.listeners()) {
    if (auto parts = address_host_port(address)) ports.emplace(parts->transport, parts->port);
  }
  return ports;
}

/// A public observation becomes an external address. Behind a NAT that keeps the port it is
/// stable; behind one that maps every connection anew only the latest per IP and transport is
/// kept, and the one it replaces is withdrawn.
void note_observed_address(PeerEventScope scope, const p2p::PeerId& peer, const p2p::Multiaddr& observed) {
  if (observed.empty()) return;
  const std::string whole = observed.to_string();
  std::string text = whole;
  if (auto circuit = text.find("/p2p-circuit"); circuit != std::string::npos) text.resize(circuit);
  if (text.find("/p2p/") != std::string::npos) {
    if (observed_log.allow()) spdlog::warn("Rejected malformed observed_addr from {}: {}", peer.to_base58(), text);
    return;
  }
  if (is_private_addr(whole)) return;
  const auto parts = address_host_port(observed);
  if (!parts) {
    if (observed_log.allow()) spdlog::info("Adding external address: {}", whole);
  } else if (own_listen_ports(scope.swarm).contains({parts->transport, parts->port})) {
    if (observed_log.allow()) spdlog::info("Adding external address (stable): {}", whole);
  } else {
    auto& ephemeral = scope.state.ephemeral_external_addrs;
    const auto key = std::make_pair(parts->host, parts->transport);
    if (!ephemeral.contains(key) && ephemeral.size() >= kEphemeralAddressKeys) {
      scope.swarm.remove_external_address(ephemeral.begin()->second);
      ephemeral.erase(ephemeral.begin());
    }
    auto [slot, added] = ephemeral.try_emplace(key, observed);
    if (added) {
      if (observed_log.allow()) spdlog::info("Adding external address (ephemeral): {}", whole);
    } else if (slot->second != observed) {
      scope.swarm.remove_external_address(slot->second);
      if (observed_log.allow()) {
        spdlog::info("Replacing ephemeral external address {} -> {}", slot->second.to_string(), whole);
      }
      slot->second = observed;
    }
  }
  scope.swarm.add_external_address(observed);
  set_connection_status(*scope.state.connection_status, "External Address", "ok", "IP publica: " + whole);
}

void update_routing_table(PeerEventScope scope, const p2p::PeerId& peer, const std::vector<std::string>& protocols,
                          const p2p::identify::Info& info) {
  auto routable = core::kad_candidate_addresses(protocols, info.listen_addrs);
  if (!routable || routable->empty()) {
    scope.swarm.kad_remove_peer(peer);
    return;
  }
  for (const auto& address : *routable) scope.swarm.kad_add_address(peer, address);
}

/// The key of a relay server in the bootstrap entries: its first listen address that is
/// neither loopback nor of 10/8, else its peer id.
std::string bootstrap_entry_key(const p2p::PeerId& peer, const std::vector<p2p::Multiaddr>& listen_addrs) {
  if (auto address = pick_public_listen_addr(listen_addrs)) return address->to_string();
  return peer.to_base58();
}

void mark_bootstrap_entry_ok(NetworkStatus& record, const p2p::PeerId& peer, const std::string& key) {
  const auto id = peer.to_base58();
  for (auto& entry : record.bootstrap_entries) {
    const auto converted = parse_node_address(entry.url);
    const bool matches = (entry.peer_id && *entry.peer_id == id) || entry.url == key ||
                         (converted && key.find(converted->to_string()) != std::string::npos);
    if (matches) {
      entry.status = "ok";
      entry.peer_id = id;
      return;
    }
  }
  record.bootstrap_entries.push_back({key, "ok", id});
}

std::optional<std::string> relay_base_address(const std::vector<p2p::Multiaddr>& listen_addrs) {
  for (const auto& address : listen_addrs) {
    auto text = address.to_string();
    if (is_private_addr(text) || text.find("/ip4/0.0.0.0") != std::string::npos ||
        text.find("/tcp/") == std::string::npos) {
      continue;
    }
    if (auto p2p = text.find("/p2p/"); p2p != std::string::npos) text.resize(p2p);
    return text;
  }
  return std::nullopt;
}

/// A peer that offers the relay hop is a bootstrap/relay server: recorded, shown, and the node
/// listens through it on a circuit address so that peers that cannot reach it directly can.
void note_relay_server(PeerEventScope scope, const p2p::PeerId& peer, const p2p::identify::Info& info) {
  if (relay_server_log.allow()) spdlog::info("Peer {} detected as BOOTSTRAP/RELAY server", peer.to_base58());
  const bool is_new = scope.state.relay_server_peers->insert(peer);
  {
    auto& status = *scope.state.connection_status;
    std::lock_guard lock(status.mutex);
    if (is_new && status.record.direct_connections > 0) --status.record.direct_connections;
    status.record.relay_active = true;
    status.record.relay_reservation_only = status.record.relay_peer_circuits == 0;
    mark_bootstrap_entry_ok(status.record, peer, bootstrap_entry_key(peer, info.listen_addrs));
  }
  set_connection_status(*scope.state.connection_status, "Circuit Relay v2", "ok", "Conectado a relay server");
  const auto base = relay_base_address(info.listen_addrs);
  if (!base) {
    if (relay_server_log.allow()) spdlog::warn("No public address found for relay server {}", peer.to_base58());
    return;
  }
  scope.state.relay_server_info = RelayServerInfo{peer, *base};
  if (relay_server_log.allow()) spdlog::info("Saved relay server info: peer={}, base={}", peer.to_base58(), *base);
  const auto circuit_text = *base + "/p2p/" + peer.to_base58() + "/p2p-circuit";
  auto& record = scope.state.relay_listeners[peer];
  auto base_address = p2p::Multiaddr::parse(*base);
  auto circuit_address = p2p::Multiaddr::parse(circuit_text);
  if (!base_address || !circuit_address) return;
  record.base = *base_address;
  record.circuit = *circuit_address;
  if (record.listener) return;
  if (relay_server_log.allow()) spdlog::info("Listening on relay circuit: {}", circuit_text);
  auto listening = scope.swarm.listen_on(record.circuit);
  if (listening) {
    record.listener = *listening;
    if (relay_server_log.allow()) spdlog::info("Relay circuit listener registered");
    set_connection_status(*scope.state.connection_status, "Relay Reservation", "ok", "Escuchando via relay");
  } else {
    if (relay_server_log.allow()) spdlog::warn("Failed to listen on relay circuit: {}", listening.error());
    set_connection_status(*scope.state.connection_status, "Relay Reservation", "fail", listening.error());
  }
}

/// The IP of the peer's first direct connection.
std::optional<std::string> connected_ip(PeerEventScope scope, const p2p::PeerId& peer) {
  const auto* links = links_of(scope, peer);
  if (!links) return std::nullopt;
  for (const auto& [id, link] : *links) {
    if (!link.label.starts_with("DIRECT:")) continue;
    auto address = p2p::Multiaddr::parse(std::string_view(link.label).substr(7));
    if (!address) continue;
    if (auto parts = address_host_port(*address)) return parts->host;
  }
  return std::nullopt;
}

/// Every identification of a Nerve node makes it usable again and may start a history catch-up
/// from it; one met for the first time in this run enters the Nerve list, is announced to the
/// interface, and its API is looked for at the IP it is connected from.
void note_nerve(PeerEventScope scope, const p2p::PeerId& peer, const p2p::identify::Info& info) {
  auto& state = scope.state;
  state.nerve_registry->add(peer);
  const bool is_new = state.nerve_peers->insert(peer);
  // Every identification may catch up again, as far as the throttle allows.
  if (state.nerve_catch_up && state.nerve_history_throttle.should_request(peer, scope.now)) {
    state.nerve_catch_up(peer, is_new);
  }
  if (!is_new) return;
  if (nerve_log.allow()) {
    spdlog::info("[IDENTIFY] Peer {} detected as NERVE (has nerve-sync protocol)", peer.to_base58());
  }
  auto& env = state.env;
  state.nerve_list->add_identified(peer);
  env.events->emit("nerve-discovered", "1");
  const auto agent = parse_nerve_agent(info.agent_version);
  if (agent.host) {
    if (nerve_log.allow()) {
      spdlog::info("[IDENTIFY] Nerve {} agent_version: {} (hostname={}, api_port={})", peer.to_base58(),
                   info.agent_version, *agent.host, agent.api_port ? std::to_string(*agent.api_port) : "None");
    }
  }
  const auto ip = connected_ip(scope, peer);
  if (!agent.api_port || !ip || env.data_folder.empty()) return;
  env.spawn(p2p::boxed(discover_nerve_api(
      {*ip, *agent.api_port, peer, env.data_folder, env.alive_nerves, env.events, {}, state.nerve_list})));
}

void note_device_certificate(PeerEventScope scope, const p2p::PeerId& peer, const std::string& agent) {
  const auto unix_now = scope.state.env.unix_now ? scope.state.env.unix_now() : 0;
  const auto verdict = check_device_certificate(scope.state.device_registry.get(), peer, agent, unix_now);
  using Kind = DeviceCertificateVerdict::Kind;
  if (verdict.kind == Kind::Invalid) {
    spdlog::debug("[IDENTIFY] el certificado de dispositivo de {} no vale: {}", peer_id_short(peer), verdict.reason);
  } else if (verdict.kind == Kind::Valid) {
    spdlog::info("[IDENTIFY] {} es un dispositivo de la cuenta {}", peer_id_short(peer), peer_id_short(*verdict.account));
  }
}

/// A desktop application found in the registry was left there by an earlier run and is purged,
/// unless a Nostr announcement registered it lately: a desktop that took on the Lethe role
/// announces it, and would otherwise vanish at its first identify. A peer offering the Lethe
/// query is (re)entered. Never waits for the registry: a busy one skips the step.
void lethe_upkeep(PeerEventScope scope, const p2p::PeerId& peer, const std::vector<std::string>& protocols,
                  const p2p::identify::Info& info) {
  auto& registry = *scope.state.lethe_registry;
  const auto unix_now = scope.state.env.unix_now ? scope.state.env.unix_now() : 0;
  if (is_desktop_agent(info.agent_version)) {
    registry.try_use([&](LetheRegistry& held) {
      const auto announced_at = held.announced_at(peer);
      if (announced_at > 0 && unix_now - announced_at <= kLetheAnnouncementSpareSeconds) return;
      const auto before = held.size();
      if (held.remove(peer)) {
        if (lethe_log.allow()) {
          spdlog::info("[LETHE] Purged stale desktop {} from registry on Identify (persisted zombie cleanup, {} → {})",
                       peer_id_short(peer), before, held.size());
        }
      }
    });
    return;
  }
  if (!lists_lethe_query(protocols)) return;
  auto entry = lethe_entry_from_identify(peer, address_texts(info.listen_addrs), unix_now);
  const bool used = registry.try_use([&](LetheRegistry& held) {
    held.upsert(std::move(entry), static_cast<std::uint64_t>(std::max<std::int64_t>(unix_now, 0)));
    if (lethe_log.allow()) {
      spdlog::info("[LETHE] Upserted Lethe peer {} from Identify ({} addrs)", peer.to_base58(),
                   info.listen_addrs.size());
    }
  });
  if (!used) spdlog::debug("[LETHE] Registry busy on Identify, Nostr upsert will follow");
}

}  // namespace

void handle_peer_identified(PeerEventScope scope, const p2p::identify::PeerIdentified& identified) {
  const auto& peer = identified.peer;
  const auto& info = identified.info;
  std::vector<std::string> protocols;
  for (const auto& protocol : info.protocols) protocols.emplace_back(protocol.as_str());
  if (identify_log.allow()) {
    spdlog::info("Identify: peer {} protocols: {}, listen_addrs: {}", peer.to_base58(), list_text(protocols),
                 list_text(address_texts(info.listen_addrs)));
    spdlog::info("Identify observed_addr from {}: {}", peer.to_base58(), info.observed_addr.to_string());
  }
  if (drop_foreign_peer(scope, peer, info)) return;
  note_desktop_peer(scope, peer, info);
  note_device_certificate(scope, peer, info.agent_version);
  const bool sibling = scope.state.is_sibling_device && scope.state.is_sibling_device(peer);
  note_sibling_identified(*scope.state.siblings, peer, sibling, lists_recon(protocols), best_link(links_of(scope, peer)));
  scope.swarm.mark_own_device(peer, sibling);
  if (!scope.state.relay_server_peers->contains(peer)) lan_upgrade(scope, peer, info);
  lethe_upkeep(scope, peer, protocols, info);
  if (const auto& memory = scope.state.env.relay_memory) memory->note_store_node(peer, protocols, info.listen_addrs, scope.now);
  note_observed_address(scope, peer, info.observed_addr);
  update_routing_table(scope, peer, protocols, info);
  if (lists_relay_hop(protocols)) note_relay_server(scope, peer, info);
  if (lists_nerve_sync(protocols)) note_nerve(scope, peer, info);
  scope.state.env.peer_identified(peer);
}

}  // namespace corvetail::app::swarm_task
