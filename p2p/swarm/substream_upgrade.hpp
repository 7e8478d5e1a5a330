#pragma once
// Substream upgrades: negotiate a stream's protocol with multistream-select, then run the
// upgrade of the member that offered the agreed name.
//
//   auto future = upgrade_outbound_stream(std::move(stream), offer.upgrade, Version::V1, counter.clone());
//   Poll<SubstreamUpgradeResult<U>> done = future->poll(cx);
// The outbound side proposes the upgrade's names in order and waits for a confirmation; the
// inbound side answers the remote's proposals from the upgrade's names. Every failure ends
// only this stream. The stream carries a clone of the connection's StreamCounter for as long
// as it lives, so the connection knows it is still in use.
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
/// stream in negotiation or in use holds a clone.
class StreamCounter {
 public:
  StreamCounter() : token_(std::make_shared<char>(0)) {}
  StreamCounter clone() const { return StreamCounter(token_); }
  /// True when only the connection's own handle is left.
  bool no_live_streams() const { return token_.use_count() == 1; }

 private:
  explicit StreamCounter(std::shared_ptr<char> token) : token_(std::move(token)) {}
  std::shared_ptr<char> token_;
};

/// A stream that holds a StreamCounter clone until it is dropped.
class CountedStream final : public AsyncStream {
 public:
  CountedStream(StreamBox inner, StreamCounter counter) : inner_(std::move(inner)), counter_(std::move(counter)) {}

  PollIo<std::size_t> poll_read(Context& cx, MutableByteSpan buffer) override { return inner_->poll_read(cx, buffer); }
  PollIo<std::size_t> poll_read_vectored(Context& cx, std::span<const MutableByteSpan> buffers) override {
    return inner_->poll_read_vectored(cx, buffers);
  }
  PollIo<std::size_t> poll_write(Context& cx, ByteView bytes) override { return inner_->poll_write(cx, bytes); }
  PollIo<std::size_t> poll_write_vectored(Context& cx, std::span<const ByteView> buffers) override {
    return inner_->poll_write_vectored(cx, buffers);
  }
  PollIo<void> poll_flush(Context& cx) override { return inner_->poll_flush(cx); }
  PollIo<void> poll_close(Context& cx) override { return inner_->poll_close(cx); }

 private:
  StreamBox inner_;
  StreamCounter counter_;
};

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
                   std::vector<typename U::Info> infos)
      : inbound_(inbound), state_(Negotiating{std::move(negotiation), std::move(upgrade), std::move(infos)}) {}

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
  auto counted = std::make_unique<CountedStream>(std::move(stream), std::move(counter));
  auto negotiation = std::make_unique<DialerSelectFuture>(
      dialer_select(std::move(counted), substream_upgrade_detail::names_of<U>(infos), version));
  return std::make_unique<SubstreamUpgrade<U>>(false, std::move(negotiation), std::move(upgrade), std::move(infos));
}

/// The listener side of a stream the remote opened.
template <class U>
BoxFuture<SubstreamUpgradeResult<U>> upgrade_inbound_stream(StreamBox stream, U upgrade, StreamCounter counter) {
  auto infos = upgrade.protocol_info();
  auto counted = std::make_unique<CountedStream>(std::move(stream), std::move(counter));
  auto negotiation = std::make_unique<ListenerSelectFuture>(
      listener_select(std::move(counted), substream_upgrade_detail::names_of<U>(infos)));
  return std::make_unique<SubstreamUpgrade<U>>(true, std::move(negotiation), std::move(upgrade), std::move(infos));
}

}  // namespace corvetail::p2p
