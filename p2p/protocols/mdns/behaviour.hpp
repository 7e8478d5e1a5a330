#pragma once
// MdnsBehaviour: finds other nodes on the local link by multicast DNS. It runs one
// InterfaceState task per usable local address (loopback never; IPv4 or IPv6 as configured),
// keeps the (peer, address) pairs heard with their expiry, reports new pairs as Discovered and
// lapsed ones as Expired, and offers a peer's discovered addresses when it is dialled.
//
//   auto mdns = MdnsBehaviour::create(io, MdnsConfig{}, local_peer);
//   mdns->on_swarm_event(event);                       // keeps the announced listen addresses
//   auto command = mdns->poll(cx);                     // at most one generated MdnsEvent
//
// Any host on the link can answer, so the table is bounded: at most 32 addresses per peer
// and 256 entries in all; the oldest entry gives way (and is reported Expired). A task that
// ends on its own is dropped and started again after a pause. Info lines about discoveries
// and expiries are rate-limited, with a count of those left out.
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "p2p/core/channel.hpp"
#include "p2p/core/log_budget.hpp"
#include "p2p/protocols/mdns/interface_state.hpp"
#include "p2p/protocols/mdns/interface_task.hpp"
#include "p2p/swarm/behaviour.hpp"
#include "p2p/swarm/combinator_null_handler.hpp"
#include "p2p/transports/tcp/if_watcher.hpp"

namespace corvetail::p2p {

inline constexpr std::size_t kMdnsDiscoveredChannelCapacity = 10;
inline constexpr std::size_t kMdnsMaxAddressesPerPeer = 32;
inline constexpr std::size_t kMdnsMaxDiscovered = 256;
inline constexpr Duration kMdnsTaskRestartDelay = std::chrono::seconds(5);
inline constexpr Duration kMdnsLogWindow = std::chrono::seconds(60);
inline constexpr int kMdnsLogLinesPerWindow = 32;

struct MdnsEvent {
  enum class Kind : std::uint8_t { Discovered, Expired };
  Kind kind;
  std::vector<std::pair<PeerId, Multiaddr>> peers;
};

/// Starts the task that serves one address.
using InterfaceSpawner = std::function<IoResult<std::shared_ptr<InterfaceTask>>(
    const IpAddress& address, const InterfaceShared& shared, Sender<DiscoveredEntry> discovered)>;

class MdnsBehaviour {
 public:
  using Handler = NullHandler;
  using ToSwarmEvent = MdnsEvent;

  /// With the netlink interface watcher, the runtime's timers and real sockets on the mDNS port;
  /// fails when the watcher cannot be made.
  static IoResult<std::unique_ptr<MdnsBehaviour>> create(asio::io_context& io, MdnsConfig config, PeerId local_peer);

  MdnsBehaviour(MdnsConfig config, PeerId local_peer, std::unique_ptr<IfWatcher> watcher,
                std::shared_ptr<TimerSource> timers, InterfaceSpawner spawner);
  MdnsBehaviour(MdnsBehaviour&&) noexcept = default;
  ~MdnsBehaviour();

  Poll<ToSwarmOf<MdnsBehaviour>> poll(Context& cx);

  /// Follows the node's listen addresses for the interface tasks' answers; a change reaches
  /// other nodes only with the next answer.
  void on_swarm_event(const FromSwarm& event) { shared_.listen_addresses->on_swarm_event(event); }

  /// Copies of every discovered address of the peer, in table order; none without a peer.
  tl::expected<std::vector<Multiaddr>, ConnectionDenied> handle_pending_outbound_connection(
      ConnectionId, const std::optional<PeerId>& peer, std::span<const Multiaddr>, Endpoint) const;

  // Discovery has no per-connection work: every connection is admitted with an idle handler.
  tl::expected<void, ConnectionDenied> handle_pending_inbound_connection(ConnectionId, const Multiaddr&,
                                                                         const Multiaddr&) {
    return {};
  }
  tl::expected<Handler, ConnectionDenied> handle_established_inbound_connection(ConnectionId, const PeerId&,
                                                                                const Multiaddr&, const Multiaddr&) {
    return Handler{};
  }
  tl::expected<Handler, ConnectionDenied> handle_established_outbound_connection(ConnectionId, const PeerId&,
                                                                                 const Multiaddr&, Endpoint, PortUse) {
    return Handler{};
  }
  void on_connection_handler_event(const PeerId&, ConnectionId, Infallible) {}

  /// The addresses that have a running task.
  std::vector<IpAddress> served_addresses() const;

 private:
  struct Entry {
    PeerId peer;
    Multiaddr address;
    Instant expiration;
  };
  void poll_interface_events(Context& cx);
  void poll_tasks(Context& cx, Instant now);
  void start_task(const IpAddress& address);
  bool usable(const IpAddress& address) const;
  void hand_over(DiscoveredEntry entry, std::vector<std::pair<PeerId, Multiaddr>>& discovered);
  void evict(std::size_t index);
  std::optional<MdnsEvent> next_event(Context& cx);

  MdnsConfig config_;
  PeerId local_peer_;
  std::unique_ptr<IfWatcher> watcher_;
  std::shared_ptr<TimerSource> timers_;
  InterfaceSpawner spawner_;
  InterfaceShared shared_;
  std::pair<Sender<DiscoveredEntry>, Receiver<DiscoveredEntry>> discovered_channel_;
  // A machine has a handful of addresses: plain lists serve as maps.
  std::vector<std::pair<IpAddress, std::shared_ptr<InterfaceTask>>> tasks_;
  std::vector<std::pair<IpAddress, Instant>> restarts_;
  std::unique_ptr<Sleep> restart_timer_;
  std::vector<Entry> discovered_;
  std::vector<std::pair<PeerId, Multiaddr>> evicted_;
  std::unique_ptr<Sleep> expiry_timer_;
  LogBudget log_budget_{"[libp2p_mdns]", "discovery", kMdnsLogLinesPerWindow, kMdnsLogWindow};
};

}  // namespace corvetail::p2p
