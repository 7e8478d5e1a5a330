#pragma once
// What both ends of a relay handler take from their connection: streams negotiated either way
// and outbound upgrades that failed. Address changes and the rest concern neither.
//
//   void Handler::on_connection_event(ConnectionEventOf<Handler> event) { forward_stream_events(event, *state_); }
#include <utility>
#include <variant>

#include "p2p/util/overloaded.hpp"

namespace corvetail::p2p::relay {

template <class Event, class State>
void forward_stream_events(Event& event, State& state) {
  std::visit(Overloaded{
                 [&](typename Event::InboundNegotiated& negotiated) { state.on_inbound(std::move(negotiated.output)); },
                 [&](typename Event::OutboundNegotiated& negotiated) { state.on_outbound(std::move(negotiated.output)); },
                 [&](typename Event::OutboundUpgradeError& failed) { state.on_outbound_failed(failed.error); },
                 [](auto&) {},
             },
             event.value);
}

}  // namespace corvetail::p2p::relay
