#include "app/nostr/live_announcements.hpp"

#include <spdlog/spdlog.h>

#include <algorithm>

#include "app/node_lists/bootstrap_list.hpp"
#include "app/node_lists/node_files.hpp"
#include "app/nostr/announced_probes.hpp"
#include "app/nostr/announcement_effects.hpp"

namespace corvetail::app::nostr {
namespace {

/// Recent, or an infrastructure node's whatever its age.
bool taken_up(const NostrEvent& event, std::int64_t now) {
  return event.created_at >= window_start(now) || is_node_announcement(event.tags);
}

/// The Nerve URL of an announcement without one, when a scan of its host finds the API; a
/// WebSocket port found beside it adds a dialable address.
p2p::Task<std::string> scan_for_nerve_url(DiscoveryContext context, NodeAnnouncement* announced, std::string label) {
  const auto host = announced->provider_hostname ? *announced->provider_hostname : *announced->public_ip;
  spdlog::info("[NOSTR] Nerve {} has host={} but no api_url, scanning ports...", label, host);
  std::optional<net_discovery::PortScanResult> found;
  if (auto ticket = context.checks.gate->admit(announced->author, host, context.state.timers->now())) {
    auto scanning = context.checks.scan_ports(std::move(*ticket), host, announced->peer_id.value_or(""));
    found = co_await std::move(scanning);
  }
  if (!found) {
    spdlog::warn("[NOSTR] Port scan found nothing for nerve {} at {}", label, host);
    co_return std::string();
  }
  auto url = "http://" + host + ":" + std::to_string(found->api_port);
  spdlog::info("[NOSTR] Scan found API port {} → {}", found->api_port, url);
  if (found->ws_port) {
    const auto address = "/ip4/" + announced->public_ip.value_or(host) + "/tcp/" + std::to_string(*found->ws_port) +
                         "/ws/p2p/" + announced->peer_id.value_or("");
    auto& addresses = announced->multiaddrs;
    if (std::find(addresses.begin(), addresses.end(), address) == addresses.end()) addresses.push_back(address);
    spdlog::info("[NOSTR] Scan found WS port {}", *found->ws_port);
  }
  co_return url;
}

p2p::Task<void> handle_nerve(DiscoveryContext context, NodeAnnouncement* announced, std::string label) {
  std::string url = announced->api_url.value_or("");
  if (url.empty() && (announced->provider_hostname || announced->public_ip)) {
    auto scanning = scan_for_nerve_url(context, announced, label);
    url = co_await std::move(scanning);
  }
  if (!url.empty()) {
    const auto lines = read_list_file(context.data_folder / kNerveNodesFile);
    if (std::find(lines.begin(), lines.end(), url) == lines.end()) {
      auto admitting = admit_nerve_url(context, label, url);
      (void)co_await std::move(admitting);
    }
  }
  context.sets.nerve_peers->upsert(nerve_peer_of(*announced, label, url));
  if (auto peer = announced_peer(*announced)) context.sets.nerve_peer_ids->insert(*peer);
  if (context.emit) context.emit("nerve-discovered", "1");
}

p2p::Task<void> use_addresses(DiscoveryContext context, NodeAnnouncement announced) {
  const auto trusted = trusted_relays(context);
  const auto peer = announced_peer(announced);
  for (const auto& text : announced.multiaddrs) {
    const auto use = address_use(text, trusted);
    if (use == AddressUse::UntrustedRelay) {
      spdlog::debug("[NOSTR] Skipping discovered address via untrusted relay: {}", text);
    }
    if (use != AddressUse::Usable) continue;
    auto address = *p2p::Multiaddr::parse(text);
    if (announced.is_bootstrap) {
      auto dialling = context.state.dial(address);
      co_await std::move(dialling);
      spdlog::info("[NOSTR] Dialing discovered bootstrap: {}", text);
    } else if (peer) {
      auto adding = context.state.add_peer_address(address, *peer);
      co_await std::move(adding);
    }
  }
}

}  // namespace

p2p::Task<LoopAnswer> handle_discovered_nodes(RelayNotification notification, DiscoveryContext context) {
  auto* received = std::get_if<notification::Event>(&notification);
  if (received == nullptr) co_return LoopAnswer::GoOn;
  const auto& event = received->event;
  if (!is_announcement_event(event) || !taken_up(event, context.unix_now())) co_return LoopAnswer::GoOn;
  auto announced = *read_node_announcement(event);
  if ((announced.peer_id && *announced.peer_id == context.own_peer_text) || announced.multiaddrs.empty()) {
    co_return LoopAnswer::GoOn;
  }
  if (auto entry = lethe_entry_of(announced)) {
    register_lethe(*context.sets.lethe_registry, std::move(*entry), context.unix_now());
  }
  const auto label = announcement_label(announced);
  spdlog::info("[NOSTR] Discovered peer {} (role={}) with {} multiaddrs", label,
               announced.role.empty() ? "unknown" : announced.role, announced.multiaddrs.size());
  const auto peer = announced_peer(announced);
  if (announced.is_bootstrap && peer) context.sets.trusted_relay_peers->insert(*peer);
  if (announcement_kind(announced) == AnnouncementKind::Nerve) {
    auto nerve = handle_nerve(context, &announced, label);
    co_await std::move(nerve);
  }
  if (announced.provider_hostname && announced.port_range && announced.peer_id) {
    spdlog::info("[NOSTR] Discovered peer {} has provider_hostname={}, probing ports from outside...", label,
                 *announced.provider_hostname);
    ProbeTarget target{announced.author, *announced.provider_hostname, *announced.port_range, *announced.peer_id,
                       label};
    context.spawn(p2p::boxed(probe_discovered_peer(context, std::move(target), announced.role == "bootstrap")));
  }
  auto using_addresses = use_addresses(context, announced);
  co_await std::move(using_addresses);
  report_discovered(context, std::nullopt);
  swarm_task::set_connection_status(*context.network_status, swarm_task::endpoint_line("Nostr", label), "ok",
                                    announced.multiaddrs.front());
  co_return LoopAnswer::GoOn;
}

}  // namespace corvetail::app::nostr
