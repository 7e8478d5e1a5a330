#pragma once
// RelayMemory: the process's one memory of how store and Nerve nodes are reached. Two maps
// behind one mutex, held only while a map is read or changed, never across a network call:
//   - store peers: the peers that serve the store protocol "/crvt3/store/1.0.0", with the
//     addresses they listen on and when they were last seen (identify, or a Nerve node's
//     health answer that says "store": 1);
//   - URL peers: which peer answers at a node's HTTP base URL (its health answer's "peer_id").
// A node is then named in one of two ways: "p2p://" and its peer id, reached over the store
// protocol first and at its URL only when that fails; or its base URL alone.
//
// Start-up makes one and hands it to the network task, the node-list checks and the private
// chat; store peers not seen for six hours are forgotten the next time candidates are listed.
//
//   memory->note_store_node(peer, protocols, listen_addrs, timers->now());
//   auto candidates = memory->relay_url_memory(alive_urls, timers->now());
//   if (auto path = memory->peer_id_from_multiaddr("p2p://12D3Koo…")) dial(path->peer, path->addresses);
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "p2p/core/timer.hpp"
#include "p2p/identity/peer_id.hpp"
#include "p2p/multiformats/multiaddr.hpp"

namespace corvetail::core {

inline constexpr std::string_view kStoreProtocol = "/crvt3/store/1.0.0";
inline constexpr std::string_view kPeerNodePrefix = "p2p://";
/// A store peer not seen for this long is no longer offered.
inline constexpr p2p::Duration kStorePeerMemory = std::chrono::seconds(21'600);

/// How a node named "p2p://" and a peer id is reached.
struct PeerNodePath {
  p2p::PeerId peer;
  /// Empty when the peer is not a known store peer (a connection may still be open).
  std::vector<p2p::Multiaddr> addresses;
  /// A base URL that answered with this peer's id, if any.
  std::optional<std::string> url;
};

/// "p2p://" followed by the peer id in text form.
std::string peer_node_name(const p2p::PeerId& peer);

class RelayMemory {
 public:
  /// A peer whose identify lists the store protocol becomes a store peer seen `now`; its
  /// addresses are replaced when it lists at least one. Other peers change nothing.
  void note_store_node(const p2p::PeerId& peer, const std::vector<std::string>& protocols,
                       const std::vector<p2p::Multiaddr>& listen_addrs, p2p::Instant now);
  /// A peer known to serve the store protocol without its addresses (a health answer): seen
  /// `now`, its known addresses kept.
  void note_store_node(const p2p::PeerId& peer, p2p::Instant now);
  /// The node at `url` (white space and trailing "/" trimmed) is `peer`; an earlier peer of
  /// that URL is replaced.
  void map_nerve_url_to_peer(std::string_view url, const p2p::PeerId& peer);

  /// The candidates: "p2p://" for every store peer seen within six hours (older ones are
  /// forgotten now), then each of `urls` (trimmed, trailing "/" dropped, empty ones skipped)
  /// unless its peer is one of those; sorted byte-wise, each once.
  std::vector<std::string> relay_url_memory(const std::set<std::string>& urls, p2p::Instant now);

  /// Nothing unless `name` is "p2p://" and a peer id that parses (trailing "/" ignored).
  std::optional<PeerNodePath> peer_id_from_multiaddr(std::string_view name) const;

 private:
  struct StorePeer {
    std::vector<p2p::Multiaddr> addresses;
    p2p::Instant seen;
  };

  mutable std::mutex mutex_;
  std::map<p2p::PeerId, StorePeer> peers_;
  std::map<std::string, p2p::PeerId, std::less<>> url_peers_;
};

/// A URL as the memory keys it: white space at both ends and every trailing "/" removed.
std::string relay_url_key(std::string_view url);

/// A node's "/health" answer read into the memory: its "peer_id" (base58 text) answers at `url`,
/// and with "store" the integer 1 it is a store peer seen `now`. Anything else is passed over.
void parse_node_entry(RelayMemory& memory, std::string_view url, std::string_view answer, p2p::Instant now);

}  // namespace corvetail::core
