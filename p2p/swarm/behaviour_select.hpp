#pragma once
// SelectBehaviour<A, B>: two behaviours composed into one, the first before the second in
// every operation. Chains nest to the left, ((b1 ⊕ b2) ⊕ b3), and then serve their members
// in member order: every notification reaches every member; admission asks each member and
// the first refusal ends it (handlers built so far are dropped); proposed dial addresses are
// joined in member order; the first member with a command wins a poll. The composed handler
// is the SelectHandler chain of the members' handlers, and each handler event or command
// travels with the tag path of its member.
#include <utility>

#include "p2p/swarm/behaviour.hpp"
#include "p2p/swarm/combinator_select_handler.hpp"

namespace corvetail::p2p {

template <NetworkBehaviour A, NetworkBehaviour B>
class SelectBehaviour {
 public:
  using Handler = SelectHandler<typename A::Handler, typename B::Handler>;
  using ToSwarmEvent = Either<typename A::ToSwarmEvent, typename B::ToSwarmEvent>;

  SelectBehaviour(A first, B second) : first_(std::move(first)), second_(std::move(second)) {}

  A& first() { return first_; }
  B& second() { return second_; }

  tl::expected<void, ConnectionDenied> handle_pending_inbound_connection(ConnectionId id, const Multiaddr& local_addr,
                                                                         const Multiaddr& send_back_addr) {
    auto admitted = first_.handle_pending_inbound_connection(id, local_addr, send_back_addr);
    if (!admitted) return admitted;
    return second_.handle_pending_inbound_connection(id, local_addr, send_back_addr);
  }

  tl::expected<std::vector<Multiaddr>, ConnectionDenied> handle_pending_outbound_connection(
      ConnectionId id, const std::optional<PeerId>& peer, std::span<const Multiaddr> addresses, Endpoint role_override) {
    auto proposed = first_.handle_pending_outbound_connection(id, peer, addresses, role_override);
    if (!proposed) return proposed;
    auto more = second_.handle_pending_outbound_connection(id, peer, addresses, role_override);
    if (!more) return more;
    proposed->insert(proposed->end(), std::make_move_iterator(more->begin()), std::make_move_iterator(more->end()));
    return proposed;
  }

  tl::expected<Handler, ConnectionDenied> handle_established_inbound_connection(ConnectionId id, const PeerId& peer,
                                                                                const Multiaddr& local_addr,
                                                                                const Multiaddr& send_back_addr) {
    auto a = first_.handle_established_inbound_connection(id, peer, local_addr, send_back_addr);
    if (!a) return tl::unexpected(std::move(a.error()));
    auto b = second_.handle_established_inbound_connection(id, peer, local_addr, send_back_addr);
    if (!b) return tl::unexpected(std::move(b.error()));
    return Handler(std::move(*a), std::move(*b));
  }

  tl::expected<Handler, ConnectionDenied> handle_established_outbound_connection(ConnectionId id, const PeerId& peer,
                                                                                 const Multiaddr& address,
                                                                                 Endpoint role_override,
                                                                                 PortUse port_use) {
    auto a = first_.handle_established_outbound_connection(id, peer, address, role_override, port_use);
    if (!a) return tl::unexpected(std::move(a.error()));
    auto b = second_.handle_established_outbound_connection(id, peer, address, role_override, port_use);
    if (!b) return tl::unexpected(std::move(b.error()));
    return Handler(std::move(*a), std::move(*b));
  }

  void on_swarm_event(const FromSwarm& event) {
    first_.on_swarm_event(event);
    second_.on_swarm_event(event);
  }

  void on_connection_handler_event(const PeerId& peer, ConnectionId id, typename Handler::ToBehaviour event) {
    if (event.is_left()) {
      first_.on_connection_handler_event(peer, id, std::move(event.left()));
    } else {
      second_.on_connection_handler_event(peer, id, std::move(event.right()));
    }
  }

  Poll<ToSwarmOf<SelectBehaviour>> poll(Context& cx) {
    using In = typename Handler::FromBehaviour;
    auto a = first_.poll(cx);
    if (a.is_ready()) {
      return a.take()
          .map_out([](auto&& event) { return ToSwarmEvent::left(std::move(event)); })
          .map_in([](auto&& command) { return In::left(std::move(command)); });
    }
    auto b = second_.poll(cx);
    if (b.is_ready()) {
      return b.take()
          .map_out([](auto&& event) { return ToSwarmEvent::right(std::move(event)); })
          .map_in([](auto&& command) { return In::right(std::move(command)); });
    }
    return pending;
  }

 private:
  A first_;
  B second_;
};

}  // namespace corvetail::p2p
