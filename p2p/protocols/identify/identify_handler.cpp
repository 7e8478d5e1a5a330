/*
 * Runs identify on a single connection: it asks the peer for its record at intervals, answers the
 * peer's requests and exchanges pushes. Negotiated streams become futures in the bounded set
 * exchanges_, and poll() turns their results into events. Requests for new streams and protocol
 * reports wait in pending_outputs_, which poll() empties first. Records are built when a stream is
 * ready, not when it is requested, so they carry the settings of that moment.
 */
#include "p2p/protocols/identify/identify_handler.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <spdlog/spdlog.h>

#include "p2p/core/log_budget.hpp"
#include "p2p/identity/peer_id_format.hpp"
#include "p2p/multiformats/multiaddr_format.hpp"
#include "p2p/protocols/identify/identify_exchange.hpp"
#include "p2p/util/overloaded.hpp"

// Lines that peers can trigger at will are held to a budget.
namespace {
// One object at namespace scope, so all handlers in the process draw on the same budget.
corvetail::p2p::LogBudget full_exchanges_log{"[libp2p_identify]", "dropped exchange"};
}  // namespace

namespace corvetail::p2p::identify {
namespace {

std::string joined_names(const ProtocolSet& protocols) {
  std::vector<std::string_view> names;
  for (const auto& protocol : protocols) names.push_back(protocol.as_str());
  return fmt::format("{}", fmt::join(names, ", "));
}

}  // namespace

std::string IdentifyFailure::debug() const {
  switch (kind_) {
    case Kind::TimedOut: return "Timeout";
    case Kind::NoCommonProtocol: return "NegotiationFailed";
    case Kind::Io: return fmt::format("Io({})", io_error().debug());
    case Kind::Protocol: return fmt::format("Apply({})", protocol_error().debug());
  }
  return {};
}

// The timer starts at the current time, so the first request goes out without waiting for an
// interval. Its initialiser and that of exchanges_ read the member timers_, which therefore has to
// be declared before both.
Handler::Handler(Settings settings, std::shared_ptr<TimerSource> timers)
    : settings_(std::move(settings)),
      timers_(std::move(timers)),
      identify_timer_(timers_->sleep_until(timers_->now())),
      exchanges_(timers_, kMaxConcurrentExchanges, kExchangeTimeout) {
  pending_outputs_.reserve(4);
}

ProtocolOffer<Handler::InboundProtocol, std::monostate> Handler::listen_protocol() const {
  // The order decides the sides of the Either in on_inbound(): identify arrives as left, push as
  // right.
  return {InboundProtocol(ReadyUpgrade{kIdentifyProtocol}, ReadyUpgrade{kIdentifyPushProtocol}), {}};
}

Info Handler::build_record() const {
  // The two empty braces stand for the listen addresses and protocols, which are filled in below.
  // The last field tells the peer the address at which it is seen from here.
  Info info{settings_.public_key, settings_.protocol_version, settings_.agent_version, {}, {}, settings_.observed_addr};
  info.listen_addrs.assign(settings_.advertised_addrs.begin(), settings_.advertised_addrs.end());
  for (const auto& protocol : local_protocols_.protocols()) info.protocols.push_back(protocol);
  return info;
}

Handler::Event Handler::open_outbound(OutboundKind kind) {
  const char* name = kind == OutboundKind::Identify ? kIdentifyProtocol : kIdentifyPushProtocol;
  // The kind travels with the request and comes back with the negotiated stream, where
  // on_outbound() uses it to choose between reading and writing.
  return Event(Event::OutboundStreamRequest{{ReadyUpgrade{name}, kind, kDefaultStreamTimeout}});
}

// New addresses are only stored and send nothing by themselves; they show up in the next record
// built. PushNow merely requests a stream, so a replacement that arrives before the stream opens
// is still included.
void Handler::on_behaviour_event(IdentifyHandlerInput input) {
  std::visit(Overloaded{
                 [&](ReplaceAddresses& replace) { settings_.advertised_addrs = std::move(replace.addresses); },
                 [&](PushNow&) { pending_outputs_.push_back(open_outbound(OutboundKind::Push)); },
             },
             input);
}

void Handler::add_exchange(BoxFuture<ExchangeResult> exchange, const char* warning_when_full, bool answering) {
  // When the set is full the exchange is dropped together with the stream it owns, and no event
  // reports this.
  if (!exchanges_.try_push(std::move(exchange))) {
    if (full_exchanges_log.allow()) spdlog::warn("{} peer={}", warning_when_full, settings_.remote_peer);
    return;
  }
  // Set once an answer is accepted, before it has been sent. From then on changes to the local
  // protocols are pushed to this peer.
  if (answering) answered_request_ = true;
}

void Handler::on_inbound(Either<std::unique_ptr<Negotiated>, std::unique_ptr<Negotiated>> stream) {
  // On an identify stream the side that accepted it writes; on a push stream it reads.
  if (stream.is_left()) {
    auto answer = map_future(send_record(std::move(stream.left()), build_record()),
                             [](IdentifyResult<Info> sent) -> ExchangeResult {
                               if (!sent) return tl::unexpected(std::move(sent.error()));
                               return AnswerDone{};
                             });
    add_exchange(std::move(answer), "Dropping inbound stream because we are at capacity", true);
    return;
  }
  auto push = map_future(receive_push(std::move(stream.right())), [](IdentifyResult<PushInfo> got) -> ExchangeResult {
    if (!got) return tl::unexpected(std::move(got.error()));
    return PushReceived{std::move(*got)};
  });
  add_exchange(std::move(push), "Dropping inbound identify push stream because we are at capacity", false);
}

void Handler::on_outbound(std::unique_ptr<Negotiated> stream, OutboundKind kind) {
  // The roles are the reverse of on_inbound(): having opened the stream, this side reads the
  // answer to a request but writes a push.
  if (kind == OutboundKind::Identify) {
    auto request = map_future(receive_identify(std::move(stream)), [](IdentifyResult<Info> got) -> ExchangeResult {
      if (!got) return tl::unexpected(std::move(got.error()));
      return RecordReceived{std::move(*got)};
    });
    add_exchange(std::move(request), "Dropping outbound identify stream because we are at capacity", false);
    return;
  }
  auto push = map_future(send_record(std::move(stream), build_record()), [](IdentifyResult<Info> sent) -> ExchangeResult {
    if (!sent) return tl::unexpected(std::move(sent.error()));
    return PushDone{std::move(*sent)};
  });
  add_exchange(std::move(push), "Dropping outbound identify push stream because we are at capacity", false);
}

void Handler::on_outbound_failed(const StreamUpgradeFailure<Infallible>& error) {
  using Kind = StreamUpgradeFailure<Infallible>::Kind;
  // The initial value already is the result for Timeout, which is why that case only breaks.
  IdentifyFailure failure = IdentifyFailure::timed_out();
  switch (error.kind()) {
    case Kind::Timeout: break;
    case Kind::NegotiationFailed: failure = IdentifyFailure::no_common_protocol(); break;
    case Kind::Io: failure = IdentifyFailure::io(error.io_error()); break;
    case Kind::Upgrade: return;  // a ready upgrade cannot fail
  }
  pending_outputs_.push_back(Event(Event::Notify{ExchangeFailed{std::move(failure)}}));
  // Puts the next request a full interval after this failure, whether the failed stream was meant
  // for a request or a push.
  identify_timer_->reset(timers_->now() + settings_.interval);
}

void Handler::on_local_protocols_change(const ProtocolsChange& change) {
  bool debug = spdlog::should_log(spdlog::level::debug);
  // Taken before the change is applied, since the call below alters the set. The names are joined
  // only when debug logging is on.
  std::string before = debug ? joined_names(local_protocols_.protocols()) : std::string();
  // The change is applied on the left of the ||, so the set stays current even if the peer has not
  // asked yet and no push follows.
  if (!local_protocols_.on_protocols_change(change) || !answered_request_) return;
  std::string after = debug ? joined_names(local_protocols_.protocols()) : std::string();
  spdlog::debug("Supported listen protocols changed, pushing to peer peer={} before={} after={}",
                settings_.remote_peer, before, after);
  pending_outputs_.push_back(open_outbound(OutboundKind::Push));
}

void Handler::on_connection_event(ConnectionEventOf<Handler> event) {
  using E = ConnectionEventOf<Handler>;
  // The generic lambda at the end takes the remaining event kinds and ignores them, so a newly
  // added kind would compile without being handled.
  std::visit(Overloaded{
                 [&](typename E::InboundNegotiated& negotiated) { on_inbound(std::move(negotiated.output)); },
                 [&](typename E::OutboundNegotiated& negotiated) {
                   on_outbound(std::move(negotiated.output), negotiated.info);
                 },
                 [&](typename E::OutboundUpgradeError& failed) { on_outbound_failed(failed.error); },
                 [&](typename E::LocalProtocolsChange& changed) { on_local_protocols_change(changed.change); },
                 [](auto&) {},
             },
             event.value);
}

// Stores the full record as the base for later pushes and reports only the difference in
// protocols. With a and b known and b and c received, c is reported as added and a as removed.
void Handler::absorb_remote_record(const Info& info) {
  remote_record_ = info;
  ProtocolSet fresh(info.protocols.begin(), info.protocols.end());
  std::vector<StreamProtocol> added;
  std::vector<StreamProtocol> removed;
  for (const auto& protocol : fresh) {
    if (!remote_protocols_.contains(protocol)) added.push_back(protocol);
  }
  for (const auto& protocol : remote_protocols_) {
    if (!fresh.contains(protocol)) removed.push_back(protocol);
  }
  if (!added.empty()) {
    pending_outputs_.push_back(
        Event(Event::RemoteProtocolsReport{ProtocolsChange{ProtocolsChange::Kind::Added, std::move(added)}}));
  }
  if (!removed.empty()) {
    pending_outputs_.push_back(
        Event(Event::RemoteProtocolsReport{ProtocolsChange{ProtocolsChange::Kind::Removed, std::move(removed)}}));
  }
  // Replaced last, because both loops compare against the previous set.
  remote_protocols_ = std::move(fresh);
}

Poll<Handler::Event> Handler::poll(Context& cx) {
  if (!pending_outputs_.empty()) {
    // Takes the newest entry, so outputs leave in reverse order: if both protocol reports are
    // queued, Removed comes out before Added.
    Event next = std::move(pending_outputs_.back());
    pending_outputs_.pop_back();
    return next;
  }
  if (identify_timer_->poll(cx).is_ready()) {
    // Set again before returning. With an interval of 300 s the peer is asked at the start and
    // then every 300 s while no failure moves the timer.
    identify_timer_->reset(timers_->now() + settings_.interval);
    return open_outbound(OutboundKind::Identify);
  }
  // Loops because a finished exchange may produce no event. Returning pending at that point would
  // leave without polling the remaining exchanges again.
  for (;;) {
    auto next = exchanges_.poll_next(cx);
    // An empty value means that no exchange is running, which is no reason to finish: later
    // streams can add new ones.
    if (next.is_pending() || !next->has_value()) return pending;
    auto outcome = std::move(**next);
    // The outer error means the exchange exceeded its time limit; an error within the exchange
    // itself is handled in finished_event().
    if (!outcome) return Event(Event::Notify{ExchangeFailed{IdentifyFailure::timed_out()}});
    if (auto event = finished_event(std::move(*outcome))) return std::move(*event);
  }
}

std::optional<Handler::Event> Handler::finished_event(ExchangeResult result) {
  if (!result) return Event(Event::Notify{ExchangeFailed{IdentifyFailure::protocol(std::move(result.error()))}});
  return std::visit(Overloaded{
                        [](AnswerDone&) -> std::optional<Event> { return Event(Event::Notify{AnswerSent{}}); },
                        [&](RecordReceived& received) -> std::optional<Event> {
                          // Has to run before `received.info` is moved into the event. The event
                          // is returned directly, so it precedes the protocol reports queued here.
                          absorb_remote_record(received.info);
                          return Event(Event::Notify{RecordArrived{std::move(received.info)}});
                        },
                        [](PushDone& done) -> std::optional<Event> {
                          return Event(Event::Notify{PushSent{std::move(done.info)}});
                        },
                        [&](PushReceived& received) -> std::optional<Event> {
                          // A push refines an answer; before the first answer there is nothing to refine.
                          if (!remote_record_) return std::nullopt;
                          // Works on a copy, so the event carries the complete merged record and
                          // not just the fields that were pushed.
                          Info merged = *remote_record_;
                          merged.apply_push(received.push);
                          absorb_remote_record(merged);
                          return Event(Event::Notify{RecordArrived{std::move(merged)}});
                        },
                    },
                    *result);
}

}  // namespace corvetail::p2p::identify
