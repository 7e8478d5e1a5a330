#pragma once
// The slow searches some announcements need, each a task of its own that nobody waits for: a
// node that gives only a host and a port range is probed from outside, its candidates dialled
// and (for a bootstrap node) the best one kept in "bootstrap_nodes.txt"; Nerve nodes that give
// a host but no URL have their HTTP interface looked for. Every probe of a host passes the
// probe gate first, under the announcement's author.
#include <string>
#include <vector>

#include "app/nostr/discovery_context.hpp"
#include "p2p/core/task.hpp"

namespace corvetail::app::nostr {

/// What a probe of an announced node needs: the announcement's author (its public key, hex),
/// the host, the port range and the peer id text, and the label naming the peer.
struct ProbeTarget {
  std::string author;
  std::string host;
  std::string range;
  std::string peer_text;
  std::string label;
};

/// A bootstrap announcement of the query: the candidates are dialled and the first is saved.
p2p::Task<void> probe_bootstrap(DiscoveryContext context, ProbeTarget target);
/// A live announcement of any kind: the same, saved only with `save` (a role "bootstrap").
p2p::Task<void> probe_discovered_peer(DiscoveryContext context, ProbeTarget target, bool save);

/// One Nerve node to look for: its label, its host, its peer id text (empty when unknown) and
/// the author of its announcement.
struct NerveScan {
  std::string label;
  std::string host;
  std::string peer_text;
  std::string author;
};

/// Each entry in turn: a found API port makes "http://<host>:<port>", kept in
/// "nerve_nodes.txt" when new; every entry is listed among the Nerve peers; "nerve-discovered"
/// (1) follows the last.
p2p::Task<void> scan_nerve_ports(DiscoveryContext context, std::vector<NerveScan> scans);

}  // namespace corvetail::app::nostr
