#pragma once
// The Nerve network view (`get_nerve_network`): the Nerve nodes the node knows, from their
// announcements, the node list and the peers recognised as Nerve nodes, kept while connected
// or while their statistics are fresh, with the network totals of those statistics. Pure: the
// command gathers copies of its sources and hands them here.
//
//   NerveNetwork view = nerve_network(sources, registry.reports(), timers->now());
#include <set>
#include <span>
#include <string>
#include <vector>

#include "app/records/network_records.hpp"
#include "app/state/network/nerve_totals.hpp"
#include "p2p/identity/peer_id.hpp"

namespace corvetail::app {

struct NerveNetworkSources {
  /// The Nerve nodes learnt from announcements, in their order.
  std::vector<NerveNodeInfo> announced;
  /// The trimmed, non-empty lines of the node list.
  std::vector<std::string> node_list;
  /// The peers recognised as Nerve nodes.
  std::vector<p2p::PeerId> nerve_peers;
  /// The Nerve nodes identified in this run, with the API address each was looked for at.
  std::vector<NerveNodeInfo> identified;
  std::set<p2p::PeerId> connected;
};

/// The candidates in order (announced, then node-list URLs no announcement names, then connected
/// Nerve peers none names, with the API address their identification found), each connected when its peer is, or when it has fresh statistics,
/// whose figures it then shows; only connected ones stay, one per peer id (the one with more
/// groups, else more media).
NerveNetwork nerve_network(NerveNetworkSources sources, std::span<const NerveReport> reports, p2p::Instant now);

}  // namespace corvetail::app
