#pragma once
// The shared records through which the node's discovery tasks meet: what the Nostr
// announcements teach (trusted relays, Nerve and Lethe nodes, answering Nerve URLs) and which
// peers the network task counts as dead. The Nostr tasks fill them, the rendezvous loop and
// the network task read them; every copy shares the same records.
#include <memory>

#include "app/node_lists/nerve_urls.hpp"
#include "app/state/network/lethe_registry.hpp"
#include "app/state/network/nerve_peers.hpp"
#include "app/state/network/peer_health.hpp"
#include "app/state/shared_peer_set.hpp"

namespace corvetail::app::nostr {

struct DiscoverySets {
  /// Announced bootstrap and relay nodes: the only relays a relayed address may go through.
  std::shared_ptr<SharedPeerSet> trusted_relay_peers = std::make_shared<SharedPeerSet>();
  /// Peers announced as Nerve nodes.
  std::shared_ptr<SharedPeerSet> nerve_peer_ids = std::make_shared<SharedPeerSet>();
  std::shared_ptr<NervePeers> nerve_peers = std::make_shared<NervePeers>();
  /// The Nerve base URLs that answered their health check.
  std::shared_ptr<AliveNerveUrls> nerve_urls = std::make_shared<AliveNerveUrls>();
  std::shared_ptr<swarm_task::LetheRegistry> lethe_registry = std::make_shared<swarm_task::LetheRegistry>();
  /// The peers the network task's dials found dead for a while.
  std::shared_ptr<swarm_task::PeerHealthTable> dead_peers = std::make_shared<swarm_task::PeerHealthTable>();
};

}  // namespace corvetail::app::nostr
