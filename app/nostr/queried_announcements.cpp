#include "app/nostr/queried_announcements.hpp"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <set>

#include "app/node_lists/bootstrap_list.hpp"
#include "app/node_lists/node_files.hpp"
#include "app/nostr/announced_probes.hpp"
#include "app/nostr/announcement_effects.hpp"

namespace corvetail::app::nostr {
namespace {

struct PeerRecord {
  std::optional<p2p::PeerId> peer;
  std::string label;
  std::vector<std::string> addresses;
};

struct Sorted {
  std::set<std::string> seen;
  std::uint32_t nodes = 0;
  std::vector<PeerRecord> bootstrap;
  std::vector<PeerRecord> peers;
  std::vector<std::pair<std::string, std::string>> nerve_checks;  // label, api_url
  std::vector<NerveScan> nerve_scans;
  std::vector<NerveNodeInfo> nerve_peers;
};

void classify(DiscoveryContext& context, const NostrEvent& event, Sorted& sorted) {
  auto read = read_node_announcement(event);
  if (!read) return;
  const auto& announced = *read;
  // The Lethe registry comes before the skip test: a node's own Lethe role still counts there.
  if (auto entry = lethe_entry_of(announced)) {
    register_lethe(*context.sets.lethe_registry, std::move(*entry), context.unix_now());
  }
  if ((announced.peer_id && *announced.peer_id == context.own_peer_text) || announced.multiaddrs.empty() ||
      (announced.peer_id && sorted.seen.contains(*announced.peer_id))) {
    return;
  }
  if (announced.peer_id) {
    sorted.seen.insert(*announced.peer_id);
    if (is_node_announcement(event.tags)) ++sorted.nodes;
  }
  const auto label = announcement_label(announced);
  PeerRecord record{announced_peer(announced), label, announced.multiaddrs};
  switch (announcement_kind(announced)) {
    case AnnouncementKind::Nerve: {
      const auto url = announced.api_url.value_or("");
      if (!url.empty()) sorted.nerve_checks.emplace_back(label, url);
      sorted.nerve_peers.push_back(nerve_peer_of(announced, label, url));
      const auto host = announced.provider_hostname ? announced.provider_hostname : announced.public_ip;
      if (url.empty() && host) {
        sorted.nerve_scans.push_back({label, *host, announced.peer_id.value_or(""), announced.author});
      }
      sorted.peers.push_back(std::move(record));
      break;
    }
    case AnnouncementKind::Bootstrap:
      if (announced.provider_hostname && announced.port_range && announced.peer_id) {
        spdlog::info("[NOSTR] Bootstrap {} has provider_hostname={}, probing ports from outside...", label,
                     *announced.provider_hostname);
        ProbeTarget target{announced.author, *announced.provider_hostname, *announced.port_range, *announced.peer_id,
                           label};
        context.spawn(p2p::boxed(probe_bootstrap(context, std::move(target))));
      }
      if (record.peer) context.sets.trusted_relay_peers->insert(*record.peer);
      sorted.bootstrap.push_back(std::move(record));
      break;
    case AnnouncementKind::Other:
      sorted.peers.push_back(std::move(record));
      break;
  }
}

/// Dials (bootstrap) or registers (others) the usable addresses of one record.
p2p::Task<void> use_record(DiscoveryContext context, PeerRecord record, std::set<p2p::PeerId> trusted, bool bootstrap) {
  std::size_t discarded = 0;
  std::size_t registered = 0;
  for (const auto& text : record.addresses) {
    const auto use = address_use(text, trusted);
    if (use == AddressUse::UntrustedRelay) ++discarded;
    if (use != AddressUse::Usable) continue;
    auto address = *p2p::Multiaddr::parse(text);
    if (bootstrap) {
      auto dialling = context.state.dial(address);
      co_await std::move(dialling);
      spdlog::info("[NOSTR] Dialing bootstrap {}: {}", record.label, text);
    } else {
      auto adding = context.state.add_peer_address(address, *record.peer);
      co_await std::move(adding);
      ++registered;
    }
  }
  if (discarded > 0) {
    spdlog::debug("[NOSTR] Descartadas {} direcciones vía relay no reconocido de {}", discarded, record.label);
  }
  if (registered > 0) spdlog::debug("[NOSTR] Registered {} addresses for {}", registered, record.label);
}

p2p::Task<void> check_nerves(DiscoveryContext context, std::vector<std::pair<std::string, std::string>> checks) {
  const auto lines = read_list_file(context.data_folder / kNerveNodesFile);
  std::uint32_t added = 0;
  for (const auto& [label, url] : checks) {
    if (std::find(lines.begin(), lines.end(), url) != lines.end()) continue;
    auto admitting = admit_nerve_url(context, label, url);
    if (co_await std::move(admitting)) ++added;
  }
  if (added > 0 && context.emit) context.emit("nerve-discovered", std::to_string(added));
}

}  // namespace

p2p::Task<std::uint32_t> handle_queried_announcements(std::vector<NostrEvent> events, DiscoveryContext context) {
  Sorted sorted;
  for (const auto& event : events) classify(context, event, sorted);
  for (const auto& nerve : sorted.nerve_peers) {
    if (auto peer = p2p::PeerId::from_str(nerve.peer_id)) context.sets.nerve_peer_ids->insert(*peer);
  }
  context.sets.nerve_peers->replace_all(sorted.nerve_peers);
  spdlog::info("[NOSTR] Initial fetch: {} bootstrap, {} volunteer, {} nerve peers", sorted.bootstrap.size(),
               sorted.peers.size(), sorted.nerve_checks.size());
  const auto trusted = trusted_relays(context);
  for (auto& record : sorted.bootstrap) {
    auto using_record = use_record(context, std::move(record), trusted, true);
    co_await std::move(using_record);
  }
  for (auto& record : sorted.peers) {
    if (!record.peer) continue;
    auto using_record = use_record(context, std::move(record), trusted, false);
    co_await std::move(using_record);
  }
  if (!sorted.nerve_checks.empty()) {
    auto checking = check_nerves(context, std::move(sorted.nerve_checks));
    co_await std::move(checking);
  }
  if (!sorted.nerve_scans.empty()) context.spawn(p2p::boxed(scan_nerve_ports(context, std::move(sorted.nerve_scans))));
  const auto total = static_cast<std::uint32_t>(sorted.bootstrap.size() + sorted.peers.size());
  if (total > 0) report_discovered(context, total);
  co_return sorted.nodes;
}

}  // namespace corvetail::app::nostr
