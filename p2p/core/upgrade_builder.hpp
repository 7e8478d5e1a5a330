#pragma once
// The upgrade builder: turns a transport of raw byte streams into one of authenticated,
// multiplexed connections, always in this order:
//
//   auto stack = UpgradeBuilder(std::move(base), Version::V1Lazy)   // output: a byte stream
//                    .authenticate(noise)                           // output: (PeerId, secured stream)
//                    .map_secured(wrap)                             // optional: the stream rewrapped
//                    .multiplex(yamux);                             // output: (PeerId, multiplexer)
// Each step negotiates its upgrade with multistream-select and runs it: as the dialer side
// (with the builder's version) for a connection dialed in the Dialer role, as the listener
// side otherwise. Errors nest in step order: Right of the outermost Either is the multiplexer
// step's UpgradeError, Right of the next the security step's, Left the base transport's.
// The security upgrade's output must be std::pair<PeerId, S> with S convertible to StreamBox.
#include <optional>
#include <utility>

#include "p2p/core/and_then_transport.hpp"
#include "p2p/core/map_transport.hpp"
#include "p2p/core/upgrade.hpp"
#include "p2p/identity/peer_id.hpp"

namespace corvetail::p2p {

/// The finished stack; forwards the four operations unchanged.
template <class O, class E>
class Multiplexed final : public Transport<O, E> {
 public:
  using Base = Transport<O, E>;
  explicit Multiplexed(TransportBox<O, E> inner) : inner_(std::move(inner)) {}

  tl::expected<void, TransportError<E>> listen_on(ListenerId id, const Multiaddr& address) override {
    return inner_->listen_on(id, address);
  }
  bool remove_listener(ListenerId id) override { return inner_->remove_listener(id); }
  tl::expected<typename Base::ConnectionFuture, TransportError<E>> dial(const Multiaddr& address,
                                                                       DialOpts options) override {
    return inner_->dial(address, options);
  }
  Poll<typename Base::Event> poll(Context& cx) override { return inner_->poll(cx); }
  std::string type_name() const override { return "Multiplexed<" + inner_->type_name() + ">"; }

 private:
  TransportBox<O, E> inner_;
};

/// The follow-up of the multiplexer step: the upgrade, with the PeerId from authentication.
template <class M>
class MultiplexFuture final
    : public Future<tl::expected<std::pair<PeerId, typename M::Output>, UpgradeError<typename M::Error>>> {
 public:
  using Result = tl::expected<std::pair<PeerId, typename M::Output>, UpgradeError<typename M::Error>>;
  MultiplexFuture(PeerId peer_id, UpgradeApply<M> upgrade) : peer_id_(std::move(peer_id)), upgrade_(std::move(upgrade)) {}

  Poll<Result> poll(Context& cx) override {
    auto polled = upgrade_.poll(cx);
    if (polled.is_pending()) return pending;
    if (!polled->has_value()) return Result(tl::unexpected(std::move(polled->error())));
    if (!peer_id_) program_fault("Multiplex future polled after completion.");
    PeerId peer = std::move(*peer_id_);
    peer_id_.reset();
    return Result(std::pair<PeerId, typename M::Output>(std::move(peer), std::move(polled->value())));
  }

 private:
  std::optional<PeerId> peer_id_;
  UpgradeApply<M> upgrade_;
};

template <class C, class E>
class Authenticated {
 public:
  Authenticated(TransportBox<std::pair<PeerId, C>, E> inner, Version version)
      : inner_(std::move(inner)), version_(version) {}

  /// Hands each secured stream through `wrap` (StreamBox -> StreamBox) before it is multiplexed.
  template <class F>
  auto map_secured(F wrap) && {
    auto mapped = map_transport(std::move(inner_), [wrap = std::move(wrap)](std::pair<PeerId, C> secured, ConnectedPoint) {
      return std::pair<PeerId, StreamBox>(std::move(secured.first), wrap(StreamBox(std::move(secured.second))));
    });
    return Authenticated<StreamBox, E>(std::move(mapped), version_);
  }

  template <class M>
  auto multiplex(M multiplexer) && {
    Version version = version_;
    auto step = [multiplexer = std::move(multiplexer), version](std::pair<PeerId, C> secured, ConnectedPoint point) {
      auto upgrade = upgrade_apply(StreamBox(std::move(secured.second)), multiplexer, point, version);
      return BoxFuture<typename MultiplexFuture<M>::Result>(
          std::make_unique<MultiplexFuture<M>>(std::move(secured.first), std::move(upgrade)));
    };
    auto stacked = and_then_transport(std::move(inner_), std::move(step));
    using T = typename decltype(stacked)::element_type;
    return TransportBox<typename T::Output, typename T::Error>(
        std::make_unique<Multiplexed<typename T::Output, typename T::Error>>(std::move(stacked)));
  }

 private:
  TransportBox<std::pair<PeerId, C>, E> inner_;
  Version version_;
};

template <class O, class E>
class UpgradeBuilder {
 public:
  UpgradeBuilder(TransportBox<O, E> inner, Version version) : inner_(std::move(inner)), version_(version) {}

  template <class S>
  auto authenticate(S security) && {
    using Secured = typename S::Output::second_type;
    Version version = version_;
    auto step = [security = std::move(security), version](O stream, ConnectedPoint point) {
      using Apply = UpgradeApply<S>;
      return BoxFuture<typename Apply::Result>(
          std::make_unique<Apply>(upgrade_apply(StreamBox(std::move(stream)), security, point, version)));
    };
    auto stacked = and_then_transport(std::move(inner_), std::move(step));
    using T = typename decltype(stacked)::element_type;
    return Authenticated<Secured, typename T::Error>(std::move(stacked), version_);
  }

 private:
  TransportBox<O, E> inner_;
  Version version_;
};

}  // namespace corvetail::p2p
