#pragma once
// DialFilterTransport: keeps the node from dialling addresses it must not dial (loopback
// unless allowed, IPv6, private addresses outside our own subnets). A refused address is
// answered at once as not supported, so it costs no socket and no timeout. Listening and
// transport events pass through untouched.
//
//   SwarmTransport tcp = dial_filter_transport(box_transport(tcp_stack));
#include <memory>
#include <optional>
#include <string>

#include "p2p/core/boxed_transport.hpp"
#include "p2p/core/transport.hpp"

namespace corvetail::core {

/// The refusal for `address`, or nothing when it may be dialled. Tested anew on every call:
/// the answer follows the local subnets as they change.
std::optional<p2p::TransportError<p2p::IoError>> dial_refusal(const p2p::Multiaddr& address);

template <class O>
class DialFilterTransport final : public p2p::Transport<O, p2p::IoError> {
 public:
  using Base = p2p::Transport<O, p2p::IoError>;

  explicit DialFilterTransport(p2p::TransportBox<O, p2p::IoError> inner) : inner_(std::move(inner)) {}

  tl::expected<void, p2p::TransportError<p2p::IoError>> listen_on(p2p::ListenerId id,
                                                                   const p2p::Multiaddr& address) override {
    return inner_->listen_on(id, address);
  }
  bool remove_listener(p2p::ListenerId id) override { return inner_->remove_listener(id); }
  tl::expected<typename Base::ConnectionFuture, p2p::TransportError<p2p::IoError>> dial(
      const p2p::Multiaddr& address, p2p::DialOpts options) override {
    if (auto refused = dial_refusal(address)) return tl::unexpected(std::move(*refused));
    return inner_->dial(address, options);
  }
  p2p::Poll<typename Base::Event> poll(p2p::Context& cx) override { return inner_->poll(cx); }
  std::string type_name() const override { return "DialFilterTransport<" + inner_->type_name() + ">"; }

 private:
  p2p::TransportBox<O, p2p::IoError> inner_;
};

/// `inner` behind the dial filter, boxed like every transport the swarm holds.
template <class O>
p2p::TransportBox<O, p2p::IoError> dial_filter_transport(p2p::TransportBox<O, p2p::IoError> inner) {
  return p2p::box_transport<O, p2p::IoError>(std::make_unique<DialFilterTransport<O>>(std::move(inner)));
}

}  // namespace corvetail::core
