/*
 * Turns raw records about Lethe nodes into the records the interface shows. Announced and attested
 * nodes pass through one freshness filter and one conversion, and the attesters of a content id
 * are sorted by time and summarized.
 */
#include "app/commands/roles/lethe_status.hpp"

#include <algorithm>

#include "core/media/lethe_registry.hpp"

namespace corvetail::app {

namespace {

void add_fresh(std::vector<LethePeerInfo>& peers, const core::LethePeer& entry, std::uint64_t now,
               std::uint32_t attested_pieces) {
  if (!core::lethe_peer_fresh(entry, now)) return;
  peers.push_back({entry.peer_id.to_base58(), entry.shard_prefixes, entry.shard_bits, entry.capacity_gb, entry.used_gb,
                   entry.last_seen, std::string(core::reachability_text(entry.reachability)), entry.multiaddrs,
                   attested_pieces});
}

}  // namespace

std::vector<LethePeerInfo> fresh_lethe_peers(const KnownLetheNodes& known, std::uint64_t now) {
  std::vector<LethePeerInfo> peers;
  for (const auto& entry : known.announced) add_fresh(peers, entry, now, 0);
  for (const auto& node : known.attested) {
    add_fresh(peers, core::attested_entry(node), now, static_cast<std::uint32_t>(node.cids.size()));
  }
  return peers;
}

AttestationSummary attestation_summary(const std::map<p2p::PeerId, std::uint64_t>& attesters) {
  std::vector<std::pair<p2p::PeerId, std::uint64_t>> newest_first(attesters.begin(), attesters.end());
  // The map yields its pairs in peer id order and the stable sort keeps that order for equal
  // times: A at 5, B at 9 and C at 5 come out as B, A, C, with 9 as the latest time.
  std::stable_sort(newest_first.begin(), newest_first.end(),
                   [](const auto& a, const auto& b) { return a.second > b.second; });
  AttestationSummary summary;
  summary.count = static_cast<std::uint32_t>(newest_first.size());
  for (const auto& [attester, time] : newest_first) summary.attesters.push_back(attester.to_base58());
  // With no attesters the summary keeps its default latest time.
  if (!newest_first.empty()) summary.latest_ts_ns = newest_first.front().second;
  return summary;
}

}  // namespace corvetail::app
