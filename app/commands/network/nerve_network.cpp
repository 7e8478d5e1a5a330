/*
 * Assembles the view of the Nerve network from announcements, the node list, recognised peers and
 * statistics reports. Candidates are gathered and counted first; fresh reports then fill in their
 * figures and mark them connected; finally the unconnected are dropped and entries with the same
 * peer id are reduced to one. The totals are computed from the reports themselves, so they do not
 * depend on which candidates remain.
 */
#include "app/commands/network/nerve_network.hpp"

#include <algorithm>

#include "p2p/util/short_id.hpp"

namespace corvetail::app {
namespace {

constexpr std::uint64_t kBytesPerMb = 1'048'576;

// Takes `sources` by mutable reference because it moves `announced` out; the caller must not use
// that list afterwards.
std::vector<NerveNodeInfo> candidates_of(NerveNetworkSources& sources) {
  auto candidates = std::move(sources.announced);
  const auto announced = candidates.size();
  for (auto url : sources.node_list) {
    while (url.ends_with('/')) url.pop_back();
    const auto same_url = [&](const NerveNodeInfo& c) { return c.api_url == url; };
    // Only the announced entries at the front are searched. The range is rebuilt from begin() each
    // time because push_back may move the elements.
    if (url.empty() || std::any_of(candidates.begin(), candidates.begin() + announced, same_url)) continue;
    NerveNodeInfo listed;
    listed.api_url = std::move(url);
    candidates.push_back(std::move(listed));
  }
  for (const auto& peer : sources.nerve_peers) {
    const auto text = peer.to_base58();
    const auto same_peer = [&](const NerveNodeInfo& c) { return c.peer_id == text; };
    if (std::any_of(candidates.begin(), candidates.end(), same_peer) || !sources.connected.contains(peer)) continue;
    NerveNodeInfo seen;
    seen.peer_id = text;
    seen.peer_id_short = short_id(text);
    // A recognised peer is known only by its id, so its address is taken from the identified entry
    // with the same id, if there is one.
    const auto identified = std::find_if(sources.identified.begin(), sources.identified.end(), same_peer);
    if (identified != sources.identified.end()) seen.api_url = identified->api_url;
    seen.connected = true;
    candidates.push_back(std::move(seen));
  }
  for (auto& candidate : candidates) {
    if (candidate.peer_id.empty()) continue;
    // The live peer set overrides the flag an entry came with; an entry whose id is empty or does
    // not parse keeps its flag.
    if (auto peer = p2p::PeerId::from_str(candidate.peer_id)) candidate.connected = sources.connected.contains(*peer);
  }
  return candidates;
}

void show_fresh_statistics(std::vector<NerveNodeInfo>& candidates, std::span<const NerveReport> reports,
                           p2p::Instant now) {
  for (auto& candidate : candidates) {
    if (candidate.peer_id.empty()) continue;
    for (const auto& report : reports) {
      // The loop does not stop at a match, so with several fresh reports for one node the last in
      // the span wins.
      if (report.stats.nerve_id != candidate.peer_id || now - report.received > kNerveReportFreshFor) continue;
      const auto& stats = report.stats;
      candidate.groups_count = stats.group_ids.size();
      // Clamped before the cast, since a negative count would turn into a huge unsigned number.
      candidate.messages_count = static_cast<std::uint64_t>(std::max<std::int64_t>(stats.total_messages, 0));
      candidate.media_count = static_cast<std::uint64_t>(std::max<std::int64_t>(stats.media_count, 0));
      // The division drops the remainder: 1,572,864 bytes are shown as 1 MB.
      candidate.storage_used_mb = static_cast<std::uint64_t>(std::max<std::int64_t>(stats.storage_bytes, 0)) / kBytesPerMb;
      // A fresh report is enough to count as connected, even when the peer set lacks the node.
      // This has to run after `candidates_of`, which would overwrite the flag, and before
      // unconnected entries are erased.
      candidate.connected = true;
    }
  }
}

// One entry per peer id: a later one takes the kept one's place with more groups, else with
// more media. Entries without a peer id are all kept.
std::vector<NerveNodeInfo> one_per_peer(std::vector<NerveNodeInfo> connected) {
  std::vector<NerveNodeInfo> kept;
  for (auto& candidate : connected) {
    auto held = std::find_if(kept.begin(), kept.end(), [&](const NerveNodeInfo& k) {
      // The test for an empty id keeps entries without one from being taken for the same node.
      return !candidate.peer_id.empty() && k.peer_id == candidate.peer_id;
    });
    // Either figure is enough to replace: against a kept entry with 5 groups and 10 media, one
    // with 2 groups and 11 media takes its place.
    if (held == kept.end()) {
      kept.push_back(std::move(candidate));
    } else if (candidate.groups_count > held->groups_count || candidate.media_count > held->media_count) {
      *held = std::move(candidate);
    }
  }
  return kept;
}

}  // namespace

NerveNetwork nerve_network(NerveNetworkSources sources, std::span<const NerveReport> reports, p2p::Instant now) {
  auto candidates = candidates_of(sources);
  NerveNetwork network;
  // Counted before the filtering and merging below, so it can be larger than `total_nerves`.
  network.discovered_nerves = candidates.size();
  show_fresh_statistics(candidates, reports, now);
  std::erase_if(candidates, [](const NerveNodeInfo& c) { return !c.connected; });
  network.nerves = one_per_peer(std::move(candidates));
  network.total_nerves = network.nerves.size();
  const auto totals = aggregate_nerve_reports(reports, now);
  network.total_storage_mb = totals.total_storage_mb;
  network.total_messages = totals.total_messages;
  network.total_groups = totals.total_groups;
  network.total_media = totals.total_media;
  network.total_clients = totals.total_clients;
  return network;
}

}  // namespace corvetail::app
