#pragma once
// ToggleBehaviour<B>: a member behaviour that exists only when the node is built with its
// switch. It holds the member's place in the composition either way, so the composed
// behaviour and handler keep one shape; switched off it admits everything, proposes nothing,
// hands out switched-off handlers and is never ready.
#include <optional>
#include <utility>

#include "p2p/swarm/behaviour.hpp"
#include "p2p/swarm/combinator_toggle_handler.hpp"

namespace corvetail::p2p {

template <NetworkBehaviour B>
class ToggleBehaviour {
 public:
  using Handler = ToggleHandler<typename B::Handler>;
  using ToSwarmEvent = typename B::ToSwarmEvent;

  static ToggleBehaviour on(B inner) { return ToggleBehaviour(std::move(inner)); }
  static ToggleBehaviour off() { return ToggleBehaviour(std::nullopt); }

  bool is_on() const { return inner_.has_value(); }
  B* inner() { return inner_ ? &*inner_ : nullptr; }

  tl::expected<void, ConnectionDenied> handle_pending_inbound_connection(ConnectionId id, const Multiaddr& local_addr,
                                                                         const Multiaddr& send_back_addr) {
    if (!inner_) return {};
    return inner_->handle_pending_inbound_connection(id, local_addr, send_back_addr);
  }

  tl::expected<std::vector<Multiaddr>, ConnectionDenied> handle_pending_outbound_connection(
      ConnectionId id, const std::optional<PeerId>& peer, std::span<const Multiaddr> addresses, Endpoint role_override) {
    if (!inner_) return std::vector<Multiaddr>{};
    return inner_->handle_pending_outbound_connection(id, peer, addresses, role_override);
  }

  tl::expected<Handler, ConnectionDenied> handle_established_inbound_connection(ConnectionId id, const PeerId& peer,
                                                                                const Multiaddr& local_addr,
                                                                                const Multiaddr& send_back_addr) {
    if (!inner_) return Handler::off();
    auto handler = inner_->handle_established_inbound_connection(id, peer, local_addr, send_back_addr);
    if (!handler) return tl::unexpected(std::move(handler.error()));
    return Handler::on(std::move(*handler));
  }

  tl::expected<Handler, ConnectionDenied> handle_established_outbound_connection(ConnectionId id, const PeerId& peer,
                                                                                 const Multiaddr& address,
                                                                                 Endpoint role_override,
                                                                                 PortUse port_use) {
    if (!inner_) return Handler::off();
    auto handler = inner_->handle_established_outbound_connection(id, peer, address, role_override, port_use);
    if (!handler) return tl::unexpected(std::move(handler.error()));
    return Handler::on(std::move(*handler));
  }

  void on_swarm_event(const FromSwarm& event) {
    if (inner_) inner_->on_swarm_event(event);
  }

  /// Switched off there is no handler that could have sent it, so it is dropped.
  void on_connection_handler_event(const PeerId& peer, ConnectionId id, typename Handler::ToBehaviour event) {
    if (inner_) inner_->on_connection_handler_event(peer, id, std::move(event));
  }

  Poll<ToSwarmOf<ToggleBehaviour>> poll(Context& cx) {
    if (!inner_) return pending;
    return inner_->poll(cx);
  }

 private:
  explicit ToggleBehaviour(std::optional<B> inner) : inner_(std::move(inner)) {}

  std::optional<B> inner_;
};

}  // namespace corvetail::p2p
