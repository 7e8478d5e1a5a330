#pragma once
// EitherHandler<L, R>: exactly one of two alternative handlers, chosen when the connection is
// set up (for example a relayed-connection handler on relayed connections and an inert one
// elsewhere). Everything that belongs to the held side travels tagged with it.
#include <utility>
#include <variant>

#include "p2p/core/either_upgrade.hpp"
#include "p2p/core/program_fault.hpp"
#include "p2p/swarm/connection_handler.hpp"

namespace corvetail::p2p {

template <class L, class R>
class EitherHandler {
 public:
  using FromBehaviour = Either<typename L::FromBehaviour, typename R::FromBehaviour>;
  using ToBehaviour = Either<typename L::ToBehaviour, typename R::ToBehaviour>;
  using InboundProtocol = EitherUpgrade<typename L::InboundProtocol, typename R::InboundProtocol>;
  using InboundOpenInfo = Either<typename L::InboundOpenInfo, typename R::InboundOpenInfo>;
  using OutboundProtocol = EitherUpgrade<typename L::OutboundProtocol, typename R::OutboundProtocol>;
  using OutboundOpenInfo = Either<typename L::OutboundOpenInfo, typename R::OutboundOpenInfo>;

  static EitherHandler left(L handler) { return EitherHandler(std::in_place_index<0>, std::move(handler)); }
  static EitherHandler right(R handler) { return EitherHandler(std::in_place_index<1>, std::move(handler)); }

  bool is_left() const { return handler_.index() == 0; }

  InboundOfferOf<EitherHandler> listen_protocol() {
    if (auto* l = std::get_if<0>(&handler_)) {
      auto offer = l->listen_protocol();
      return {InboundProtocol::left(std::move(offer.upgrade)), InboundOpenInfo::left(std::move(offer.info)),
              offer.timeout};
    }
    auto offer = std::get<1>(handler_).listen_protocol();
    return {InboundProtocol::right(std::move(offer.upgrade)), InboundOpenInfo::right(std::move(offer.info)),
            offer.timeout};
  }

  void append_listen_protocol_names(std::vector<std::string>& names) {
    std::visit([&](auto& h) { p2p::append_listen_protocol_names(h, names); }, handler_);
  }

  bool connection_keep_alive() {
    return std::visit([](auto& h) -> bool { return h.connection_keep_alive(); }, handler_);
  }

  Poll<HandlerEventOf<EitherHandler>> poll(Context& cx) {
    if (auto* l = std::get_if<0>(&handler_)) {
      auto polled = l->poll(cx);
      if (polled.is_pending()) return pending;
      return tag<true>(polled.take());
    }
    auto polled = std::get<1>(handler_).poll(cx);
    if (polled.is_pending()) return pending;
    return tag<false>(polled.take());
  }

  Poll<std::optional<ToBehaviour>> poll_close(Context& cx) {
    if (auto* l = std::get_if<0>(&handler_)) {
      auto polled = l->poll_close(cx);
      if (polled.is_pending()) return pending;
      if (!polled->has_value()) return std::optional<ToBehaviour>();
      return std::optional<ToBehaviour>(ToBehaviour::left(std::move(**polled)));
    }
    auto polled = std::get<1>(handler_).poll_close(cx);
    if (polled.is_pending()) return pending;
    if (!polled->has_value()) return std::optional<ToBehaviour>();
    return std::optional<ToBehaviour>(ToBehaviour::right(std::move(**polled)));
  }

  void on_behaviour_event(FromBehaviour command) {
    if (command.is_left() != is_left()) unreachable();
    if (is_left()) {
      std::get<0>(handler_).on_behaviour_event(std::move(command.left()));
    } else {
      std::get<1>(handler_).on_behaviour_event(std::move(command.right()));
    }
  }

  void on_connection_event(ConnectionEventOf<EitherHandler> event) {
    std::visit([this](auto& e) { this->route(std::move(e)); }, event.value);
  }

 private:
  using Event = ConnectionEventOf<EitherHandler>;
  using EventL = ConnectionEventOf<L>;
  using EventR = ConnectionEventOf<R>;

  template <std::size_t I, class H>
  EitherHandler(std::in_place_index_t<I> index, H handler) : handler_(index, std::move(handler)) {}

  [[noreturn]] static void unreachable() { program_fault("internal error: entered unreachable code"); }

  template <bool Left, class H>
  static HandlerEventOf<EitherHandler> tag(H event) {
    return std::visit(
        [](auto& e) -> HandlerEventOf<EitherHandler> {
          using Out = HandlerEventOf<EitherHandler>;
          if constexpr (requires { e.offer; }) {
            if constexpr (Left) {
              return typename Out::OutboundStreamRequest{{OutboundProtocol::left(std::move(e.offer.upgrade)),
                                                          OutboundOpenInfo::left(std::move(e.offer.info)),
                                                          e.offer.timeout}};
            } else {
              return typename Out::OutboundStreamRequest{{OutboundProtocol::right(std::move(e.offer.upgrade)),
                                                          OutboundOpenInfo::right(std::move(e.offer.info)),
                                                          e.offer.timeout}};
            }
          } else if constexpr (requires { e.change; }) {
            return typename Out::RemoteProtocolsReport{std::move(e.change)};
          } else if constexpr (Left) {
            return typename Out::Notify{ToBehaviour::left(std::move(e.event))};
          } else {
            return typename Out::Notify{ToBehaviour::right(std::move(e.event))};
          }
        },
        event.value);
  }

  void route(typename Event::InboundNegotiated e) {
    if (e.output.is_left() != is_left() || e.info.is_left() != is_left()) unreachable();
    if (is_left()) {
      std::get<0>(handler_).on_connection_event(
          typename EventL::InboundNegotiated{std::move(e.output.left()), std::move(e.info.left())});
    } else {
      std::get<1>(handler_).on_connection_event(
          typename EventR::InboundNegotiated{std::move(e.output.right()), std::move(e.info.right())});
    }
  }
  void route(typename Event::OutboundNegotiated e) {
    if (e.output.is_left() != is_left() || e.info.is_left() != is_left()) unreachable();
    if (is_left()) {
      std::get<0>(handler_).on_connection_event(
          typename EventL::OutboundNegotiated{std::move(e.output.left()), std::move(e.info.left())});
    } else {
      std::get<1>(handler_).on_connection_event(
          typename EventR::OutboundNegotiated{std::move(e.output.right()), std::move(e.info.right())});
    }
  }
  void route(typename Event::OutboundUpgradeError e) {
    if (e.info.is_left() != is_left()) unreachable();
    const bool left = is_left();
    auto untag = [left](typename OutboundProtocol::Error&& error) {
      if (error.is_left() != left) unreachable();
      return std::move(error);
    };
    if (left) {
      auto failure = std::move(e.error).map_upgrade_error(
          [&](typename OutboundProtocol::Error&& error) { return std::move(untag(std::move(error)).left()); });
      std::get<0>(handler_).on_connection_event(
          typename EventL::OutboundUpgradeError{std::move(e.info.left()), std::move(failure)});
    } else {
      auto failure = std::move(e.error).map_upgrade_error(
          [&](typename OutboundProtocol::Error&& error) { return std::move(untag(std::move(error)).right()); });
      std::get<1>(handler_).on_connection_event(
          typename EventR::OutboundUpgradeError{std::move(e.info.right()), std::move(failure)});
    }
  }
  void route(typename Event::InboundUpgradeError e) {
    if (e.info.is_left() != is_left() || e.error.is_left() != is_left()) unreachable();
    if (is_left()) {
      std::get<0>(handler_).on_connection_event(
          typename EventL::InboundUpgradeError{std::move(e.info.left()), std::move(e.error.left())});
    } else {
      std::get<1>(handler_).on_connection_event(
          typename EventR::InboundUpgradeError{std::move(e.info.right()), std::move(e.error.right())});
    }
  }
  void route(typename Event::AddressChange e) {
    if (is_left()) {
      std::get<0>(handler_).on_connection_event(typename EventL::AddressChange{std::move(e.new_address)});
    } else {
      std::get<1>(handler_).on_connection_event(typename EventR::AddressChange{std::move(e.new_address)});
    }
  }
  void route(typename Event::LocalProtocolsChange e) {
    if (is_left()) {
      std::get<0>(handler_).on_connection_event(typename EventL::LocalProtocolsChange{std::move(e.change)});
    } else {
      std::get<1>(handler_).on_connection_event(typename EventR::LocalProtocolsChange{std::move(e.change)});
    }
  }
  void route(typename Event::RemoteProtocolsChange e) {
    if (is_left()) {
      std::get<0>(handler_).on_connection_event(typename EventL::RemoteProtocolsChange{std::move(e.change)});
    } else {
      std::get<1>(handler_).on_connection_event(typename EventR::RemoteProtocolsChange{std::move(e.change)});
    }
  }

  std::variant<L, R> handler_;
};

}  // namespace corvetail::p2p
