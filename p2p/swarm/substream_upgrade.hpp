#pragma once
// Substream upgrades: negotiate a stream's protocol with multistream-select, then run the
// upgrade of the member that offered the agreed name.
//
//   auto future = upgrade_outbound_stream(std::move(stream), offer.upgrade, Version::V1, counter.clone());
//   Poll<SubstreamUpgradeResult<U>> done = future->poll(cx);
// The outbound side proposes the upgrade's names in order and waits for a confirmation; the
// inbound side answers the remote's proposals from the upgrade's names. Every failure ends
// only this stream. The stream carries a clone of the connection's StreamCounter for as long
// as it lives (unless a protocol excludes it), so the connection knows it is still in use.
#include <atomic>
#include <memory>
#include <tl/expected.hpp>
#include <variant>
#include <vector>

#include "p2p/core/future.hpp"
#include "p2p/core/program_fault.hpp"
#include "p2p/core/upgrade.hpp"
#include "p2p/multistream_select/dialer_select.hpp"
#include "p2p/multistream_select/listener_select.hpp"
#include "p2p/swarm/connection_handler.hpp"

namespace corvetail::p2p {

/// Tells whether any stream of a connection is alive: the connection holds one handle, every
/// stream in negotiation or in use holds a clone (on its Negotiated stream once agreed).
class StreamCounter {
 public:
  StreamCounter() : token_(std::make_shared<char>(0)) {}
  StreamCounter clone() const { return StreamCounter(token_); }
  /// True when only the connection's own handle is left.
  bool no_live_streams() const { return token_.use_count() == 1; }
  /// A view of the count that holds no stream: live streams while its use count is above 1.
  std::weak_ptr<const void> watch() const { return token_; }
  /// This clone as the token a Negotiated stream holds.
  std::shared_ptr<const void> into_token() && { return std::move(token_); }

 private:
  explicit StreamCounter(std::shared_ptr<char> token) : token_(std::move(token)) {}
  std::shared_ptr<char> token_;
};

/// The same stream, no longer counted as activity that keeps its connection open: for
/// streams a protocol keeps for the life of the connection without wanting to hold it.
inline std::unique_ptr<Negotiated> exclude_from_keep_alive(std::unique_ptr<Negotiated> stream) {
  stream->release_token();
  return stream;
}

template <class U>
using SubstreamUpgradeResult = tl::expected<typename U::Output, StreamUpgradeFailure<typename U::Error>>;

/// A failed negotiation as the handler sees it: no agreement is `NegotiationFailed`; an I/O
/// error is `Io` with it; any other message-layer error is `Io` of kind Other carrying it.
template <class E>
StreamUpgradeFailure<E> negotiation_failure(const NegotiationError& error) {
  const ProtocolError* protocol = error.protocol_error();
  if (protocol == nullptr) return StreamUpgradeFailure<E>::negotiation_failed();
  if (const IoError* io = protocol->io_error()) return StreamUpgradeFailure<E>::io(*io);
  return StreamUpgradeFailure<E>::io(IoError::wrap(IoErrorKind::Other, *protocol));
}

template <class U>
class SubstreamUpgrade final : public Future<SubstreamUpgradeResult<U>> {
 public:
  using Result = SubstreamUpgradeResult<U>;
  using Failure = StreamUpgradeFailure<typename U::Error>;

  SubstreamUpgrade(bool inbound, BoxFuture<NegotiationResult> negotiation, U upgrade,
                   std::vector<typename U::Info> infos, StreamCounter counter)
      : inbound_(inbound),
        state_(Negotiating{std::move(negotiation), std::move(upgrade), std::move(infos), std::move(counter)}) {}

  Poll<Result> poll(Context& cx) override {
    if (auto* negotiating = std::get_if<Negotiating>(&state_)) {
      auto negotiated = negotiating->negotiation->poll(cx);
      if (negotiated.is_pending()) return pending;
      if (!negotiated->has_value()) {
        Failure failure = negotiation_failure<typename U::Error>(negotiated->error());
        state_ = Finished{};
        return Result(tl::unexpected(std::move(failure)));
      }
      Negotiation agreed = std::move(negotiated->value());
      agreed.stream->hold_token(std::move(negotiating->counter).into_token());
      typename U::Info info = std::move(negotiating->infos[agreed.protocol_index]);
      auto running = inbound_ ? negotiating->upgrade.upgrade_inbound(std::move(agreed.stream), std::move(info))
                              : negotiating->upgrade.upgrade_outbound(std::move(agreed.stream), std::move(info));
      state_ = Running{std::move(running)};
    }
    if (auto* running = std::get_if<Running>(&state_)) {
      auto upgraded = running->upgrade->poll(cx);
      if (upgraded.is_pending()) return pending;
      state_ = Finished{};
      if (!upgraded->has_value()) return Result(tl::unexpected(Failure::upgrade(std::move(upgraded->error()))));
      return Result(std::move(upgraded->value()));
    }
    program_fault("State::poll called after completion");
  }

 private:
  struct Negotiating {
    BoxFuture<NegotiationResult> negotiation;
    U upgrade;
    std::vector<typename U::Info> infos;
    StreamCounter counter;
  };
  struct Running {
    BoxFuture<tl::expected<typename U::Output, typename U::Error>> upgrade;
  };
  struct Finished {};

  bool inbound_;
  std::variant<Negotiating, Running, Finished> state_;
};

namespace substream_upgrade_detail {
template <class U>
std::vector<std::string> names_of(const std::vector<typename U::Info>& infos) {
  std::vector<std::string> names;
  names.reserve(infos.size());
  for (const auto& info : infos) names.emplace_back(protocol_name_str(info));
  return names;
}
}  // namespace substream_upgrade_detail

/// The dialer side of a stream this node opened.
template <class U>
BoxFuture<SubstreamUpgradeResult<U>> upgrade_outbound_stream(StreamBox stream, U upgrade, Version version,
                                                             StreamCounter counter) {
  auto infos = upgrade.protocol_info();
  auto negotiation = std::make_unique<DialerSelectFuture>(
      dialer_select(std::move(stream), substream_upgrade_detail::names_of<U>(infos), version));
  return std::make_unique<SubstreamUpgrade<U>>(false, std::move(negotiation), std::move(upgrade), std::move(infos),
                                               std::move(counter));
}

/// The listener side of a stream the remote opened.
template <class U>
BoxFuture<SubstreamUpgradeResult<U>> upgrade_inbound_stream(StreamBox stream, U upgrade, StreamCounter counter) {
  auto infos = upgrade.protocol_info();
  auto negotiation = std::make_unique<ListenerSelectFuture>(
      listener_select(std::move(stream), substream_upgrade_detail::names_of<U>(infos)));
  return std::make_unique<SubstreamUpgrade<U>>(true, std::move(negotiation), std::move(upgrade), std::move(infos),
                                               std::move(counter));
}

}  // namespace corvetail::p2p
