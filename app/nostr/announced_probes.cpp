#include "app/nostr/announced_probes.hpp"

#include <spdlog/spdlog.h>

#include <algorithm>

#include "app/node_lists/bootstrap_list.hpp"
#include "app/node_lists/node_files.hpp"
#include "p2p/util/short_id.hpp"

namespace corvetail::app::nostr {
namespace {

struct ProbeTexts {
  const char* failed;
  const char* found;
};

constexpr ProbeTexts kBootstrapTexts{"[NOSTR] Probe failed for bootstrap {} at {}",
                                     "[NOSTR] Probe found {} candidate(s) for bootstrap {}"};
constexpr ProbeTexts kPeerTexts{"[NOSTR] Probe failed for peer {} at {}", "[NOSTR] Probe found {} candidate(s) for peer {}"};

/// Keeps the best candidate unless the file already holds it; true when written.
bool save_first(const std::filesystem::path& file, const std::string& text) {
  bool added = false;
  update_node_list(file, [&](std::vector<std::string>& lines) {
    if (std::find(lines.begin(), lines.end(), text) != lines.end()) return false;
    lines.push_back(text);
    added = true;
    return true;
  });
  return added;
}

p2p::Task<void> probe_and_dial(DiscoveryContext context, ProbeTarget target, ProbeTexts texts, bool save) {
  auto ticket = context.checks.gate->admit(target.author, target.host, context.state.timers->now());
  if (!ticket) co_return;
  auto probing = context.checks.probe_node(std::move(*ticket), target.host, target.range, target.peer_text);
  const auto candidates = co_await std::move(probing);
  if (candidates.empty()) {
    spdlog::warn(fmt::runtime(texts.failed), target.label, target.host);
    co_return;
  }
  spdlog::info(fmt::runtime(texts.found), candidates.size(), target.label);
  for (const auto& candidate : candidates) {
    spdlog::info("[NOSTR] Trying candidate for {}: {}", target.label, candidate.to_string());
    auto dialling = context.state.dial(candidate);
    co_await std::move(dialling);
  }
  if (!save) co_return;
  const auto first = candidates.front().to_string();
  if (save_first(context.data_folder / kBootstrapNodesFile, first)) {
    spdlog::info("[NOSTR] Saved probed bootstrap {} to bootstrap_nodes.txt: {}", target.label, first);
  }
}

}  // namespace

p2p::Task<void> probe_bootstrap(DiscoveryContext context, ProbeTarget target) {
  auto probing = probe_and_dial(std::move(context), std::move(target), kBootstrapTexts, true);
  co_await std::move(probing);
}

p2p::Task<void> probe_discovered_peer(DiscoveryContext context, ProbeTarget target, bool save) {
  auto probing = probe_and_dial(std::move(context), std::move(target), kPeerTexts, save);
  co_await std::move(probing);
}

p2p::Task<void> scan_nerve_ports(DiscoveryContext context, std::vector<NerveScan> scans) {
  const auto file = context.data_folder / kNerveNodesFile;
  for (const auto& scan : scans) {
    spdlog::info("[NOSTR-SCAN] Nerve {} has host={} but no api_url, scanning...", scan.label, scan.host);
    std::optional<net_discovery::PortScanResult> found;
    if (auto ticket = context.checks.gate->admit(scan.author, scan.host, context.state.timers->now())) {
      auto scanning = context.checks.scan_ports(std::move(*ticket), scan.host, scan.peer_text);
      found = co_await std::move(scanning);
    }
    std::string url;
    if (found) {
      url = "http://" + scan.host + ":" + std::to_string(found->api_port);
      spdlog::info("[NOSTR-SCAN] Found nerve API: {} → {}", scan.label, url);
      update_node_list(file, [&](std::vector<std::string>& lines) {
        if (std::find(lines.begin(), lines.end(), url) != lines.end()) return false;
        lines.push_back(url);
        return true;
      });
    } else {
      spdlog::warn("[NOSTR-SCAN] No API port found for nerve {} at {}", scan.label, scan.host);
    }
    NerveNodeInfo peer;
    peer.peer_id = scan.peer_text;
    peer.peer_id_short = scan.peer_text.empty() ? std::string() : short_id(scan.peer_text);
    peer.api_url = url;
    context.sets.nerve_peers->upsert(std::move(peer));
    if (auto parsed = p2p::PeerId::from_str(scan.peer_text)) context.sets.nerve_peer_ids->insert(*parsed);
  }
  if (context.emit) context.emit("nerve-discovered", "1");
}

}  // namespace corvetail::app::nostr
