#pragma once
// The part of the main swarm that the connection, identify and discovery handling use: dialing,
// the connection table, listeners, external addresses, the routing table and two identify
// duties. The network task hands the real swarm (`swarm_port_of`, main_swarm_port.hpp); tests
// hand a fake that records what was asked.
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include <tl/expected.hpp>

#include "p2p/core/io_error.hpp"
#include "p2p/identity/peer_id.hpp"
#include "p2p/multiformats/multiaddr.hpp"
#include "p2p/protocols/kad/query_id.hpp"
#include "p2p/swarm/connection_id.hpp"
#include "p2p/swarm/dial_with_addresses.hpp"
#include "p2p/util/bytes.hpp"

namespace corvetail::app::swarm_task {

class SwarmPort {
 public:
  virtual ~SwarmPort() = default;
  virtual p2p::PeerId local_peer_id() const = 0;

  /// Dials the peer at exactly these addresses through the dial budget.
  virtual p2p::DialOutcome dial_with_addresses(const p2p::PeerId& peer, std::vector<p2p::Multiaddr> addresses,
                                               p2p::PeerCondition condition) = 0;
  virtual tl::expected<void, p2p::DialError> dial(p2p::dial_opts::DialOpts opts) = 0;
  virtual bool is_connected(const p2p::PeerId& peer) const = 0;
  virtual std::vector<p2p::PeerId> connected_peers() const = 0;
  /// Starts closing every connection of the peer.
  virtual void disconnect_peer(const p2p::PeerId& peer) = 0;
  virtual bool close_connection(p2p::ConnectionId id) = 0;
  /// Whether the connection carries streams now (requests on their way or being answered).
  virtual bool connection_has_streams(p2p::ConnectionId id) = 0;
  /// Whether an echo check of the peer's connections is running.
  virtual bool alive_probe_pending(const p2p::PeerId& peer) const = 0;
  /// Starts an echo check on every connection of the peer; false when it has none.
  virtual bool alive_probe_connections(const p2p::PeerId& peer) = 0;

  virtual std::vector<p2p::Multiaddr> listeners() const = 0;
  /// The new listener's id, or the listen error's text.
  virtual tl::expected<p2p::ListenerId, std::string> listen_on(const p2p::Multiaddr& address) = 0;
  virtual void add_external_address(const p2p::Multiaddr& address) = 0;
  virtual void remove_external_address(const p2p::Multiaddr& address) = 0;
  /// Whether the swarm already holds the address among its confirmed external addresses.
  virtual bool has_external_address(const p2p::Multiaddr& address) const = 0;

  virtual void kad_add_address(const p2p::PeerId& peer, const p2p::Multiaddr& address) = 0;
  virtual void kad_remove_address(const p2p::PeerId& peer, const p2p::Multiaddr& address) = 0;
  virtual void kad_remove_peer(const p2p::PeerId& peer) = 0;
  /// The entries of every k-bucket.
  virtual std::size_t kad_table_size() = 0;
  /// The refusal's text when no peer is known.
  virtual tl::expected<void, std::string> kad_bootstrap() = 0;

  /// Stores the record (no publisher, no expiry) with a quorum of one.
  virtual void kad_put_record(Bytes key, Bytes value) = 0;
  /// The record store's refusal text on failure.
  virtual tl::expected<void, std::string> kad_start_providing(Bytes key) = 0;
  virtual p2p::kad::QueryId kad_get_providers(Bytes key) = 0;
  /// Stops a running query from asking further peers.
  virtual void kad_finish_query(p2p::kad::QueryId id) = 0;

  virtual void mark_own_device(const p2p::PeerId& peer, bool own) = 0;
  virtual void push_identity(const p2p::PeerId& peer) = 0;
};

/// The text in ASCII lower case, to look for words in error texts.
std::string lower_case(std::string text);

/// The display text of a transport error: the refusal with its address, else the cause's text.
std::string transport_error_text(const p2p::TransportError<p2p::IoError>& error);

}  // namespace corvetail::app::swarm_task
