#pragma once
// What a handler takes from its connection's events: streams negotiated either way, outbound
// upgrades that failed and, for a handler that counts them, inbound upgrades that failed.
// Address and protocol changes concern none of the handlers that use this.
//
//   forward_stream_events(event, [&](StreamBox s) { ... }, [&](StreamBox s) { ... },
//                         [&](const auto& failure) { ... });
//   forward_stream_events(event, *state_);  // a target with on_inbound, on_outbound, on_outbound_failed
#include <utility>
#include <variant>

#include "p2p/util/overloaded.hpp"

namespace corvetail::p2p {

/// The default for a stream event a handler does not take.
struct IgnoreStreamEvent {
  template <class... Args>
  void operator()(Args&&...) const {}
};

template <class Event, class OnInbound, class OnOutbound, class OnOutboundFailed,
          class OnInboundFailed = IgnoreStreamEvent>
void forward_stream_events(Event& event, OnInbound&& on_inbound, OnOutbound&& on_outbound,
                           OnOutboundFailed&& on_outbound_failed, OnInboundFailed&& on_inbound_failed = {}) {
  std::visit(Overloaded{
                 [&](typename Event::InboundNegotiated& negotiated) { on_inbound(std::move(negotiated.output)); },
                 [&](typename Event::OutboundNegotiated& negotiated) { on_outbound(std::move(negotiated.output)); },
                 [&](typename Event::OutboundUpgradeError& failed) { on_outbound_failed(failed.error); },
                 [&](typename Event::InboundUpgradeError& failed) { on_inbound_failed(failed.error); },
                 [](auto&) {},
             },
             event.value);
}

template <class Event, class Target>
void forward_stream_events(Event& event, Target& target) {
  forward_stream_events(
      event, [&](auto&& output) { target.on_inbound(std::move(output)); },
      [&](auto&& output) { target.on_outbound(std::move(output)); },
      [&](const auto& failure) { target.on_outbound_failed(failure); });
}

}  // namespace corvetail::p2p
