#pragma once
// Keeping in touch with ordinary peers met before: every 30 s the peers saved in
// "known_peers.txt", then the peers that delivered gossip and are gone, are dialled again,
// at most 12 dials a tick, each peer after a back-off that grows with its unanswered dials
// (0, 60, 180, 300, 600, then 1,800 s). Connected peers, infrastructure nodes (announced
// bootstrap, relay, Nerve and Lethe nodes, which other loops look after) and dead peers or
// routes are left alone.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/state/network/lethe_registry.hpp"
#include "app/state/network/peer_health.hpp"
#include "app/state/shared_peer_set.hpp"
#include "app/state/state.hpp"
#include "p2p/core/channel.hpp"
#include "p2p/core/task.hpp"

namespace corvetail::app::net_discovery {

inline constexpr std::size_t kRendezvousDialBudget = 12;

/// Where the swarm event handling puts every peer that delivered a gossip message.
using RendezvousTargets = p2p::Receiver<p2p::PeerId>;
using RendezvousTargetSender = p2p::Sender<p2p::PeerId>;

struct DialRecord {
  p2p::Instant last_attempt{};
  std::uint32_t attempts = 0;
};

/// The pause after `attempts` dials without an answer.
p2p::Duration rendezvous_backoff(std::uint32_t attempts);

/// What the loop keeps between ticks and how it decides, apart from the I/O of a tick.
class RendezvousBook {
 public:
  /// A peer from the target queue; a record with at most one dial is forgotten, so the peer
  /// goes out at the next tick. True when it is a new target.
  bool add_target(const p2p::PeerId& peer);
  /// At the start of a tick: connected peers lose their records.
  void forget_connected(const std::set<p2p::PeerId>& connected);
  /// Connected and infrastructure peers leave the targets; the rest, in set order.
  std::vector<p2p::PeerId> live_targets(const std::set<p2p::PeerId>& connected, const std::set<p2p::PeerId>& infrastructure);
  bool in_backoff(const p2p::PeerId& peer, p2p::Instant now) const;
  void record_dial(const p2p::PeerId& peer, p2p::Instant now);
  /// Records whose last dial is 3 hours old go.
  void forget_old(p2p::Instant now);
  std::size_t tracked() const { return records_.size(); }

 private:
  std::set<p2p::PeerId> targets_;
  std::map<p2p::PeerId, DialRecord> records_;
};

/// The dead-address test of one address text: false when it does not parse or names no peer.
bool is_dead_addr_text(const std::string& text);

struct RendezvousParts {
  std::filesystem::path folder;
  AppState state;
  std::shared_ptr<SharedPeerSet> trusted_relay_peers;
  std::shared_ptr<SharedPeerSet> nerve_peer_ids;
  std::shared_ptr<swarm_task::PeerHealthTable> dead_peers;
  std::shared_ptr<swarm_task::LetheRegistry> lethe_registry;
  /// Whole seconds since 1970 for the known-peers file's ages; none before 1970.
  std::function<std::optional<std::uint64_t>()> unix_now;
};

/// Never ends; the targets closing leaves the ticks.
p2p::Task<void> run_rendezvous_loop(RendezvousParts parts, RendezvousTargets targets);

}  // namespace corvetail::app::net_discovery
