#pragma once
// identify::Behaviour: the swarm-side half of identify. It builds one identify::Handler per
// connection and chooses, per connection, which of the node's addresses the peer is told;
// turns the handlers' reports into IdentifyEvents; reports the node's address as peers see it
// (translated to a listening port when the connection was dialled from a fresh port);
// remembers the addresses peers announce and offers them when the node dials those peers.
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <variant>
#include <vector>

#include "p2p/protocols/identify/identify_handler.hpp"
#include "p2p/swarm/address_cache.hpp"
#include "p2p/swarm/address_set.hpp"
#include "p2p/swarm/behaviour.hpp"
#include "p2p/swarm/external_addresses.hpp"

namespace corvetail::p2p::identify {

inline constexpr const char* kDefaultAgentVersion = "corvetail-p2p/1.0.0";

/// What an address filter knows about the connection an address would be announced on.
struct FilterContext {
  Multiaddr remote_address;
  bool relayed = false;
  bool sibling = false;
};
using AddressFilter = std::function<bool(const Multiaddr&, const FilterContext&)>;

struct Config {
  Config(std::string protocol_version, PublicKey public_key)
      : protocol_version(std::move(protocol_version)), public_key(public_key) {}

  std::string protocol_version;
  std::string agent_version = kDefaultAgentVersion;
  PublicKey public_key;
  Duration interval = std::chrono::seconds(300);
  bool push_on_listen_change = false;
  std::size_t peer_cache_size = 100;  // 0: no cache
  AddressFilter address_filter;       // empty: announce every own address
};

struct PeerIdentified {
  ConnectionId connection;
  PeerId peer;
  Info info;
};
struct IdentityAnswered {
  ConnectionId connection;
  PeerId peer;
};
struct IdentityPushed {
  ConnectionId connection;
  PeerId peer;
  Info info;
};
struct IdentifyFailed {
  ConnectionId connection;
  PeerId peer;
  IdentifyFailure error;
};
using IdentifyEvent = std::variant<PeerIdentified, IdentityAnswered, IdentityPushed, IdentifyFailed>;

class Behaviour {
 public:
  using Handler = identify::Handler;
  using ToSwarmEvent = IdentifyEvent;
  using Command = ToSwarm<IdentifyEvent, IdentifyHandlerInput>;

  Behaviour(Config config, std::shared_ptr<TimerSource> timers);

  /// Asks one handler of each connected peer to push our record; others are skipped.
  void push_identity(std::span<const PeerId> peers);
  /// Marks or unmarks a peer as another device of the same account.
  void mark_sibling_peer(const PeerId& peer, bool sibling);

  tl::expected<void, ConnectionDenied> handle_pending_inbound_connection(ConnectionId, const Multiaddr&,
                                                                         const Multiaddr&) {
    return {};
  }
  tl::expected<std::vector<Multiaddr>, ConnectionDenied> handle_pending_outbound_connection(
      ConnectionId, const std::optional<PeerId>& peer, std::span<const Multiaddr>, Endpoint);
  tl::expected<Handler, ConnectionDenied> handle_established_inbound_connection(ConnectionId, const PeerId& peer,
                                                                                const Multiaddr& local,
                                                                                const Multiaddr& send_back);
  tl::expected<Handler, ConnectionDenied> handle_established_outbound_connection(ConnectionId id, const PeerId& peer,
                                                                                 const Multiaddr& address, Endpoint,
                                                                                 PortUse port_use);
  void on_swarm_event(const FromSwarm& event);
  void on_connection_handler_event(const PeerId& peer, ConnectionId connection, IdentifyHandlerEvent event);
  Poll<Command> poll(Context& cx);

 private:
  struct ConnectionContext {
    Multiaddr remote_address;
    bool relayed;
  };

  AddressSet all_own_addresses() const;
  AddressSet advertised_addresses(const PeerId& peer, const ConnectionContext& context) const;
  Handler make_handler(const PeerId& peer, const ConnectionContext& context);
  void queue(Command command);
  void replace_addresses_everywhere();
  void on_connection_established(const FromSwarm::ConnectionEstablished& established);
  void on_connection_closed(const FromSwarm::ConnectionClosed& closed);
  void on_record_arrived(const PeerId& peer, ConnectionId connection, Info info);
  void report_observed_address(ConnectionId connection, const Multiaddr& observed);

  Config config_;
  std::shared_ptr<TimerSource> timers_;
  std::deque<Command> pending_;
  std::map<PeerId, std::map<ConnectionId, Multiaddr>> peer_connections_;
  std::map<ConnectionId, Multiaddr> observed_by_connection_;
  std::set<ConnectionId> ephemeral_port_connections_;
  std::map<ConnectionId, ConnectionContext> connection_contexts_;
  std::set<PeerId> sibling_peers_;
  std::optional<PeerAddresses> peer_cache_;
  ListenAddresses listen_addresses_;
  ExternalAddresses external_addresses_;
  WakerSlot waker_;
};

/// Whether the address has a /p2p-circuit component.
bool is_relayed_address(const Multiaddr& address);
/// The address without a final /p2p component.
Multiaddr without_trailing_peer(const Multiaddr& address);
/// Candidates for the node's external address from an address observed on a connection that
/// was dialled from a fresh port: each listen address of the same transport shape with the
/// observed host, sorted by bytes without repeats; the observed address itself when none fits.
std::vector<Multiaddr> translate_observed_address(const std::unordered_set<Multiaddr>& listen_addresses,
                                                  const Multiaddr& observed);

}  // namespace corvetail::p2p::identify
