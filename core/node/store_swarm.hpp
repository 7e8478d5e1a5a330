#pragma once
// The small swarm through which a node asks store nodes, apart from its main swarm: a fresh
// throw-away identity, outbound connections only (it never listens and both incoming limits
// are 0), the store protocol asked and never answered, and connections dropped after 60 s
// without a request in progress. `StoreBehaviour` is its composed behaviour: its own relay
// client (so a store node reachable only through a relay is dialed through a circuit) and the
// store protocol's request-response member, inside the connection limits.
//
//   auto swarm = build_store_swarm(io, timers, p2p::Keypair::generate_ed25519(), false);
//   (*swarm)->behaviour().store().send_request(node, op);
#include <memory>
#include <span>
#include <vector>

#include "core/node/framed_codecs.hpp"
#include "p2p/identity/keypair.hpp"
#include "p2p/protocols/relay/client/client_behaviour.hpp"
#include "p2p/protocols/request_response/behaviour.hpp"
#include "p2p/swarm/behaviour_select.hpp"
#include "p2p/swarm/limits.hpp"
#include "p2p/swarm/swarm.hpp"
#include "p2p/transports/pnet/lib.hpp"

namespace asio {
class io_context;
}

namespace corvetail::core {

inline constexpr std::size_t kStoreSwarmMaxStreams = 64;
inline constexpr p2p::Duration kStoreSwarmIdleTimeout = std::chrono::seconds(60);

using StoreClientMember = p2p::request_response::Behaviour<StoreCodec>;

/// The limits of a swarm that only dials: nothing inbound, 16 dials and 32 connections out.
p2p::ConnectionLimitsConfig store_swarm_limits();

class StoreBehaviour {
  using Members = p2p::SelectBehaviour<p2p::relay::client::Behaviour, StoreClientMember>;

 public:
  using Handler = Members::Handler;
  /// Left: the relay client's; right: the store member's.
  using ToSwarmEvent = Members::ToSwarmEvent;

  StoreBehaviour(p2p::relay::client::Behaviour relay_client, StoreClientMember store, p2p::ConnectionLimits limits)
      : members_(std::move(relay_client), std::move(store)), limits_(std::move(limits)) {}

  StoreClientMember& store() { return members_.second(); }

  tl::expected<void, p2p::ConnectionDenied> handle_pending_inbound_connection(p2p::ConnectionId id,
                                                                              const p2p::Multiaddr& local_addr,
                                                                              const p2p::Multiaddr& send_back_addr);
  tl::expected<std::vector<p2p::Multiaddr>, p2p::ConnectionDenied> handle_pending_outbound_connection(
      p2p::ConnectionId id, const std::optional<p2p::PeerId>& peer, std::span<const p2p::Multiaddr> addresses,
      p2p::Endpoint role);
  tl::expected<Handler, p2p::ConnectionDenied> handle_established_inbound_connection(
      p2p::ConnectionId id, const p2p::PeerId& peer, const p2p::Multiaddr& local_addr,
      const p2p::Multiaddr& send_back_addr);
  tl::expected<Handler, p2p::ConnectionDenied> handle_established_outbound_connection(
      p2p::ConnectionId id, const p2p::PeerId& peer, const p2p::Multiaddr& address, p2p::Endpoint role,
      p2p::PortUse port_use);
  void on_swarm_event(const p2p::FromSwarm& event);
  void on_connection_handler_event(const p2p::PeerId& peer, p2p::ConnectionId id, Handler::ToBehaviour event);
  p2p::Poll<p2p::ToSwarmOf<StoreBehaviour>> poll(p2p::Context& cx) { return members_.poll(cx); }

 private:
  Members members_;
  p2p::ConnectionLimits limits_;
};

using StoreSwarm = p2p::Swarm<StoreBehaviour>;

/// Builds the swarm for `keypair` on `io`: TCP with the private network, Noise and yamux (64
/// streams), the dial filter unless `skip_dial_filter`, and the system's DNS settings, or
/// Cloudflare's public resolver with a warning when those cannot be read; relayed addresses go
/// through its relay client, secured and multiplexed alike. It neither dials nor listens.
Result<std::unique_ptr<StoreSwarm>> build_store_swarm(asio::io_context& io, std::shared_ptr<p2p::TimerSource> timers,
                                                      const p2p::Keypair& keypair, const p2p::PnetKey& network_key,
                                                      bool skip_dial_filter);

}  // namespace corvetail::core
