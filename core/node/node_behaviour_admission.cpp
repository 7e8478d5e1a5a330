// Admission of connections and dials, and the construction of each connection's handler.
#include <tuple>

#include "core/node/node_behaviour.hpp"
#include "core/node/node_behaviour_slots.hpp"

namespace corvetail::core {

namespace {

using Denied = p2p::ConnectionDenied;
using Addresses = std::vector<p2p::Multiaddr>;

// Tells as_admission whether a member returned a tl::expected, and so may refuse, or a bare
// handler.
template <class T>
struct IsExpected : std::false_type {};
template <class T, class E>
struct IsExpected<tl::expected<T, E>> : std::true_type {};

/// A member's handler, or its refusal; members that always admit return their handler bare.
template <class H, class Built>
tl::expected<H, Denied> as_admission(Built built) {
  if constexpr (IsExpected<Built>::value) {
    return built;
  } else {
    return H(std::move(built));
  }
}

// The limits answer the other way round from the other members: a filled value is the refusal and
// an empty one means admitted. It is turned here into the expected that build_handlers works with.
tl::expected<p2p::NullHandler, Denied> limits_admission(p2p::ConnectionLimits::Admission refusal) {
  if (refusal) return tl::unexpected(refusal->into_denied());
  return p2p::NullHandler{};
}

template <class H, class Slot>
tl::expected<H, Denied> inbound_handler(Slot& slot, p2p::ConnectionId id, const p2p::PeerId& peer,
                                        const p2p::Multiaddr& local, const p2p::Multiaddr& remote) {
  // The limits have their own branch because they take just the id and the peer and hand back no
  // handler; a NullHandler fills their place in the handler tuple.
  if constexpr (std::is_same_v<Slot, p2p::ConnectionLimits>) {
    return limits_admission(slot.handle_established_inbound_connection(id, peer));
  } else if constexpr (node_slots::IsOptional<Slot>::value) {
    // Present or absent, the slot yields a handler, since the tuple needs one at each index; a
    // present one adds nothing to the connection, hence the NullHandler.
    return slot ? H::on(p2p::NullHandler{}) : H::off();
  } else {
    return as_admission<H>(slot.handle_established_inbound_connection(id, peer, local, remote));
  }
}

template <class H, class Slot>
tl::expected<H, Denied> outbound_handler(Slot& slot, p2p::ConnectionId id, const p2p::PeerId& peer,
                                         const p2p::Multiaddr& address, p2p::Endpoint role, p2p::PortUse port_use) {
  if constexpr (std::is_same_v<Slot, p2p::ConnectionLimits>) {
    return limits_admission(slot.handle_established_outbound_connection(id, peer));
  } else if constexpr (node_slots::IsOptional<Slot>::value) {
    return slot ? H::on(p2p::NullHandler{}) : H::off();
  } else {
    // This is the one branch that uses the address, the role and the port choice; the limits and
    // std::optional slots answer without them.
    return as_admission<H>(slot.handle_established_outbound_connection(id, peer, address, role, port_use));
  }
}

// Optionals let the tuple start out empty and be filled one by one, without asking a default
// constructor of the handler types.
template <std::size_t... I>
using HandlerSlots = std::tuple<std::optional<std::tuple_element_t<I, NodeMemberHandlers>>...>;

/// Asks each member in member order for its handler; the first refusal ends the walk and the
/// handlers built so far are dropped.
template <class Build, std::size_t... I>
tl::expected<NodeConnectionHandler, Denied> build_handlers(Build&& build, std::index_sequence<I...>) {
  HandlerSlots<I...> built;
  std::optional<Denied> refusal;
  auto one = [&](auto index) {
    using H = std::tuple_element_t<index, NodeMemberHandlers>;
    tl::expected<H, Denied> handler = build.template operator()<H>(index);
    if (!handler) {
      refusal.emplace(std::move(handler.error()));
      return false;
    }
    std::get<index>(built).emplace(std::move(*handler));
    return true;
  };
  // The fold over && runs left to right and stops at the first false, which gives both the member
  // order and the early end. A step that returns false has set refusal first, so it can be
  // dereferenced. If index 3 refuses, 0 to 2 were built and 4 onward are not asked.
  if (!(one(node_slots::Index<I>{}) && ...)) return tl::unexpected(std::move(*refusal));
  // Reached only when each step returned true, so each optional holds a handler.
  return NodeConnectionHandler(NodeMemberHandlers(std::move(*std::get<I>(built))...));
}

template <class Slot>
tl::expected<Addresses, Denied> proposed_addresses(Slot& slot, p2p::ConnectionId id,
                                                   const std::optional<p2p::PeerId>& peer,
                                                   std::span<const p2p::Multiaddr> addresses, p2p::Endpoint role) {
  if constexpr (std::is_same_v<Slot, p2p::ConnectionLimits>) {
    // The limits add no address; they are in this walk to be able to refuse the dial.
    if (auto refusal = slot.handle_pending_outbound_connection(id)) return tl::unexpected(refusal->into_denied());
    return Addresses{};
  } else if constexpr (node_slots::IsOptional<Slot>::value) {
    // Not checked for presence here: the caller walks with for_each_present.
    return slot->handle_pending_outbound_connection(peer);
  } else if constexpr (requires { slot.handle_pending_outbound_connection(id, peer, addresses, role); }) {
    return slot.handle_pending_outbound_connection(id, peer, addresses, role);
  } else {
    return Addresses{};
  }
}

/// Members that have nothing to add to a dial are not asked.
bool proposes_addresses(NodeMember member) {
  // A member not listed is asked by default. The limits depend on that: listed as false, they
  // could no longer refuse an outgoing dial.
  switch (member) {
    case NodeMember::Gossipsub:
    case NodeMember::RelayClient:
    case NodeMember::RelayServer:
    case NodeMember::Dcutr:
    case NodeMember::Ping:
    case NodeMember::Alive: return false;
    default: return true;
  }
}

}  // namespace

tl::expected<void, Denied> NodeBehaviour::handle_pending_inbound_connection(p2p::ConnectionId id,
                                                                            const p2p::Multiaddr&,
                                                                            const p2p::Multiaddr& send_back_addr) {
  // A filled result is a refusal, as in limits_admission.
  if (auto refusal = limits().handle_pending_inbound_connection(id, send_back_addr)) {
    return tl::unexpected(refusal->into_denied());
  }
  return {};
}

tl::expected<Addresses, Denied> NodeBehaviour::handle_pending_outbound_connection(
    p2p::ConnectionId id, const std::optional<p2p::PeerId>& peer, std::span<const p2p::Multiaddr> addresses,
    p2p::Endpoint role_override) {
  Addresses gathered;
  std::optional<Denied> refusal;
  node_slots::for_each_present(members_, [&](auto index, auto& slot) {
    if (!proposes_addresses(member_at(index))) return true;
    auto proposed = proposed_addresses(slot, id, peer, addresses, role_override);
    if (!proposed) {
      refusal.emplace(std::move(proposed.error()));
      return false;
    }
    // Addresses are appended as they come, with duplicates kept: two from one member and one from
    // a later member give three, in that order. If a member further on refuses, the whole list is
    // discarded.
    gathered.insert(gathered.end(), std::make_move_iterator(proposed->begin()),
                    std::make_move_iterator(proposed->end()));
    return true;
  });
  if (refusal) return tl::unexpected(std::move(*refusal));
  return gathered;
}

tl::expected<NodeConnectionHandler, Denied> NodeBehaviour::handle_established_inbound_connection(
    p2p::ConnectionId id, const p2p::PeerId& peer, const p2p::Multiaddr& local_addr,
    const p2p::Multiaddr& send_back_addr) {
  // Unlike the dial walk, this one goes over all 26 indexes, absent members included, because
  // NodeConnectionHandler is built from a handler for each.
  auto build = [&]<class H>(auto index) {
    return inbound_handler<H>(std::get<index>(members_), id, peer, local_addr, send_back_addr);
  };
  return build_handlers(build, std::make_index_sequence<kNodeMemberCount>{});
}

tl::expected<NodeConnectionHandler, Denied> NodeBehaviour::handle_established_outbound_connection(
    p2p::ConnectionId id, const p2p::PeerId& peer, const p2p::Multiaddr& address, p2p::Endpoint role_override,
    p2p::PortUse port_use) {
  auto build = [&]<class H>(auto index) {
    return outbound_handler<H>(std::get<index>(members_), id, peer, address, role_override, port_use);
  };
  return build_handlers(build, std::make_index_sequence<kNodeMemberCount>{});
}

}  // namespace corvetail::core
