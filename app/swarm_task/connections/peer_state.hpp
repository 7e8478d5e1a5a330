#pragma once
// What the network task keeps about the peers around it between two swarm events: who is a
// relay server, a Nerve node, a desktop application or a LAN neighbour; how each connected peer
// is reached; how its dials went; the relays the node listens through; and the connection
// status the settings show. The sets are shared with tasks the handling starts, each behind its
// own lock held for one test or change; the rest belongs to the network task alone.
//
// Every table keyed by peer ids is bounded: peers can make up ids at will, and a node that runs
// for months meets many of them.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "app/network_queues/swarm_command.hpp"
#include "app/node_lists/nerve_urls.hpp"
#include "app/records/interface_events.hpp"
#include "app/state/nerve_list.hpp"
#include "app/state/network/connection_status.hpp"
#include "app/state/network/device_certificate_check.hpp"
#include "app/state/network/lethe_registry.hpp"
#include "app/state/network/peer_health.hpp"
#include "app/state/nerve_registry.hpp"
#include "app/swarm_task/connections/echo_round.hpp"
#include "app/swarm_task/connections/peer_links.hpp"
#include "app/swarm_task/connections/sibling_links.hpp"
#include "core/node/nerve_history_gate.hpp"
#include "core/node/relay_attempts.hpp"
#include "core/node/relay_memory.hpp"
#include "p2p/core/bootstrap_gate.hpp"
#include "p2p/core/future.hpp"
#include "p2p/core/oneshot.hpp"
#include "p2p/core/timer.hpp"
#include "p2p/core/transport_types.hpp"
#include "p2p/protocols/kad/query_id.hpp"

namespace corvetail::app::swarm_task {

inline constexpr std::size_t kPeerSetCapacity = 4096;
/// The foreign peers remembered to cut them off again; the set is emptied when it fills.
inline constexpr std::size_t kFilteredPeersCapacity = 8192;
/// Public (IP, transport) pairs peers reported seeing this node at through a port-changing NAT;
/// peers choose what they report, so the oldest pair gives way (its address withdrawn).
inline constexpr std::size_t kEphemeralAddressKeys = 16;
/// Per-peer instants of the relay fallback (last circuit dial, circuit denial).
inline constexpr std::size_t kRelayInstantsCapacity = 1024;

/// A set of peers behind its own lock; the oldest member gives way when it is full.
class SharedPeerSet {
 public:
  explicit SharedPeerSet(std::size_t capacity = kPeerSetCapacity) : set_(capacity) {}
  bool contains(const p2p::PeerId& peer) const;
  /// False when the peer was already there.
  bool insert(const p2p::PeerId& peer);
  /// Whether the peer was there.
  bool erase(const p2p::PeerId& peer);
  std::size_t size() const;
  /// The members, first entered first.
  std::vector<p2p::PeerId> snapshot() const;

  struct Intersection {
    std::size_t members = 0;
    std::vector<p2p::PeerId> found;  // of the candidates, in their order
  };
  /// The member count and which `candidates` are members, or nothing when another task holds
  /// the set right now (for the network task, which must never wait for it).
  std::optional<Intersection> try_intersect(const std::vector<p2p::PeerId>& candidates) const;

 private:
  mutable std::mutex mutex_;
  core::BoundedPeerSet set_;
};
using SharedPeerSetPtr = std::shared_ptr<SharedPeerSet>;

/// Peer-keyed instants that forget the oldest key when full.
class BoundedPeerInstants {
 public:
  explicit BoundedPeerInstants(std::size_t capacity = kRelayInstantsCapacity) : capacity_(capacity) {}
  std::optional<p2p::Instant> get(const p2p::PeerId& peer) const;
  void set(const p2p::PeerId& peer, p2p::Instant at);
  void erase(const p2p::PeerId& peer);

 private:
  std::size_t capacity_;
  std::map<p2p::PeerId, p2p::Instant> at_;
  std::vector<p2p::PeerId> order_;  // oldest first
};

/// A relay the node listens through: its circuit listener (none until listening) and addresses.
struct RelayListener {
  std::optional<p2p::ListenerId> listener;
  p2p::Multiaddr base;
  p2p::Multiaddr circuit;
};

struct RelayServerInfo {
  p2p::PeerId peer;
  std::optional<std::string> base;
};

/// What the handling starts beside the network task and reaches of the rest of the node.
struct PeerTaskEnv {
  std::shared_ptr<p2p::TimerSource> timers;
  /// Runs a task beside the network task (on its runtime; tests drive it by hand).
  std::function<void(p2p::BoxFuture<void>)> spawn = [](p2p::BoxFuture<void>) {};
  std::shared_ptr<InterfaceEvents> events = std::make_shared<NoInterfaceEvents>();
  std::filesystem::path data_folder;
  /// The network task's own command queue, for the tasks that dial again.
  std::optional<SwarmCommandSender> commands;
  std::function<std::int64_t()> unix_now;
  /// The Nerve API addresses found alive.
  std::shared_ptr<AliveNerveUrls> alive_nerves = std::make_shared<AliveNerveUrls>();
  /// Where the peers that serve the store protocol are noted; none: they are not.
  std::shared_ptr<core::RelayMemory> relay_memory;
  /// Told of every established connection (a peer's first one lifts the download parks).
  std::function<void(const p2p::PeerId&)> peer_connected = [](const p2p::PeerId&) {};
  /// Told of every identified peer, once its device certificate is noted.
  std::function<void(const p2p::PeerId&)> peer_identified = [](const p2p::PeerId&) {};
};

/// A provider lookup whose caller waits for the providers found.
struct ProviderLookup {
  std::string key;
  std::set<p2p::PeerId> providers;
  p2p::OneshotSender<std::set<p2p::PeerId>> reply;
  /// Answered with the providers whatever the query's fate: a group's members on its topic, or
  /// heard on it.
  std::set<p2p::PeerId> present{};
  /// Only the providers connected now are answered: a group's members, which anyone answering
  /// the query could make up by the thousand.
  bool connected_providers_only = false;
};

/// A download's provider search: the providers already passed on, and when it began.
struct DownloadProviderLookup {
  std::string cid;
  std::uint64_t search = 0;
  std::set<p2p::PeerId> known;
  p2p::Instant started{};
  ProviderSearchListener listener;
};

struct PeerState {
  PeerTaskEnv env;

  SharedPeerSetPtr relay_server_peers = std::make_shared<SharedPeerSet>();
  SharedPeerSetPtr nerve_peers = std::make_shared<SharedPeerSet>();
  SharedPeerSetPtr desktop_peers = std::make_shared<SharedPeerSet>();
  SharedPeerSetPtr lan_peers = std::make_shared<SharedPeerSet>();
  SharedPeerSetPtr connected_peers = std::make_shared<SharedPeerSet>();
  std::shared_ptr<std::atomic<bool>> desktop_peers_changed = std::make_shared<std::atomic<bool>>(false);
  std::set<p2p::PeerId> filtered_peers;

  PeerLinks peer_links;
  std::shared_ptr<PeerHealthTable> peer_health = std::make_shared<PeerHealthTable>();
  ConnectionStatusPtr connection_status = std::make_shared<ConnectionStatus>();
  std::unordered_map<p2p::ConnectionId, std::uint32_t> ping_failures;
  p2p::BootstrapGate kad_bootstrap_gate;
  /// (public IP text, "tcp" or "udp") -> the ephemeral external address last added for it.
  std::map<std::pair<std::string, std::string>, p2p::Multiaddr> ephemeral_external_addrs;

  std::optional<RelayServerInfo> relay_server_info;
  std::map<p2p::PeerId, RelayListener> relay_listeners;
  BoundedPeerInstants relay_dial_attempts;
  BoundedPeerInstants circuit_deny_until;
  core::RelayAttemptTable relay_circuit_tracker;

  std::optional<std::uint16_t> upnp_tcp_port;
  std::optional<std::uint16_t> upnp_udp_port;
  bool upnp_started = false;
  /// Starts the port mapping once both ports are known; none: nothing to start.
  std::function<void(std::uint16_t tcp, std::uint16_t udp)> start_port_mapping;
  std::shared_ptr<std::mutex> public_ip_mutex = std::make_shared<std::mutex>();
  std::shared_ptr<std::optional<std::string>> public_ip = std::make_shared<std::optional<std::string>>();
  /// Records the public address that the public IP and a listen port make.
  std::function<void(const std::string& ip, const p2p::Multiaddr& listen_address)> note_public_address;

  core::NerveHistoryGate nerve_history_throttle;
  /// Asks an identified Nerve node for the history the node lacks (is it new in this run?);
  /// none: nothing is asked.
  std::function<void(const p2p::PeerId& nerve, bool is_new)> nerve_catch_up;
  /// The Nerve nodes shown to the user; an entry is added when one is first identified.
  std::shared_ptr<NerveList> nerve_list = std::make_shared<NerveList>();
  /// Lookups of the node's own queries, by Kademlia query id.
  std::map<p2p::kad::QueryId, ProviderLookup> provider_lookups;
  std::map<p2p::kad::QueryId, DownloadProviderLookup> download_provider_lookups;
  /// Since when each peer asked to prove its connection alive has been suspect.
  BoundedPeerInstants suspect_peers;
  /// The echo check of every connection after a pause, until its last verdict.
  EchoRound echo_round;
  /// The account's other devices connected now; shared with whoever shows or syncs with them.
  std::shared_ptr<core::SiblingLinkTable> siblings = std::make_shared<core::SiblingLinkTable>();
  /// True for the account's own other devices; none: no device is recognised.
  std::function<bool(const p2p::PeerId&)> is_sibling_device;
  /// Where the device certificates peers announce are checked and kept; none: not checked.
  std::shared_ptr<SharedDeviceRegistry> device_registry;
  /// The Nerve nodes the rest of the node may use now: identified ones, until their last
  /// connection closes.
  std::shared_ptr<app::NerveRegistry> nerve_registry = std::make_shared<app::NerveRegistry>();
  std::shared_ptr<LetheRegistry> lethe_registry = std::make_shared<LetheRegistry>();
};

}  // namespace corvetail::app::swarm_task
