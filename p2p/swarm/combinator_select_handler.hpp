#pragma once
// SelectHandler<A, B>: two connection handlers acting as one. Everything that belongs to one
// of them travels tagged Left (A) or Right (B); inbound streams are offered under both
// protocol lists at once. Chains nest to the left: ((h1 ⊕ h2) ⊕ h3) serves h1, h2, h3 in
// that order.
#include <algorithm>
#include <optional>
#include <utility>

#include "p2p/core/either_upgrade.hpp"
#include "p2p/core/program_fault.hpp"
#include "p2p/core/select_upgrade.hpp"
#include "p2p/swarm/connection_handler.hpp"

namespace corvetail::p2p {

template <class A, class B>
class SelectHandler {
 public:
  using FromBehaviour = Either<typename A::FromBehaviour, typename B::FromBehaviour>;
  using ToBehaviour = Either<typename A::ToBehaviour, typename B::ToBehaviour>;
  using InboundProtocol = SelectUpgrade<typename A::InboundProtocol, typename B::InboundProtocol>;
  using InboundOpenInfo = std::pair<typename A::InboundOpenInfo, typename B::InboundOpenInfo>;
  using OutboundProtocol = EitherUpgrade<typename A::OutboundProtocol, typename B::OutboundProtocol>;
  using OutboundOpenInfo = Either<typename A::OutboundOpenInfo, typename B::OutboundOpenInfo>;

  SelectHandler(A first, B second) : first_(std::move(first)), second_(std::move(second)) {}

  A& first() { return first_; }
  B& second() { return second_; }

  InboundOfferOf<SelectHandler> listen_protocol() {
    auto a = first_.listen_protocol();
    auto b = second_.listen_protocol();
    return {InboundProtocol(std::move(a.upgrade), std::move(b.upgrade)),
            InboundOpenInfo(std::move(a.info), std::move(b.info)), std::max(a.timeout, b.timeout)};
  }

  void append_listen_protocol_names(std::vector<std::string>& names) {
    p2p::append_listen_protocol_names(first_, names);
    p2p::append_listen_protocol_names(second_, names);
  }

  bool connection_keep_alive() { return first_.connection_keep_alive() || second_.connection_keep_alive(); }

  Poll<HandlerEventOf<SelectHandler>> poll(Context& cx) {
    auto a = first_.poll(cx);
    if (a.is_ready()) return tag_event<true>(a.take());
    auto b = second_.poll(cx);
    if (b.is_ready()) return tag_event<false>(b.take());
    return pending;
  }

  Poll<std::optional<ToBehaviour>> poll_close(Context& cx) {
    auto a = first_.poll_close(cx);
    if (a.is_ready() && a->has_value()) return std::optional<ToBehaviour>(ToBehaviour::left(std::move(**a)));
    auto b = second_.poll_close(cx);
    if (b.is_ready() && b->has_value()) return std::optional<ToBehaviour>(ToBehaviour::right(std::move(**b)));
    if (a.is_pending() || b.is_pending()) return pending;
    return std::optional<ToBehaviour>();
  }

  void on_behaviour_event(FromBehaviour command) {
    if (command.is_left()) {
      first_.on_behaviour_event(std::move(command.left()));
    } else {
      second_.on_behaviour_event(std::move(command.right()));
    }
  }

  void on_connection_event(ConnectionEventOf<SelectHandler> event) {
    std::visit([this](auto& e) { this->route(std::move(e)); }, event.value);
  }

 private:
  using Event = ConnectionEventOf<SelectHandler>;
  using EventA = ConnectionEventOf<A>;
  using EventB = ConnectionEventOf<B>;

  template <bool Left, class H>
  static HandlerEventOf<SelectHandler> tag_event(H event) {
    return std::visit(
        [](auto& e) -> HandlerEventOf<SelectHandler> {
          using Out = HandlerEventOf<SelectHandler>;
          if constexpr (requires { e.offer; }) {
            auto& offer = e.offer;
            if constexpr (Left) {
              return typename Out::OutboundStreamRequest{
                  {OutboundProtocol::left(std::move(offer.upgrade)), OutboundOpenInfo::left(std::move(offer.info)),
                   offer.timeout}};
            } else {
              return typename Out::OutboundStreamRequest{
                  {OutboundProtocol::right(std::move(offer.upgrade)), OutboundOpenInfo::right(std::move(offer.info)),
                   offer.timeout}};
            }
          } else if constexpr (requires { e.change; }) {
            return typename Out::RemoteProtocolsReport{std::move(e.change)};
          } else {
            if constexpr (Left) {
              return typename Out::Notify{ToBehaviour::left(std::move(e.event))};
            } else {
              return typename Out::Notify{ToBehaviour::right(std::move(e.event))};
            }
          }
        },
        event.value);
  }

  void route(typename Event::InboundNegotiated e) {
    if (e.output.is_left()) {
      first_.on_connection_event(typename EventA::InboundNegotiated{std::move(e.output.left()), std::move(e.info.first)});
    } else {
      second_.on_connection_event(
          typename EventB::InboundNegotiated{std::move(e.output.right()), std::move(e.info.second)});
    }
  }

  void route(typename Event::OutboundNegotiated e) {
    if (e.output.is_left() != e.info.is_left()) {
      program_fault("wrong API usage: the protocol doesn't match the upgrade info");
    }
    if (e.output.is_left()) {
      first_.on_connection_event(typename EventA::OutboundNegotiated{std::move(e.output.left()), std::move(e.info.left())});
    } else {
      second_.on_connection_event(
          typename EventB::OutboundNegotiated{std::move(e.output.right()), std::move(e.info.right())});
    }
  }

  void route(typename Event::OutboundUpgradeError e) {
    using UpgradeError = typename OutboundProtocol::Error;
    if (e.info.is_left()) {
      auto failure = std::move(e.error).map_upgrade_error([](UpgradeError&& error) {
        if (!error.is_left()) program_fault("already handled above");
        return std::move(error.left());
      });
      first_.on_connection_event(typename EventA::OutboundUpgradeError{std::move(e.info.left()), std::move(failure)});
    } else {
      auto failure = std::move(e.error).map_upgrade_error([](UpgradeError&& error) {
        if (!error.is_right()) program_fault("already handled above");
        return std::move(error.right());
      });
      second_.on_connection_event(typename EventB::OutboundUpgradeError{std::move(e.info.right()), std::move(failure)});
    }
  }

  void route(typename Event::InboundUpgradeError e) {
    if (e.error.is_left()) {
      first_.on_connection_event(typename EventA::InboundUpgradeError{std::move(e.info.first), std::move(e.error.left())});
    } else {
      second_.on_connection_event(
          typename EventB::InboundUpgradeError{std::move(e.info.second), std::move(e.error.right())});
    }
  }

  // Both members see the connection-wide kinds, the first member first.
  void route(typename Event::AddressChange e) {
    first_.on_connection_event(typename EventA::AddressChange{e.new_address});
    second_.on_connection_event(typename EventB::AddressChange{std::move(e.new_address)});
  }
  void route(typename Event::LocalProtocolsChange e) {
    first_.on_connection_event(typename EventA::LocalProtocolsChange{e.change});
    second_.on_connection_event(typename EventB::LocalProtocolsChange{std::move(e.change)});
  }
  void route(typename Event::RemoteProtocolsChange e) {
    first_.on_connection_event(typename EventA::RemoteProtocolsChange{e.change});
    second_.on_connection_event(typename EventB::RemoteProtocolsChange{std::move(e.change)});
  }

  A first_;
  B second_;
};

}  // namespace corvetail::p2p
