/*
 * Backfill runs go from start to end through three maps. `start_backfill` opens a run, `tick`
 * polls its driver and files each request it sends in `pending_` under the outbound id, and the
 * matching answer or failure event takes that entry out again and reports to the same driver. Once
 * a driver has an outcome, `end_run` releases the registry claim, drops the run with its open
 * requests and keeps the outcome. Requests from peers touch none of this state: they go straight
 * to the page server. The maps have no lock, so calls into one exchange must not overlap.
 */
#include "app/swarm_task/history_exchange.hpp"

#include <nlohmann/json.hpp>
#include <spdlog/spdlog.h>

#include "core/store/settings.hpp"

namespace corvetail::app::swarm_task {
namespace {

using core::HistoryRequestError;
using Failure = p2p::request_response::OutboundFailure;

// Turns a save report into what the driver needs to choose its next request. Rows of another group
// give no timestamp, so they cannot move the run's position, yet they still count among the
// unsaved ones.
core::HistoryPageAnswer answer_of(const core::PageSaveReport& report, const core::HistorySyncResponse& response) {
  core::HistoryPageAnswer answer;
  for (const auto& row : report.rows) {
    if (row.group_id == report.group_id) answer.timestamps.push_back(row.timestamp);
  }
  // The peer states its total as an unsigned number; capping it first keeps a value above
  // INT64_MAX from turning negative in the cast.
  answer.total = static_cast<std::int64_t>(std::min<std::uint64_t>(response.total, INT64_MAX));
  answer.local_count = report.local_count;
  answer.unsaved_rows = static_cast<std::uint32_t>(report.forever + report.transient + report.other_group);
  answer.more = response.has_more;
  return answer;
}

}  // namespace

// A timeout is told apart from a failed send because the peer may have received the request. The
// kinds that break out share the return below the switch.
HistoryRequestError history_error_of(const Failure& failure) {
  switch (failure.kind) {
    case Failure::Kind::ConnectionClosed: return HistoryRequestError::ConnectionClosed;
    case Failure::Kind::Timeout: return HistoryRequestError::NoOutcome;
    case Failure::Kind::DialFailure:
    case Failure::Kind::UnsupportedProtocols:
    case Failure::Kind::Io: break;
  }
  return HistoryRequestError::SendFailed;
}

// Nothing is sent here; the first request leaves on a later `tick`. The token from the registry
// stays with the run, which needs it to prove its claim on every tick and to release it at the
// end.
bool HistoryExchange::start_backfill(const std::string& group_id) {
  if (runs_.contains(group_id)) return false;
  auto token = setup_.registry->claim(group_id, core::RunKind::Fill);
  if (!token) return false;
  // Cleared only after the claim succeeded, so a refused start leaves the previous outcome
  // readable.
  finished_.erase(group_id);
  runs_.emplace(group_id, Run{core::BackfillDriver(group_id, -1, setup_.timings), *token});
  return true;
}

// Takes the request and its channel out of the event by move, so the caller must not use an
// inbound request event again afterwards.
void HistoryExchange::handle_event(core::HistorySyncEvent& event) {
  using Event = core::HistorySyncEvent;
  const auto now = setup_.serving.timers->now();
  if (auto* message = std::get_if<Event::Message>(&event.value)) {
    using Message = decltype(message->message);
    if (auto* request = std::get_if<typename Message::Request>(&message->message.value)) {
      return serve(message->peer, std::move(request->request), std::move(request->channel));
    }
    auto& response = std::get<typename Message::Response>(message->message.value);
    return take_response(message->peer, response.request_id.value, response.response, now);
  }
  if (auto* failed = std::get_if<Event::OutboundFailure>(&event.value)) {
    const auto text = failed->error.debug();
    // This lookup only enriches the log. The entry has to stay in place, because `take_failure`
    // below needs it to find the run.
    if (auto pending = pending_.find(failed->request_id.value); pending != pending_.end()) {
      spdlog::debug("[SYNC] History request for group {} to {} failed ({}); al guardador; will retry on next peer connection",
                    first_chars(pending->second.group_id), failed->peer.to_base58(), text);
    }
    spdlog::warn("Sync request to {} failed: {}", failed->peer.to_base58(), text);
    return take_failure(failed->request_id.value, history_error_of(failed->error), now);
  }
  // Our own server leaving a request unanswered is a refusal, not a fault.
  if (auto* failed = std::get_if<Event::InboundFailure>(&event.value)) {
    const bool omitted = failed->error.kind == p2p::request_response::InboundFailure::Kind::ResponseOmission;
    spdlog::log(omitted ? spdlog::level::debug : spdlog::level::warn, "Sync serve to {} {}: {}",
                failed->peer.to_base58(), omitted ? "omitted" : "failed", failed->error.debug());
  }
}

void HistoryExchange::serve(const p2p::PeerId& peer, core::HistorySyncRequest request,
                            p2p::request_response::ResponseChannel<core::HistorySyncResponse> channel) {
  // The metered state and the clock are read once per request, so the whole preparation works from
  // one view of both.
  const core::InboundPageRequest inbound{peer, std::move(request), setup_.metered(), setup_.now_unix()};
  // The channel is shared by the two halves of the sink; the answer consumes it once.
  auto shared = std::make_shared<std::optional<decltype(channel)>>(std::move(channel));
  // The callbacks own the channel through the shared pointer and do not capture `this` or locals
  // by reference, so they stay valid when the answer is prepared after this function has returned.
  core::serve_history_request(
      setup_.serving, setup_.facts, inbound,
      {[shared] { return *shared && (*shared)->is_open(); },
       [shared](core::HistorySyncResponse response) {
         // A second answer finds the optional empty and does nothing; the reset below also makes
         // the first callback report the channel as closed.
         if (!*shared) return;
         (void)(**shared).send(std::move(response));
         shared->reset();
       }});
}

void HistoryExchange::take_response(const p2p::PeerId& peer, std::uint64_t outbound,
                                    const core::HistorySyncResponse& response, p2p::Instant now) {
  auto found = pending_.find(outbound);
  if (found == pending_.end()) {
    // Nothing here asked for it (its run ended or was cancelled): it is not saved.
    spdlog::info("[SYNC-SAVE] respuesta de historial de {} sin petición pendiente: se descarta", peer.to_base58());
    return;
  }
  // Copied before the erase destroys the entry. The copy also keeps the group id alive through
  // `end_run`, which erases from both maps.
  const Pending pending = found->second;
  pending_.erase(found);
  const auto relation = setup_.is_own_account(peer) ? core::InsertOrigin::OwnAccount : core::InsertOrigin::OtherPeer;
  auto saved = core::save_history_page(*setup_.serving.store, pending.group_id, response, relation, setup_.keys);
  spdlog::info("Received {} history messages from {}", saved ? saved->rows.size() : 0, peer.to_base58());
  // Announced before the run is looked up, since the saved rows change what is shown whatever
  // becomes of the run.
  if (saved) announce(*saved, response);
  auto run = runs_.find(pending.group_id);
  if (run == runs_.end()) return;
  if (!saved) {
    spdlog::warn("[SYNC] la página de {} para {} no se pudo guardar ({}): se pedirá otra vez", peer.to_base58(),
                 first_chars(pending.group_id), saved.error().message);
    run->second.driver.on_failure(pending.driver_request, HistoryRequestError::SendFailed, now);
  } else {
    run->second.driver.on_page(pending.driver_request, answer_of(*saved, response), now);
  }
  // `end_run` erases the run, so the iterator is invalid after this line.
  if (auto outcome = run->second.driver.outcome()) end_run(pending.group_id, *outcome);
}

// One event per page, never per row: the interface reloads what it shows.
void HistoryExchange::announce(const core::PageSaveReport& saved, const core::HistorySyncResponse& response) {
  // Event payloads are JSON text, which is why the literals carry their own quotes and the group
  // id below goes through `dump()`.
  if (saved.renamed) setup_.events->emit("groups-changed", "\"sync-name\"");
  const bool moderation = !response.likes.empty() || !response.reports.empty();
  // The check for rows also protects `front()`, which is undefined on an empty list.
  if (moderation && !saved.rows.empty()) {
    setup_.events->emit("moderation-updated", nlohmann::json(saved.rows.front().group_id).dump());
  }
  if (saved.saved > 0) setup_.events->emit("new-message", "\"p2p-sync\"");
  if (saved.reopened > 0) setup_.events->emit("new-message", "\"key-gained\"");
}

void HistoryExchange::take_failure(std::uint64_t outbound, HistoryRequestError error, p2p::Instant now) {
  auto found = pending_.find(outbound);
  // An unknown id belongs to a run that has already ended, so there is no driver left to tell.
  if (found == pending_.end()) return;
  const Pending pending = found->second;
  pending_.erase(found);
  auto run = runs_.find(pending.group_id);
  if (run == runs_.end()) return;
  run->second.driver.on_failure(pending.driver_request, error, now);
  if (auto outcome = run->second.driver.outcome()) end_run(pending.group_id, *outcome);
}

void HistoryExchange::tick(p2p::Instant now, core::HistorySyncBehaviour& behaviour,
                           const std::function<std::vector<p2p::PeerId>(const std::string&)>& sources) {
  // Ended runs are gathered first and closed after the loop: `end_run` erases from `runs_`, which
  // would invalidate the element being visited. The vector holds its own copies of the ids for the
  // same reason.
  std::vector<std::pair<std::string, core::BackfillOutcome>> ended;
  for (auto& [group_id, run] : runs_) {
    // False once the registry no longer counts this token as the group's current run; the driver
    // learns of a cancellation made elsewhere through this flag.
    const bool holds = setup_.registry->is_current_run(group_id, run.token);
    for (auto& request : run.driver.poll(now, sources(group_id), holds)) {
      // A negative `after` becomes 0; cast directly, -1 would ask for everything after the largest
      // unsigned second.
      const auto id = behaviour.send_request(request.peer, core::HistorySyncRequest{
                                                               group_id, static_cast<std::uint64_t>(std::max<std::int64_t>(request.after, 0))});
      // Two ids meet here: the outbound one, by which events arrive, and the driver's own, by
      // which it recognises its request.
      pending_.insert_or_assign(id.value, Pending{group_id, request.id});
    }
    if (auto outcome = run.driver.outcome()) ended.emplace_back(group_id, *outcome);
  }
  for (const auto& [group_id, outcome] : ended) end_run(group_id, outcome);
}

// A fill that reached the end of the history marks the group complete down to its beginning.
void HistoryExchange::end_run(const std::string& group_id, core::BackfillOutcome outcome) {
  // `group_id` must not refer to a string inside `runs_` or `pending_`, because it is still read
  // after entries of both have been erased.
  if (auto run = runs_.find(group_id); run != runs_.end()) {
    setup_.registry->release_run(group_id, run->second.token);
    runs_.erase(run);
  }
  // Requests still out go with their run, so a late answer is treated as unasked for and is not
  // saved.
  std::erase_if(pending_, [&](const auto& entry) { return entry.second.group_id == group_id; });
  finished_.insert_or_assign(group_id, outcome);
  if (outcome != core::BackfillOutcome::Done) return;
  if (auto marked = core::set_fill_mark(*setup_.serving.store, group_id, 0, false); !marked) {
    spdlog::warn("[HIST] {}: no se pudo anotar el relleno: {}", first_chars(group_id), marked.error().message);
  }
}

// The earliest deadline among the runs, or nothing when no run has one.
std::optional<p2p::Instant> HistoryExchange::next_deadline() const {
  std::optional<p2p::Instant> next;
  for (const auto& [group_id, run] : runs_) {
    if (auto at = run.driver.next_deadline(); at && (!next || *at < *next)) next = at;
  }
  return next;
}

// Also empty while a newer run is going, since starting one clears the old outcome.
std::optional<core::BackfillOutcome> HistoryExchange::finished(const std::string& group_id) const {
  auto found = finished_.find(group_id);
  if (found == finished_.end()) return std::nullopt;
  return found->second;
}

}  // namespace corvetail::app::swarm_task
