/*
 * Labels connections by how they reach the peer and decides which duplicates may go. The label's
 * prefix and address give a rank, the rank orders the connections old enough to be judged, and
 * those past the wanted number are listed for closing. The caller then asks for each listed one
 * whether its streams still hold it open, and does the closing itself.
 */
#include "app/swarm_task/connections/peer_links.hpp"

#include <algorithm>

#include "app/node_lists/node_files.hpp"

namespace corvetail::app::swarm_task {
namespace {

constexpr std::string_view kDirectPrefix = "DIRECT:";

bool is_direct_label(std::string_view label) { return label.starts_with(kDirectPrefix); }

// Higher is better: 2 for a direct private address, 1 for another direct one, 0 for a relayed one.
int link_rank(std::string_view label) {
  if (!is_direct_label(label)) return 0;
  return is_private_addr(label.substr(kDirectPrefix.size())) ? 2 : 1;
}

}  // namespace

std::string_view connection_kind(std::string_view remote_address) {
  const bool relayed = remote_address.find("/p2p-circuit/") != std::string_view::npos || remote_address.size() < 5 ||
                       !(remote_address.starts_with("/ip4/") || remote_address.starts_with("/ip6/"));
  return relayed ? "RELAY" : "DIRECT";
}

std::string connection_label(std::string_view remote_address) {
  return std::string(connection_kind(remote_address)) + ":" + std::string(remote_address);
}

std::optional<bool> has_direct_link(const PeerConnectionTable* table) {
  if (!table) return std::nullopt;
  // An empty table gives false, not none.
  return std::any_of(table->begin(), table->end(), [](const auto& entry) { return is_direct_label(entry.second.label); });
}

std::optional<bool> has_direct_lan_link(const PeerConnectionTable* table) {
  if (!table) return std::nullopt;
  return std::any_of(table->begin(), table->end(), [](const auto& entry) { return link_rank(entry.second.label) == 2; });
}

std::optional<PruneChoice> choose_connections_to_close(const PeerConnectionTable& table, p2p::Instant now,
                                                       std::size_t keep, bool paired, p2p::Duration grace) {
  keep = std::max<std::size_t>(keep, 1);
  if (keep >= table.size()) return std::nullopt;
  std::vector<std::pair<p2p::ConnectionId, const LinkEntry*>> candidates;
  for (const auto& [id, entry] : table) {
    // A connection younger than the grace period goes in neither list. With three connections,
    // keep 1 and one of them too young, two are compared and one is closed, so two stay open for
    // now.
    if (now - entry.established_at >= grace) candidates.emplace_back(id, &entry);
  }
  if (candidates.size() <= keep) return std::nullopt;
  std::stable_sort(candidates.begin(), candidates.end(), [paired](const auto& a, const auto& b) {
    const int rank_a = link_rank(a.second->label);
    const int rank_b = link_rank(b.second->label);
    if (rank_a != rank_b) return rank_a > rank_b;
    if (paired) return a.second->established_at < b.second->established_at;
    return a.first > b.first;
  });
  PruneChoice choice;
  for (std::size_t i = 0; i < candidates.size(); ++i) (i < keep ? choice.keep : choice.close).push_back(candidates[i].first);
  return choice;
}

bool prune_closes_now(LinkEntry& entry, bool carries_streams, p2p::Instant now) {
  if (!carries_streams) return true;
  // Only the first wait is dated; dating it anew on each pass would never let the bound run out.
  // Streams first seen at 0 s still hold the connection at 27 s, but no longer at 30 s.
  if (!entry.prune_deferred_at) entry.prune_deferred_at = now;
  return now - *entry.prune_deferred_at >= kPruneStreamWait;
}

p2p::Duration prune_grace_period(const p2p::PeerId& local, const p2p::PeerId& remote, bool paired) {
  using std::chrono::seconds;
  if (paired) return seconds(8);
  const auto a = local.to_bytes();
  const auto b = remote.to_bytes();
  // Both ends compare the same two ids from opposite sides, so one gets 15 s and the other 60 s
  // without exchanging a message.
  const bool local_first = std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end());
  return local_first ? seconds(15) : seconds(60);
}

}  // namespace corvetail::app::swarm_task
