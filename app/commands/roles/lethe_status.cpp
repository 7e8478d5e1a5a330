#include "app/commands/roles/lethe_status.hpp"

#include <algorithm>

#include "core/media/lethe_registry.hpp"

namespace corvetail::app {

std::vector<LethePeerInfo> fresh_lethe_peers(const std::vector<core::LethePeer>& entries, std::uint64_t now) {
  std::vector<LethePeerInfo> peers;
  for (const auto& entry : entries) {
    if (!core::lethe_peer_fresh(entry, now)) continue;
    peers.push_back({entry.peer_id.to_base58(), entry.shard_prefixes, entry.shard_bits, entry.capacity_gb,
                     entry.used_gb, entry.last_seen, std::string(core::reachability_text(entry.reachability)),
                     entry.multiaddrs});
  }
  return peers;
}

AttestationSummary attestation_summary(const std::map<p2p::PeerId, std::uint64_t>& attesters) {
  std::vector<std::pair<p2p::PeerId, std::uint64_t>> newest_first(attesters.begin(), attesters.end());
  std::stable_sort(newest_first.begin(), newest_first.end(),
                   [](const auto& a, const auto& b) { return a.second > b.second; });
  AttestationSummary summary;
  summary.count = static_cast<std::uint32_t>(newest_first.size());
  for (const auto& [attester, time] : newest_first) summary.attesters.push_back(attester.to_base58());
  if (!newest_first.empty()) summary.latest_ts_ns = newest_first.front().second;
  return summary;
}

}  // namespace corvetail::app
