#pragma once
// Connection<H>: the working core of one established connection. It owns the muxer and the
// connection's one handler; it opens the outbound streams the handler asks for, accepts
// inbound streams up to a cap, negotiates each under a time-out, keeps the local and remote
// protocol sets, passes the handler's events up and ends the connection when it is idle.
//
//   Connection<H> connection(std::move(muxer), std::move(handler), settings);
//   Poll<ConnectionPollResult<H>> next = connection.poll(cx);  // an output, or the error that ends it
//   auto [handler, muxer] = std::move(connection).close();
// Only the connection's task calls it, one operation at a time.
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <variant>

#include "p2p/core/futures_unordered.hpp"
#include "p2p/core/stream_muxer.hpp"
#include "p2p/core/timer.hpp"
#include "p2p/swarm/connection_error.hpp"
#include "p2p/swarm/connection_handler.hpp"
#include "p2p/swarm/substream_upgrade.hpp"

namespace corvetail::p2p {

// The connection's log lines, written once in connection.cpp rather than per handler type.
namespace connection_log {
void inbound_upgrade_timed_out();
void inbound_negotiation_failed();
void inbound_upgrade_failed(const IoError& error);
void upgrade_version_overridden();
}  // namespace connection_log

using MuxerPtr = std::unique_ptr<StreamMuxerBox>;

/// What a successful poll of a connection yields.
template <class E>
struct ConnectionOutput {
  struct Handler {
    E event;
  };
  struct AddressChange {
    Multiaddr new_address;
  };
  using Value = std::variant<Handler, AddressChange>;
  Value value;

  template <class T>
    requires(!std::is_same_v<std::decay_t<T>, ConnectionOutput> && std::is_constructible_v<Value, T &&>)
  ConnectionOutput(T&& output) : value(std::forward<T>(output)) {}
};

template <class H>
using ConnectionPollResult = tl::expected<ConnectionOutput<typename H::ToBehaviour>, ConnectionError>;

/// The settings a connection takes from its swarm.
struct ConnectionSettings {
  std::shared_ptr<TimerSource> timers;
  std::optional<Version> upgrade_version_override;
  std::size_t max_negotiating_inbound = 128;
  Duration idle_timeout{0};
};

/// When an idle connection ends.
struct ShutdownState {
  enum class Kind { Off, Immediate, Deadline };
  Kind kind = Kind::Off;
  std::unique_ptr<Sleep> timer;  // only for Deadline
};

/// The next shutdown state from the handler's keep-alive answer, or nullopt for no change.
/// A running deadline is never pushed back. A deadline beyond the clock's range is halved
/// until it fits.
std::optional<ShutdownState> compute_shutdown(bool keep_alive, const ShutdownState& current, Duration idle_timeout,
                                              TimerSource& timers);

template <ConnectionHandler H>
class Connection {
 public:
  using InUpgrade = typename H::InboundProtocol;
  using OutUpgrade = typename H::OutboundProtocol;
  using InInfo = typename H::InboundOpenInfo;
  using OutInfo = typename H::OutboundOpenInfo;
  using Event = ConnectionEventOf<H>;
  using Output = ConnectionOutput<typename H::ToBehaviour>;
  using PollResult = ConnectionPollResult<H>;

  Connection(MuxerPtr muxer, H handler, ConnectionSettings settings)
      : handler_(std::move(handler)), muxer_(std::move(muxer)), settings_(std::move(settings)) {
    auto names = listen_protocol_names(handler_);
    for (const auto& name : names) local_protocols_.emplace(name, false);
    if (!local_protocols_.empty()) {
      handler_.on_connection_event(
          typename Event::LocalProtocolsChange{ProtocolsChange::from_initial_protocols(names)});
    }
  }

  void on_behaviour_event(typename H::FromBehaviour command) { handler_.on_behaviour_event(std::move(command)); }

  /// Gives up every request and stream; yields the handler and the muxer.
  std::pair<H, MuxerPtr> close() && {
    requested_outbound_.clear();
    negotiating_outbound_ = {};
    negotiating_inbound_ = {};
    shutdown_ = {};
    return {std::move(handler_), std::move(muxer_)};
  }

  Poll<PollResult> poll(Context& cx) {
    for (;;) {
      if (poll_requested_outbound(cx)) continue;
      if (auto handled = poll_handler(cx)) {
        if (*handled) return PollResult(std::move(**handled));
        continue;
      }
      if (poll_negotiating_outbound(cx)) continue;
      if (poll_negotiating_inbound(cx)) continue;
      if (auto idle = check_idle(cx)) return PollResult(tl::unexpected(std::move(*idle)));
      auto muxer_event = muxer_->poll(cx);
      if (muxer_event.is_ready()) {
        if (!muxer_event->has_value()) return PollResult(tl::unexpected(ConnectionError::io(muxer_event->error())));
        Multiaddr address = std::move(muxer_event->value().address_change);
        handler_.on_connection_event(typename Event::AddressChange{address});
        return PollResult(Output(typename Output::AddressChange{std::move(address)}));
      }
      if (auto opened = open_requested_stream(cx)) {
        if (*opened) return PollResult(tl::unexpected(std::move(**opened)));
        continue;
      }
      if (auto accepted = accept_inbound_stream(cx)) {
        if (*accepted) return PollResult(tl::unexpected(std::move(**accepted)));
        continue;
      }
      if (update_local_protocols()) continue;
      return pending;
    }
  }

  /// What the pool looks at to tell whether streams are in use, without holding one.
  std::weak_ptr<const void> stream_watch() const { return stream_counter_.watch(); }
  /// For tests and diagnostics: streams asked for or in negotiation.
  std::size_t requested_outbound_count() const { return requested_outbound_.size(); }
  std::size_t negotiating_inbound_count() const { return negotiating_inbound_.size(); }
  const H& handler() const { return handler_; }
  H& handler() { return handler_; }

 private:
  struct RequestedStream {
    OutInfo info;
    OutUpgrade upgrade;
    std::unique_ptr<Sleep> timer;
  };
  template <class Info, class Upgrade>
  struct Negotiated {
    Info info;
    SubstreamUpgradeResult<Upgrade> result;
  };
  using OutboundNegotiated = Negotiated<OutInfo, OutUpgrade>;
  using InboundNegotiated = Negotiated<InInfo, InUpgrade>;

  // A stream in negotiation: its timer is looked at before its upgrade, so a time-out wins.
  template <class Info, class Upgrade>
  static BoxFuture<Negotiated<Info, Upgrade>> negotiating_stream(Info info, std::unique_ptr<Sleep> timer,
                                                                 BoxFuture<SubstreamUpgradeResult<Upgrade>> upgrade) {
    using Out = Negotiated<Info, Upgrade>;
    using Failure = StreamUpgradeFailure<typename Upgrade::Error>;
    return make_future<Out>([info = std::optional<Info>(std::move(info)), timer = std::move(timer),
                             upgrade = std::move(upgrade)](Context& cx) mutable -> Poll<Out> {
      if (!info) program_fault("Future not to be polled again once ready.");
      if (timer->poll(cx).is_ready()) {
        upgrade.reset();
        return finish<Info, Upgrade>(info, SubstreamUpgradeResult<Upgrade>(tl::unexpected(Failure::timeout())));
      }
      auto done = upgrade->poll(cx);
      if (done.is_pending()) return pending;
      return finish<Info, Upgrade>(info, done.take());
    });
  }
  template <class Info, class Upgrade>
  static Negotiated<Info, Upgrade> finish(std::optional<Info>& info, SubstreamUpgradeResult<Upgrade> result) {
    Negotiated<Info, Upgrade> out{std::move(*info), std::move(result)};
    info.reset();
    return out;
  }

  // Step 1: requests whose time-out passed before the muxer gave them a stream.
  bool poll_requested_outbound(Context& cx) {
    for (auto entry = requested_outbound_.begin(); entry != requested_outbound_.end(); ++entry) {
      if (entry->timer->poll(cx).is_pending()) continue;
      OutInfo info = std::move(entry->info);
      requested_outbound_.erase(entry);
      handler_.on_connection_event(
          typename Event::OutboundUpgradeError{std::move(info), StreamUpgradeFailure<typename OutUpgrade::Error>::timeout()});
      return true;
    }
    return false;
  }

  // Step 2. nullopt: no event; an empty inner optional: handled, go again; else the output.
  std::optional<std::optional<Output>> poll_handler(Context& cx) {
    auto polled = handler_.poll(cx);
    if (polled.is_pending()) return std::nullopt;
    auto event = polled.take();
    using HE = HandlerEventOf<H>;
    if (auto* request = std::get_if<typename HE::OutboundStreamRequest>(&event.value)) {
      auto timer = settings_.timers->sleep(request->offer.timeout);
      requested_outbound_.push_front(
          RequestedStream{std::move(request->offer.info), std::move(request->offer.upgrade), std::move(timer)});
      return std::optional<Output>();
    }
    if (auto* notify = std::get_if<typename HE::Notify>(&event.value)) {
      return std::optional<Output>(Output(typename Output::Handler{std::move(notify->event)}));
    }
    merge_remote_protocols(std::move(std::get<typename HE::RemoteProtocolsReport>(event.value).change));
    return std::optional<Output>();
  }

  void merge_remote_protocols(ProtocolsChange report) {
    ProtocolSet reported(report.protocols.begin(), report.protocols.end());
    if (report.kind == ProtocolsChange::Kind::Added) {
      auto change = ProtocolsChange::add(remote_protocols_, std::move(reported));
      if (!change) return;
      auto added = change->protocols;
      handler_.on_connection_event(typename Event::RemoteProtocolsChange{std::move(*change)});
      remote_protocols_.insert(added.begin(), added.end());
      return;
    }
    auto change = ProtocolsChange::remove(remote_protocols_, std::move(reported));
    if (change) handler_.on_connection_event(typename Event::RemoteProtocolsChange{std::move(*change)});
  }

  // Step 3.
  bool poll_negotiating_outbound(Context& cx) {
    auto polled = negotiating_outbound_.poll_next(cx);
    if (polled.is_pending() || !polled->has_value()) return false;
    OutboundNegotiated done = std::move(**polled);
    if (done.result) {
      handler_.on_connection_event(typename Event::OutboundNegotiated{std::move(*done.result), std::move(done.info)});
    } else {
      handler_.on_connection_event(
          typename Event::OutboundUpgradeError{std::move(done.info), std::move(done.result.error())});
    }
    return true;
  }

  // Step 4: only a failed upgrade reaches the handler; other inbound failures are logged.
  bool poll_negotiating_inbound(Context& cx) {
    auto polled = negotiating_inbound_.poll_next(cx);
    if (polled.is_pending() || !polled->has_value()) return false;
    InboundNegotiated done = std::move(**polled);
    if (done.result) {
      handler_.on_connection_event(typename Event::InboundNegotiated{std::move(*done.result), std::move(done.info)});
      return true;
    }
    auto& failure = done.result.error();
    using Kind = typename StreamUpgradeFailure<typename InUpgrade::Error>::Kind;
    switch (failure.kind()) {
      case Kind::Upgrade:
        handler_.on_connection_event(
            typename Event::InboundUpgradeError{std::move(done.info), std::move(failure.upgrade_error())});
        break;
      case Kind::Timeout: connection_log::inbound_upgrade_timed_out(); break;
      case Kind::NegotiationFailed: connection_log::inbound_negotiation_failed(); break;
      case Kind::Io: connection_log::inbound_upgrade_failed(failure.io_error()); break;
    }
    return true;
  }

  // Step 5: the error that ends an idle connection, if its time has come.
  std::optional<ConnectionError> check_idle(Context& cx) {
    bool idle = requested_outbound_.empty() && negotiating_outbound_.empty() && negotiating_inbound_.empty() &&
                stream_counter_.no_live_streams();
    if (!idle) {
      shutdown_ = {};
      return std::nullopt;
    }
    if (auto next = compute_shutdown(handler_.connection_keep_alive(), shutdown_, settings_.idle_timeout,
                                     *settings_.timers)) {
      shutdown_ = std::move(*next);
    }
    switch (shutdown_.kind) {
      case ShutdownState::Kind::Off: return std::nullopt;
      case ShutdownState::Kind::Immediate: return ConnectionError::keep_alive_timeout();
      case ShutdownState::Kind::Deadline: break;
    }
    if (shutdown_.timer->poll(cx).is_ready()) return ConnectionError::keep_alive_timeout();
    return std::nullopt;
  }

  // Step 7: the newest waiting request gets the next outbound stream.
  // nullopt: nothing opened; an empty inner optional: opened, go again; else the error.
  std::optional<std::optional<ConnectionError>> open_requested_stream(Context& cx) {
    if (requested_outbound_.empty()) return std::nullopt;
    auto opened = muxer_->poll_outbound(cx);
    if (opened.is_pending()) return std::nullopt;
    if (!opened->has_value()) return std::optional<ConnectionError>(ConnectionError::io(opened->error()));
    RequestedStream request = std::move(requested_outbound_.front());
    requested_outbound_.pop_front();
    Version version = Version::V1;
    if (settings_.upgrade_version_override == Version::V1Lazy) {
      connection_log::upgrade_version_overridden();
      version = Version::V1Lazy;
    }
    auto upgrade = upgrade_outbound_stream(std::move(opened->value()), std::move(request.upgrade), version,
                                           stream_counter_.clone());
    negotiating_outbound_.push(negotiating_stream<OutInfo, OutUpgrade>(std::move(request.info),
                                                                       std::move(request.timer), std::move(upgrade)));
    return std::optional<ConnectionError>();
  }

  // Step 8: below the cap, take the next inbound stream.
  std::optional<std::optional<ConnectionError>> accept_inbound_stream(Context& cx) {
    if (negotiating_inbound_.size() >= settings_.max_negotiating_inbound) return std::nullopt;
    auto accepted = muxer_->poll_inbound(cx);
    if (accepted.is_pending()) return std::nullopt;
    if (!accepted->has_value()) return std::optional<ConnectionError>(ConnectionError::io(accepted->error()));
    auto offer = handler_.listen_protocol();
    auto timer = settings_.timers->sleep(offer.timeout);
    auto upgrade = upgrade_inbound_stream(std::move(accepted->value()), std::move(offer.upgrade), stream_counter_.clone());
    negotiating_inbound_.push(
        negotiating_stream<InInfo, InUpgrade>(std::move(offer.info), std::move(timer), std::move(upgrade)));
    return std::optional<ConnectionError>();
  }

  // Step 9.
  bool update_local_protocols() {
    auto names = listen_protocol_names(handler_);
    auto changes = ProtocolsChange::from_full_sets(local_protocols_, names);
    if (changes.empty()) return false;
    for (auto& change : changes) handler_.on_connection_event(typename Event::LocalProtocolsChange{std::move(change)});
    return true;
  }

  H handler_;
  MuxerPtr muxer_;
  ConnectionSettings settings_;
  std::list<RequestedStream> requested_outbound_;  // newest first
  FuturesUnordered<OutboundNegotiated> negotiating_outbound_;
  FuturesUnordered<InboundNegotiated> negotiating_inbound_;
  ShutdownState shutdown_;
  std::map<std::string, bool> local_protocols_;
  ProtocolSet remote_protocols_;
  StreamCounter stream_counter_;
};

}  // namespace corvetail::p2p
