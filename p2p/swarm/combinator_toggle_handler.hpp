#pragma once
// ToggleHandler<H>: the handler of a member that exists only when the node is built with its
// switch. On or off for the whole life of the connection; switched off it offers nothing,
// yields nothing and never keeps the connection open.
#include <optional>
#include <utility>
#include <variant>

#include "p2p/core/either_upgrade.hpp"
#include "p2p/core/program_fault.hpp"
#include "p2p/core/ready_upgrade.hpp"
#include "p2p/swarm/connection_handler.hpp"

namespace corvetail::p2p {

template <class H>
class ToggleHandler {
 public:
  using FromBehaviour = typename H::FromBehaviour;
  using ToBehaviour = typename H::ToBehaviour;
  using InboundProtocol = EitherUpgrade<typename H::InboundProtocol, DeniedUpgrade>;
  using InboundOpenInfo = Either<typename H::InboundOpenInfo, std::monostate>;
  using OutboundProtocol = EitherUpgrade<typename H::OutboundProtocol, DeniedUpgrade>;
  using OutboundOpenInfo = Either<typename H::OutboundOpenInfo, Infallible>;

  static ToggleHandler on(H inner) { return ToggleHandler(std::move(inner)); }
  static ToggleHandler off() { return ToggleHandler(std::nullopt); }

  bool is_on() const { return inner_.has_value(); }
  H* inner() { return inner_ ? &*inner_ : nullptr; }

  InboundOfferOf<ToggleHandler> listen_protocol() {
    if (!inner_) return {InboundProtocol::right(DeniedUpgrade{}), InboundOpenInfo::right({})};
    auto offer = inner_->listen_protocol();
    return {InboundProtocol::left(std::move(offer.upgrade)), InboundOpenInfo::left(std::move(offer.info)),
            offer.timeout};
  }

  void append_listen_protocol_names(std::vector<std::string>& names) {
    if (inner_) p2p::append_listen_protocol_names(*inner_, names);
  }

  bool connection_keep_alive() { return inner_ && inner_->connection_keep_alive(); }

  Poll<HandlerEventOf<ToggleHandler>> poll(Context& cx) {
    if (!inner_) return pending;
    auto polled = inner_->poll(cx);
    if (polled.is_pending()) return pending;
    return std::visit(
        [](auto& e) -> HandlerEventOf<ToggleHandler> {
          using Out = HandlerEventOf<ToggleHandler>;
          if constexpr (requires { e.offer; }) {
            return typename Out::OutboundStreamRequest{{OutboundProtocol::left(std::move(e.offer.upgrade)),
                                                        OutboundOpenInfo::left(std::move(e.offer.info)),
                                                        e.offer.timeout}};
          } else if constexpr (requires { e.change; }) {
            return typename Out::RemoteProtocolsReport{std::move(e.change)};
          } else {
            return typename Out::Notify{std::move(e.event)};
          }
        },
        polled->value);
  }

  Poll<std::optional<ToBehaviour>> poll_close(Context& cx) {
    if (!inner_) return std::optional<ToBehaviour>();
    return inner_->poll_close(cx);
  }

  void on_behaviour_event(FromBehaviour command) {
    if (!inner_) program_fault("Can't receive events if disabled; QED");
    inner_->on_behaviour_event(std::move(command));
  }

  void on_connection_event(ConnectionEventOf<ToggleHandler> event) {
    std::visit([this](auto& e) { this->route(std::move(e)); }, event.value);
  }

 private:
  using Event = ConnectionEventOf<ToggleHandler>;
  using Inner = ConnectionEventOf<H>;

  explicit ToggleHandler(std::optional<H> inner) : inner_(std::move(inner)) {}

  void route(typename Event::InboundNegotiated e) {
    if (e.info.is_right()) program_fault("Unexpected Either::Right in enabled `on_fully_negotiated_inbound`.");
    if (!inner_) program_fault("Can't receive an inbound substream if disabled; QED");
    inner_->on_connection_event(typename Inner::InboundNegotiated{std::move(e.output.left()), std::move(e.info.left())});
  }
  void route(typename Event::OutboundNegotiated e) {
    if (!inner_) program_fault("Can't receive an outbound substream if disabled; QED");
    inner_->on_connection_event(
        typename Inner::OutboundNegotiated{std::move(e.output.left()), std::move(e.info.left())});
  }
  void route(typename Event::OutboundUpgradeError e) {
    if (!inner_) program_fault("Can't receive an outbound substream if disabled; QED");
    auto failure = std::move(e.error).map_upgrade_error(
        [](typename OutboundProtocol::Error&& error) { return std::move(error.left()); });
    inner_->on_connection_event(typename Inner::OutboundUpgradeError{std::move(e.info.left()), std::move(failure)});
  }
  void route(typename Event::InboundUpgradeError e) {
    // No switched member's inbound upgrade can fail; an error of the denied side has no value.
    if (inner_ && e.info.is_left() && e.error.is_left()) {
      inner_->on_connection_event(
          typename Inner::InboundUpgradeError{std::move(e.info.left()), std::move(e.error.left())});
    }
  }
  void route(typename Event::AddressChange e) {
    if (inner_) inner_->on_connection_event(typename Inner::AddressChange{std::move(e.new_address)});
  }
  void route(typename Event::LocalProtocolsChange e) {
    if (inner_) inner_->on_connection_event(typename Inner::LocalProtocolsChange{std::move(e.change)});
  }
  void route(typename Event::RemoteProtocolsChange e) {
    if (inner_) inner_->on_connection_event(typename Inner::RemoteProtocolsChange{std::move(e.change)});
  }

  std::optional<H> inner_;
};

}  // namespace corvetail::p2p
