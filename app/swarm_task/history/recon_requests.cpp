/*
 * Sends reconciliation rounds and fetches and routes each outcome back to the sender that waits
 * for it. Both kinds of request share one sending path, which either answers at once with a
 * failure or files the reply under the id the behaviour gives. Later events come in through
 * handle_event, which finds the entry by that id, removes it and settles its reply. Removal goes
 * with settling, so a reply is used once and a repeated event for the same id finds nothing.
 */
#include "app/swarm_task/history/recon_requests.hpp"

#include <spdlog/spdlog.h>

#include "p2p/identity/peer_id_format.hpp"
#include "p2p/util/short_id.hpp"

namespace corvetail::app::swarm_task {
namespace {

using Failure = p2p::request_response::OutboundFailure;
using FailureKind = core::ReconRequestFailure::Kind;

std::string scope_text(const Bytes& scope) { return std::string(scope.begin(), scope.end()); }

core::recon::Scope group_scope(const Bytes& group_id) { return {core::recon::kGroupHistoryClass, group_id}; }

std::string_view kind_word(bool fetch) { return fetch ? "pedir" : "ronda"; }

// OutOfNorm leaves the switch for the shared return, so a value outside the enum would read the
// same.
std::string outcome_text(const ReconOutcome& outcome) {
  switch (outcome.kind) {
    case ReconOutcome::Kind::Round: return "Round";
    case ReconOutcome::Kind::Fetched: return "Fetched";
    case ReconOutcome::Kind::Refused: return "Refused(" + std::string(outcome.refusal.text()) + ")";
    case ReconOutcome::Kind::OutOfNorm: break;
  }
  return "OutOfNorm";
}

}  // namespace

// Four of the kinds share Failed and differ only in the last number: 0 dial, 1 timeout, 2
// connection closed, 3 I/O. That number is what recon_failure_name prints, so a request that timed
// out reads "Failed(1)".
core::ReconRequestFailure recon_failure_of(const Failure& failure) {
  switch (failure.kind) {
    case Failure::Kind::UnsupportedProtocols: return {FailureKind::Unsupported};
    case Failure::Kind::DialFailure: return {FailureKind::Failed, {}, 0};
    case Failure::Kind::Timeout: return {FailureKind::Failed, {}, 1};
    case Failure::Kind::ConnectionClosed: return {FailureKind::Failed, {}, 2};
    case Failure::Kind::Io: break;
  }
  return {FailureKind::Failed, {}, 3};
}

std::string recon_failure_name(const core::ReconRequestFailure& failure) {
  // Indexed by the kind's numeric value: the order must match the enum's declaration, and a kind
  // added there needs its name at the same position here.
  static constexpr const char* kNames[] = {"Queue",   "Invalid",   "NotConnected", "Unsupported", "Failed",
                                           "Refused", "OutOfNorm", "Broken",       "Timeout",     "Lost"};
  std::string name = kNames[static_cast<std::uint8_t>(failure.kind)];
  if (failure.kind == FailureKind::Failed) name += "(" + std::to_string(failure.failure) + ")";
  return name;
}

void ReconRequests::send_round(command::ReconExchange asked, core::ReconBehaviour* recon, bool connected) {
  // The payload is moved out while the group id is copied; `asked.peer` stays untouched, as the
  // next call still takes it by reference.
  core::recon::Request request{group_scope(asked.group_id),
                               core::recon::Reconcile{asked.token, asked.flag != 0, std::move(asked.payload)}};
  send(Kind::Round, std::move(request), asked.peer, std::move(asked.reply), recon, connected);
}

void ReconRequests::send_fetch(command::ReconRequest asked, core::ReconBehaviour* recon, bool connected) {
  core::recon::Fetch fetch;
  // Item ids are moved, so `asked.items` is spent after this loop; the order of the items is kept.
  for (auto& item : asked.items) fetch.items.push_back({item.value, std::move(item.id)});
  core::recon::Request request{group_scope(asked.group_id), std::move(fetch)};
  send(Kind::Fetch, std::move(request), asked.peer, std::move(asked.reply), recon, connected);
}

void ReconRequests::send(Kind kind, core::recon::Request request, const p2p::PeerId& peer,
                         p2p::OneshotSender<ReconAnswer> reply, core::ReconBehaviour* recon, bool connected) {
  // Copied out before the request is moved into send_request, since both the log lines and the
  // pending entry need the scope afterwards.
  auto scope = scope_text(request.scope.id);
  const auto word = kind_word(kind == Kind::Fetch);
  const auto who = peer.to_base58();
  // Checked before the behaviour, so an unconnected peer gives NotConnected even on a node without
  // reconciliation. Both early exits answer the sender and file nothing.
  if (!connected) {
    spdlog::debug("[RECON] {} {} a {}: sin conexión, no sale", first_chars(scope), word, last_chars(who));
    (void)reply.send(tl::unexpected(core::ReconRequestFailure{FailureKind::NotConnected}));
    return;
  }
  if (!recon) {
    spdlog::warn("[RECON] {} {} a {}: este cliente no monta la reconciliación; no sale", first_chars(scope), word,
                 last_chars(who));
    (void)reply.send(tl::unexpected(core::ReconRequestFailure{FailureKind::Unsupported}));
    return;
  }
  // The id exists only once the behaviour has taken the request, so filing has to come after
  // sending.
  const auto id = recon->send_request(peer, std::move(request)).value;
  spdlog::debug("[RECON] {} {} a {}: sale", first_chars(scope), word, last_chars(who));
  // The reply moves into the map and waits there until take_response or take_failure takes the
  // entry out.
  pending_.insert_or_assign(id, Pending{kind, std::move(scope), std::move(reply)});
}

// The answer must be of the kind the request asked for: a round gets a round's reply, a fetch
// the fetched items; a refusal is the peer's word; anything else is off the protocol.
std::optional<ReconOutcome> ReconRequests::take_response(std::uint64_t id, core::recon::Response response) {
  auto found = pending_.find(id);
  if (found == pending_.end()) return std::nullopt;
  // Moved out first because the erase destroys the entry, reply included.
  auto entry = std::move(found->second);
  pending_.erase(found);
  // Both flags are read before the response is moved into the reply; the outcome returned below
  // relies on `round`, not on the moved response.
  const bool round = std::holds_alternative<core::recon::ReconcileReply>(response.outcome);
  const bool fetched = std::holds_alternative<core::recon::FetchReply>(response.outcome);
  if ((entry.kind == Kind::Round && round) || (entry.kind == Kind::Fetch && fetched)) {
    (void)entry.reply.send(std::move(response));
    return ReconOutcome{round ? ReconOutcome::Kind::Round : ReconOutcome::Kind::Fetched};
  }
  // Reached when the answer does not fit the request. A refusal is accepted for either kind and
  // its reason goes to the sender; a fetch reply to a round falls through to OutOfNorm.
  if (const auto* refused = std::get_if<core::recon::Refused>(&response.outcome)) {
    (void)entry.reply.send(tl::unexpected(core::ReconRequestFailure{FailureKind::Refused, {}, 0, *refused}));
    return ReconOutcome{ReconOutcome::Kind::Refused, *refused};
  }
  (void)entry.reply.send(tl::unexpected(core::ReconRequestFailure{FailureKind::OutOfNorm}));
  return ReconOutcome{ReconOutcome::Kind::OutOfNorm};
}

std::optional<std::pair<std::string, core::ReconRequestFailure>> ReconRequests::take_failure(std::uint64_t id,
                                                                                            const Failure& failure) {
  auto found = pending_.find(id);
  if (found == pending_.end()) return std::nullopt;
  auto entry = std::move(found->second);
  pending_.erase(found);
  // Sent as a copy, because the same failure is also returned for the caller's log line.
  auto told = recon_failure_of(failure);
  (void)entry.reply.send(tl::unexpected(told));
  return std::pair{std::move(entry.scope), std::move(told)};
}

bool ReconRequests::handle_event(core::ReconEvent& event) {
  using Event = core::ReconEvent;
  if (auto* message = std::get_if<Event::Message>(&event.value)) {
    using Message = decltype(message->message);
    auto* answer = std::get_if<typename Message::Response>(&message->message.value);
    // Nothing has been moved out of the event yet, so the caller gets the inbound request whole.
    if (!answer) return false;
    // The response is moved out of the event here. An answer whose id is not pending is dropped
    // without a log line, yet still counts as handled.
    if (auto outcome = take_response(answer->request_id.value, std::move(answer->response))) {
      spdlog::debug("[RECON] respuesta de {}: {}", last_chars(message->peer.to_base58()), outcome_text(*outcome));
    }
    return true;
  }
  if (auto* failed = std::get_if<Event::OutboundFailure>(&event.value)) {
    // As with answers, a failure for an id no longer pending is passed over in silence.
    if (auto settled = take_failure(failed->request_id.value, failed->error)) {
      spdlog::info("[RECON] la petición de {} a {} falló ({}): {}", first_chars(settled->first),
                   last_chars(failed->peer.to_base58()), failed->error.display(), recon_failure_name(settled->second));
    }
    return true;
  }
  if (auto* failed = std::get_if<Event::InboundFailure>(&event.value)) {
    // A response that was omitted is logged at debug level; the other inbound failures are
    // warnings. Neither touches the pending map, which holds only this node's own requests.
    const bool omitted = failed->error.kind == p2p::request_response::InboundFailure::Kind::ResponseOmission;
    if (omitted) {
      spdlog::debug("[RECON-SERVE] a {} sin respuesta: {}", last_chars(failed->peer.to_base58()), failed->error.display());
    } else {
      spdlog::warn("[RECON-SERVE] a {} falló: {}", last_chars(failed->peer.to_base58()), failed->error.display());
    }
  }
  // Remaining events count as handled too, so false keeps a single meaning: an inbound request.
  return true;
}

}  // namespace corvetail::app::swarm_task
