#pragma once
// The Nerve nodes of the connection status, rebuilt on every call from three sources in this
// order: Nerve nodes learned from announcements, connected peers recognised as Nerve nodes and
// the hand-kept node list. Addresses that differ only in their port are one node; a node that
// answers anywhere is "ok", the others "pending"; an entry keeps the first peer id it is given.
//
//   NerveSources sources;
//   sources.node_list = read_list_file(account / kNerveNodesFile);
//   status.nerve_entries = nerve_entries(sources);
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "app/records/network_records.hpp"
#include "p2p/identity/peer_id.hpp"

namespace corvetail::app {

/// A Nerve node as its announcement described it; the texts may be empty.
struct DiscoveredNerve {
  std::string peer_id;
  std::string role;
  std::string api_url;
};

/// Copies of what the entries are computed from.
struct NerveSources {
  std::vector<DiscoveredNerve> discovered;
  /// Base addresses with scheme and without a trailing "/" that are known to answer.
  std::set<std::string> answering_urls;
  std::set<p2p::PeerId> roster;
  std::vector<p2p::PeerId> nerve_peers;
  /// The trimmed, non-empty lines of the node list.
  std::vector<std::string> node_list;
};

/// Nerve entries keyed by host: the part after the last ":" goes when it is all digits.
class NerveTable {
 public:
  /// A known key only moves up to "ok" and takes a peer id when it has none.
  void upsert(std::string_view address, std::string_view status, std::optional<std::string> peer_id);
  bool has_peer_id(std::string_view peer_id) const;
  /// Sorted by `url`, byte by byte.
  std::vector<NodeEntryStatus> entries() const;

 private:
  std::vector<NodeEntryStatus> entries_;
};

/// The address without "http://" and then without "https://" anywhere in it.
std::string nerve_key_text(std::string_view address);

std::vector<NodeEntryStatus> nerve_entries(const NerveSources& sources);

}  // namespace corvetail::app
