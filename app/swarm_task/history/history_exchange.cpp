/*
 * Sends requests for pages of group history to peers, serves the pages peers ask for here, and
 * drives the backfill runs that decide what to ask next. An outgoing request is filed in pending_
 * under its outbound id; the event with its answer or failure finds it there and passes it to its
 * owner: a run, a command's route, or the saver. Event handlers have no behaviour to send with, so
 * they only park work in reasks_, refused_ and queued_, which tick sends. Answers become jobs in
 * the save queue, and take_saved brings the outcome of a run's page back to its driver. Any path
 * that feeds a driver checks its outcome afterwards and calls end_run once there is one.
 */
#include "app/swarm_task/history/history_exchange.hpp"

#include <spdlog/spdlog.h>

#include <algorithm>

#include "app/swarm_task/connection_lost.hpp"
#include "core/history/history_settings.hpp"
#include "p2p/identity/peer_id_format.hpp"
#include "p2p/util/short_id.hpp"

namespace corvetail::app::swarm_task {
namespace {

using core::HistoryRequestError;
using Failure = p2p::request_response::OutboundFailure;

// The start is raised to 0 before it becomes unsigned: an after_ts of -1 would otherwise ask for
// everything after 2^64-1, which is nothing.
core::HistorySyncRequest page_request(const PendingHistory& entry) {
  return core::HistorySyncRequest{entry.group_id, static_cast<std::uint64_t>(std::max<std::int64_t>(entry.after_ts, 0)),
                                  entry.after_row};
}

bool has_owner(const PendingHistory& entry) { return !is_backfill_page(entry); }

// Empties the entry of its route but only copies the group and position, so callers can still read
// those from the entry afterwards.
PageOrigin origin_of(PendingHistory& entry) {
  PageOrigin origin;
  origin.group_id = entry.group_id;
  origin.after_ts = entry.after_ts;
  origin.after_row = entry.after_row;
  origin.full_sync_group = entry.full_sync_group;
  // A run's page carries only the ticket: the run is looked up again by group when the page has
  // been saved, as it may have ended by then.
  if (const auto* run = std::get_if<RunRequest>(&entry.owner)) {
    origin.kind = PageOrigin::Kind::Owned;
    origin.ticket = run->id;
    return origin;
  }
  auto& route = std::get<command::HistoryRoute>(entry.owner);
  // This caller waits only for the sign that the peer answered, so it is told here, before the
  // page is even queued for saving.
  if (auto* first = std::get_if<command::HistoryToReplyWithFirstAnswer>(&route)) (void)first->first_answer.send({});
  // A page bound for the saver alone keeps the origin's default kind and no owner: nobody is to be
  // told of it later.
  if (!std::holds_alternative<command::HistoryToSaver>(route)) {
    origin.kind = PageOrigin::Kind::Owned;
    origin.owner = std::move(route);
  }
  return origin;
}

}  // namespace

// Keeps apart a peer that chose not to answer from a request that never got through, because
// give_up lets only some errors wait and be asked again. An Io failure without an error object, or
// with any kind but UnexpectedEof, ends as SendFailed, as do dial and protocol failures.
HistoryRequestError history_error_of(const Failure& failure) {
  switch (failure.kind) {
    case Failure::Kind::ConnectionClosed: return HistoryRequestError::ConnectionClosed;
    case Failure::Kind::Timeout: return HistoryRequestError::NoOutcome;
    case Failure::Kind::Io:
      // A lost connection shows as its own I/O errors (`is_connection_lost`); a stream that
      // simply ended before any answer is the server leaving the request unanswered.
      if (failure.error && failure.error->kind() == p2p::IoErrorKind::UnexpectedEof) {
        return HistoryRequestError::Unanswered;
      }
      break;
    case Failure::Kind::DialFailure:
    case Failure::Kind::UnsupportedProtocols: break;
  }
  return HistoryRequestError::SendFailed;
}

// Adapts the plain wake function of the setup to the waker the comparisons are polled with, so
// their answers wake the task that calls tick.
struct HistoryExchange::Wake final : p2p::WakeTarget {
  explicit Wake(std::function<void()> wake) : wake_(std::move(wake)) {}
  void wake() override { wake_(); }
  std::function<void()> wake_;
};

// The initialiser of wake_cx_ reads setup_, not the parameter that was just moved from, so setup_
// has to stay declared before wake_cx_ in the class.
HistoryExchange::HistoryExchange(HistoryExchangeSetup setup)
    : setup_(std::move(setup)), wake_cx_(p2p::Waker(std::make_shared<Wake>(setup_.wake))) {
  // Comparison ports come with a save queue of their own by default; sharing this one puts fetched
  // rows in the same queue as the pages.
  setup_.comparisons.saves = setup_.saves;
}

// Returns false when the group already has a run here or the run could not be claimed. With opened
// set, the forgiveness stands even if the claim then fails.
bool HistoryExchange::start_backfill(const std::string& group_id, core::BackfillReason reason, bool opened) {
  if (runs_.contains(group_id)) return false;
  const auto started_at = static_cast<std::int64_t>(std::min<std::uint64_t>(setup_.now_unix(), INT64_MAX));
  // Only the user's opening forgives the group's sources: a run that a peer's coming and going
  // starts (a device of the account back, say) would give a silent source three more asks at
  // every return; a returning peer is forgiven alone (`member_back`).
  if (opened) refusals_->forgive_group(group_id);
  core::BackfillRun run(setup_.host, setup_.registry, setup_.serving.store, group_id, std::move(reason), started_at);
  // The run gets the same refusal streaks as the exchange, so silence met by one counts for the
  // other.
  run.refusals = refusals_;
  auto claimed = core::start_backfill_run(std::move(run));
  if (!claimed) return false;
  // The previous outcome goes only once the new run is claimed; a failed claim leaves finished()
  // answering as before.
  finished_.erase(group_id);
  // Token and timings are read out before the claim is moved into the driver on the line that
  // stores the run.
  const auto token = claimed->token;
  const auto timings = core::timings_of(claimed->run);
  runs_.emplace(group_id, Run{RunDriver(std::move(*claimed), timings), token, std::nullopt});
  return true;
}

// Only queues: the request goes out at the end of the next tick, through the same checks as any
// other in request_history.
void HistoryExchange::queue_page_request(const p2p::PeerId& peer, const std::string& group_id, std::int64_t after_ts) {
  queued_.push_back(command::RequestHistory{command::HistoryToSaver{}, group_id, peer,
                                            static_cast<std::uint64_t>(std::max<std::int64_t>(after_ts, 0))});
}

// Takes the event by mutable reference because requests, channels and responses are moved out of
// it; the caller must not use their contents afterwards.
void HistoryExchange::handle_event(core::HistorySyncEvent& event) {
  using Event = core::HistorySyncEvent;
  const auto now = setup_.serving.timers->now();
  if (auto* message = std::get_if<Event::Message>(&event.value)) {
    using Message = decltype(message->message);
    if (auto* request = std::get_if<typename Message::Request>(&message->message.value)) {
      return serve(message->peer, std::move(request->request), std::move(request->channel));
    }
    auto& response = std::get<typename Message::Response>(message->message.value);
    return take_response(message->peer, response.request_id.value, std::move(response.response), now);
  }
  if (auto* failed = std::get_if<Event::OutboundFailure>(&event.value)) {
    spdlog::warn("Sync request to {} failed: {}", failed->peer.to_base58(), failed->error.debug());
    return take_failure(failed->peer, failed->request_id.value, failed->error, now);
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
  // An asker that shows its proof gets this node's in the answer: a member who reads and was
  // never asked anything here is asked as one from its first answer on. The proof is made with
  // the answer, off the network task.
  std::function<Bytes()> own_proof;
  // An asker that sent no proof gets none back. The group id is copied into the closure here,
  // since the request itself is moved away just below.
  if (!request.member_proof.empty()) {
    own_proof = [proof = setup_.member_proof, group_id = request.group_id] { return proof(group_id); };
  }
  const core::InboundPageRequest inbound{peer, std::move(request), setup_.metered(), setup_.now_unix()};
  // The channel is shared by the two halves of the sink; the answer consumes it once.
  auto shared = std::make_shared<std::optional<decltype(channel)>>(std::move(channel));
  core::serve_history_request(
      setup_.serving, setup_.facts, inbound,
      {[shared] { return *shared && (*shared)->is_open(); },
       [shared, own_proof = std::move(own_proof)](core::HistorySyncResponse response) {
         // After the first answer the optional is empty, so a second call ends here before a proof
         // is made for nothing.
         if (!*shared) return;
         if (own_proof) response.member_proof = own_proof();
         (void)(**shared).send(std::move(response));
         // Emptying it also makes the other half of the sink report the channel as closed from now
         // on.
         shared->reset();
       }});
}

// Clears both records that chain_may_ask consults; forgiving the refusals alone would leave a
// chain from before the peer left able to hold back its next page.
void HistoryExchange::member_back(const std::string& group_id, const p2p::PeerId& peer) {
  refusals_->forgive(group_id, peer);
  setup_.chains->forget(group_id, peer);
}

void HistoryExchange::request_history(command::RequestHistory asked, core::HistorySyncBehaviour& behaviour) {
  PendingHistory entry{std::move(asked.route), asked.peer, std::move(asked.group_id),
                       static_cast<std::int64_t>(std::min<std::uint64_t>(asked.since, INT64_MAX)), 0, std::nullopt,
                       std::move(asked.after_row)};
  // Worked out from the finished entry, so it has to come after the route, peer and position are
  // in place.
  entry.full_sync_group = full_sync_group_of(entry);
  if (setup_.is_connected(entry.peer)) {
    const bool owned = has_owner(entry);
    // Only pages without an owner pass the refusal and chain checks. When they say no,
    // chain_may_ask has already told the saver whatever it needs to hear.
    if (!owned && !chain_may_ask(entry, setup_.serving.timers->now())) return;
    spdlog::info("[SYNC-PAGE] Requesting group {} from {} after_ts={}{}{}", first_chars(entry.group_id),
                 entry.peer.to_base58(), entry.after_ts, core::after_row_text(entry.after_row),
                 owned ? " (con dueño)" : "");
    // Noted before sending, because send takes the entry over.
    if (!owned) note_source(entry, core::SourceEvent::Kind::Asked);
    (void)send(behaviour, std::move(entry));
    return;
  }
  spdlog::debug("[SYNC-PAGE] Peer {} disconnected, skipping paginated sync", entry.peer.to_base58());
  // A waiting command sees its reply close; only a page nobody waits for becomes a notice.
  if (!has_owner(entry)) {
    (void)enqueue_history_save(*setup_.saves, HistoryReply{RequestFailed{entry.group_id, entry.peer, entry.after_ts,
                                                                        HistoryRequestError::SendFailed, false,
                                                                        entry.after_row}});
  }
}

// Every request to a peer leaves through here, first tries and repeats alike. Nothing is checked:
// callers make sure the peer is connected and may be asked.
std::uint64_t HistoryExchange::send(core::HistorySyncBehaviour& behaviour, PendingHistory entry) {
  auto request = page_request(entry);
  // Own devices and Nerve nodes serve this node by what it is to them, never by the group's key.
  const auto& facts = setup_.facts;
  // Either test may be absent from the facts; with both absent, the proof is attached for every
  // peer.
  const bool serves_by_class =
      (facts.is_sibling && facts.is_sibling(entry.peer)) || (facts.is_nerve && facts.is_nerve(entry.peer));
  if (!serves_by_class) request.member_proof = setup_.member_proof(entry.group_id);
  const auto id = behaviour.send_request(entry.peer, std::move(request)).value;
  // The id exists only once the request is handed over. Without this filing, take_response would
  // discard the answer as one nobody asked for.
  pending_.file(id, std::move(entry));
  return id;
}

void HistoryExchange::take_response(const p2p::PeerId& peer, std::uint64_t outbound,
                                    core::HistorySyncResponse response, p2p::Instant now) {
  auto entry = pending_.take(outbound);
  if (!entry) {
    // Nothing here asked for it (its run ended or was cancelled): it is not saved.
    spdlog::info("[SYNC-SAVE] respuesta de historial de {} sin petición pendiente: se descarta", peer.to_base58());
    return;
  }
  // Any answer ends the peer's streak of silence, even if its page then fails to be queued for
  // saving.
  refusals_->answered(entry->group_id, peer);
  // Checked before the page is saved, so that the saver judges it as a member's page.
  if (!response.member_proof.empty() && setup_.facts.proves_member) {
    (void)setup_.facts.proves_member(peer, entry->group_id, response.member_proof);
  }
  const auto run = std::get_if<RunRequest>(&entry->owner);
  // The ticket is copied out first, as it is needed after origin_of has taken the entry apart.
  const std::optional<std::uint64_t> ticket = run ? std::optional(run->id) : std::nullopt;
  PageReply page{origin_of(*entry), std::move(response), now, peer};
  if (enqueue_history_save(*setup_.saves, HistoryReply{std::move(page)})) {
    // Counts only pages of runs, the ones whose saving is reported back through take_saved, which
    // takes one off again.
    if (ticket) ++saving_;
    return;
  }
  // Not queued: the page is not saved, so its request failed and is asked again.
  if (ticket) run_failed(entry->group_id, *ticket, HistoryRequestError::SendFailed, now);
  if (!ticket && !has_owner(*entry)) note_source(*entry, core::SourceEvent::Kind::Failed);
}

// Second half of a run's page: the driver hears of it only now, after the save, so it does not
// move past rows that were not stored. A save without an answer counts as a failed request.
void HistoryExchange::take_saved(SavedPage saved) {
  if (saving_ > 0) --saving_;
  // The run may have ended while its page was being saved; the count above is lowered all the same
  // and the report goes no further.
  auto run = runs_.find(saved.group_id);
  if (run == runs_.end()) return;
  const auto now = setup_.serving.timers->now();
  if (saved.answer) {
    run->second.driver.on_page(saved.ticket, *saved.answer, now);
  } else {
    run->second.driver.on_failure(saved.ticket, HistoryRequestError::SendFailed, now);
  }
  // Ending the run erases it, so neither the iterator nor the driver may be used after this line.
  if (auto outcome = run->second.driver.outcome()) end_run(saved.group_id, *outcome);
}

void HistoryExchange::take_failure(const p2p::PeerId& peer, std::uint64_t outbound, const Failure& failure,
                                   p2p::Instant now) {
  const bool lost = is_connection_lost(failure);
  // The connection is looked up only for a lost one: a peer still connected then has another
  // connection the page can be asked over.
  auto verdict = pending_.settle_failure(outbound, lost, lost && setup_.is_connected(peer));
  using Kind = HistoryFailureVerdict::Kind;
  if (verdict.kind == Kind::NothingPending) return;
  if (verdict.kind == Kind::ReAsked) {
    spdlog::debug("[SYNC] la página after_ts={} de {} para {} se perdió con su conexión: intento {}/{}",
                  verdict.entry->after_ts, peer.to_base58(), first_chars(verdict.entry->group_id), verdict.attempt,
                  kHistoryPageTries);
    // Waits for the next tick, where send_reasks looks at the connection again before sending.
    reasks_.push_back(std::move(*verdict.entry));
    return;
  }
  spdlog::debug("[SYNC] History request for group {} to {} failed ({})", first_chars(verdict.entry->group_id),
                peer.to_base58(), failure.debug());
  give_up(std::move(*verdict.entry), history_error_of(failure), now);
}

// The owner hears of the end: a run counts the failure, a command sees its reply close, and a
// page nobody waits for becomes a notice for the saver's full-pass bookkeeping.
void HistoryExchange::give_up(PendingHistory entry, HistoryRequestError error, p2p::Instant now) {
  if (const auto* run = std::get_if<RunRequest>(&entry.owner)) return run_failed(entry.group_id, run->id, error, now);
  if (has_owner(entry)) return;
  // When wait_out_refusal returns true it has moved the entry into refused_; on false the entry is
  // intact, and the lines below rely on that.
  if (core::refused_for_now(error) && wait_out_refusal(entry, now)) return;
  setup_.chains->failed(entry.group_id, entry.peer, core::PageStart{entry.after_ts, entry.after_row});
  note_source(entry, core::SourceEvent::Kind::Failed);
  (void)enqueue_history_save(*setup_.saves, HistoryReply{RequestFailed{entry.group_id, entry.peer, entry.after_ts,
                                                                      error, true, entry.after_row}});
}

void HistoryExchange::note_source(const PendingHistory& entry, core::SourceEvent::Kind kind) {
  setup_.host->note_source_event(entry.group_id, entry.peer, core::SourceEvent{kind});
}

// A page that does not go out is no failure of its peer: the saver hears of it as not sent, so
// that a full pass waiting for it ends now, and the turns behind it move on, rather than at its
// expiry ten minutes on.
bool HistoryExchange::chain_may_ask(const PendingHistory& entry, p2p::Instant now) {
  const auto group = first_chars(entry.group_id);
  const auto not_sent = [&](HistoryRequestError error) {
    (void)enqueue_history_save(*setup_.saves, HistoryReply{RequestFailed{entry.group_id, entry.peer, entry.after_ts,
                                                                        error, false, entry.after_row}});
    return false;
  };
  // Looked at before the chain is asked, so that a peer that was given up does not get a chain
  // opened for a page that is never sent.
  if (refusals_->given_up(entry.group_id, entry.peer)) {
    spdlog::info("[SYNC-PAGE] {} de {}: dejó {} peticiones seguidas sin contestar; no se le pide after_ts={}{} hasta que "
                 "algo cambie",
                 group, entry.peer.to_base58(), core::kMaxRefusals, entry.after_ts, core::after_row_text(entry.after_row));
    return not_sent(HistoryRequestError::Unanswered);
  }
  const core::PageStart start{entry.after_ts, entry.after_row};
  const auto asked = setup_.chains->ask(entry.group_id, entry.peer, start, now);
  if (asked == HistoryChains::Ask::Out) {
    spdlog::debug("[SYNC-PAGE] {} de {}: la página after_ts={}{} ya se le pidió y no ha vuelto: no se pide dos veces",
                  group, entry.peer.to_base58(), entry.after_ts, core::after_row_text(entry.after_row));
    // No notice here: the earlier request for this page is still out, and its own end will reach
    // the saver. A notice now would end a waiting pass too early.
    return false;
  }
  if (asked != HistoryChains::Ask::Covered) return true;
  // Only for the log line; if no running chain is found, the page's own start is shown instead.
  const auto from = setup_.chains->running_from(entry.group_id, entry.peer, now);
  spdlog::info("[SYNC-PAGE] {} de {}: ya se le piden sus páginas desde after_ts={}: no se abre otra cadena desde "
               "after_ts={}",
               group, entry.peer.to_base58(), from ? from->after : entry.after_ts, entry.after_ts);
  return not_sent(HistoryRequestError::SendFailed);
}

// True means the page was taken and will be asked again after the pause; false means the peer has
// used up its chances and the caller must report the failure.
bool HistoryExchange::wait_out_refusal(PendingHistory& entry, p2p::Instant now) {
  const auto group = first_chars(entry.group_id);
  // This call also counts the refusal, so it must happen once for each unanswered page.
  if (refusals_->unanswered(entry.group_id, entry.peer) == core::RefusalStreaks::Verdict::GivenUp) {
    spdlog::info("[SYNC] {} con {}: la página after_ts={}{} quedó sin respuesta, la {}.ª seguida: no se le pide más de "
                 "este grupo hasta que conteste, vuelva a conectarse o se abra otra vez el grupo",
                 group, entry.peer.to_base58(), entry.after_ts, core::after_row_text(entry.after_row), core::kMaxRefusals);
    return false;
  }
  spdlog::info("[SYNC] {} con {}: la página after_ts={}{} quedó sin respuesta (sus límites): se pide otra vez en {} s ({} de {})",
               group, entry.peer.to_base58(), entry.after_ts, core::after_row_text(entry.after_row),
               std::chrono::duration_cast<std::chrono::seconds>(core::kRefusalPause).count(),
               refusals_->count(entry.group_id, entry.peer), core::kMaxRefusals);
  (void)enqueue_history_save(*setup_.saves, HistoryReply{RequestFailed{entry.group_id, entry.peer, entry.after_ts,
                                                                      HistoryRequestError::Unanswered, true,
                                                                      entry.after_row, true}});
  // Moved last, since the notice above still reads the entry. A page refused at time t goes out at
  // the first tick at or after t + kRefusalPause, and next_deadline makes sure one is due then.
  refused_.emplace_back(now + core::kRefusalPause, std::move(entry));
  return true;
}

// Does nothing if the run is already gone. Like take_saved, it may erase the run before returning.
void HistoryExchange::run_failed(const std::string& group_id, std::uint64_t request, HistoryRequestError error,
                                 p2p::Instant now) {
  auto run = runs_.find(group_id);
  if (run == runs_.end()) return;
  run->second.driver.on_failure(request, error, now);
  if (auto outcome = run->second.driver.outcome()) end_run(group_id, *outcome);
}

void HistoryExchange::send_reasks(core::HistorySyncBehaviour& behaviour, p2p::Instant now) {
  // The list is swapped out first: give_up can end a run, and end_run erases from reasks_, which
  // would break a loop walking that same vector.
  auto reasks = std::exchange(reasks_, {});
  for (auto& entry : reasks) {
    if (setup_.is_connected(entry.peer)) {
      spdlog::info("[SYNC-PAGE] Requesting group {} from {} after_ts={} (otra vez: se cerró la conexión por la que iba; intento {}/{})",
                   first_chars(entry.group_id), entry.peer.to_base58(), entry.after_ts, entry.reasks + 1,
                   kHistoryPageTries);
      (void)send(behaviour, std::move(entry));
      continue;
    }
    spdlog::info("[SYNC-PAGE] {} de {}: ya no está conectado; la página after_ts={} que se perdió con su conexión falla",
                 first_chars(entry.group_id), entry.peer.to_base58(), entry.after_ts);
    give_up(std::move(entry), HistoryRequestError::ConnectionClosed, now);
  }
}

// Another request of the group may have given the peer up meanwhile: then the page is not had.
void HistoryExchange::send_refused(core::HistorySyncBehaviour& behaviour, p2p::Instant now) {
  // Due pages are moved out before any is dealt with, because give_up can append to refused_ and
  // must not do so while it is being walked.
  std::vector<PendingHistory> due;
  std::erase_if(refused_, [&](auto& waiting) {
    if (waiting.first > now) return false;
    due.push_back(std::move(waiting.second));
    return true;
  });
  for (auto& entry : due) {
    if (refusals_->given_up(entry.group_id, entry.peer)) {
      // Does not go through give_up, which could park the page for yet another pause. The notice
      // says the page was not sent this time.
      setup_.chains->failed(entry.group_id, entry.peer, core::PageStart{entry.after_ts, entry.after_row});
      (void)enqueue_history_save(*setup_.saves,
                                 HistoryReply{RequestFailed{entry.group_id, entry.peer, entry.after_ts,
                                                            HistoryRequestError::Unanswered, false, entry.after_row}});
    } else if (!setup_.is_connected(entry.peer)) {
      give_up(std::move(entry), HistoryRequestError::ConnectionClosed, now);
    } else {
      // Sent without asking chain_may_ask again: the chain was not told of a failure while the
      // page waited, so to it the page is still out.
      spdlog::info("[SYNC-PAGE] Requesting group {} from {} after_ts={}{} (otra vez: la dejó sin contestar hace un minuto)",
                   first_chars(entry.group_id), entry.peer.to_base58(), entry.after_ts,
                   core::after_row_text(entry.after_row));
      (void)send(behaviour, std::move(entry));
    }
  }
}

void HistoryExchange::send_queued(core::HistorySyncBehaviour& behaviour) {
  // Swapping the queue out lets requests queued during the loop wait for the next tick instead of
  // changing the vector being walked.
  for (auto& asked : std::exchange(queued_, {})) request_history(std::move(asked), behaviour);
}

// The one place where parked work goes out. Repeats come first, then each run is compared, polled
// and compared again, then finished runs are closed, then the queue is emptied.
void HistoryExchange::tick(p2p::Instant now, core::HistorySyncBehaviour& behaviour,
                           const std::function<std::vector<p2p::PeerId>(const std::string&)>& sources) {
  send_reasks(behaviour, now);
  send_refused(behaviour, now);
  // Ends are collected and handled after the loop, since end_run erases from runs_ and would
  // invalidate the iteration.
  std::vector<std::pair<std::string, core::BackfillOutcome>> ended;
  for (auto& [group_id, run] : runs_) {
    // Before the poll, so that a comparison that has just finished already shapes what this poll
    // asks for.
    compare(group_id, run, now);
    // The registry is asked at every tick: another run may have taken the group over, and the
    // driver has to know before it asks for more.
    const bool holds = setup_.registry->is_current_run(group_id, run.token);
    for (auto& request : run.driver.poll(now, sources(group_id), holds)) {
      (void)send(behaviour, PendingHistory{RunRequest{request.id}, request.peer, group_id, request.after, 0,
                                           std::nullopt, std::move(request.after_row)});
    }
    // After the poll, so that a comparison the poll has just called for starts now and not at the
    // next tick.
    compare(group_id, run, now);
    if (auto outcome = run.driver.outcome()) ended.emplace_back(group_id, *outcome);
  }
  for (const auto& [group_id, outcome] : ended) end_run(group_id, outcome);
  // Last, so that what the runs that just ended hand over to the nerves goes out now.
  send_queued(behaviour);
}

// The run itself closed the group's history when its fill reached the end; what is left here
// is the registry, the requests still out and the nerves a run hands over to.
void HistoryExchange::end_run(const std::string& group_id, core::BackfillOutcome outcome) {
  std::optional<core::NerveDeltaAsk> delta;
  if (auto run = runs_.find(group_id); run != runs_.end()) {
    delta = run->second.driver.nerve_delta();
    setup_.registry->release_run(group_id, run->second.token);
    // The group id passed in must not be the map's own key: erasing would destroy it while the
    // lines below still use it. That is why tick copies the ids.
    runs_.erase(run);
  }
  // Answers still on their way to this run now find no entry and are dropped. Pages that commands
  // or the saver asked for in the same group stay, as the filter on RunRequest below shows for the
  // repeats.
  pending_.forget_runs_of(group_id);
  std::erase_if(reasks_, [&](const PendingHistory& entry) {
    return entry.group_id == group_id && std::holds_alternative<RunRequest>(entry.owner);
  });
  finished_.insert_or_assign(group_id, outcome);
  setup_.run_ends->record(group_id, outcome);
  if (!delta) return;
  setup_.host->request_delta_from_nerves(group_id, delta->after, delta->reason);
  if (delta->member) setup_.host->send_history_request(*delta->member, group_id, delta->after);
}

// A run that asks for a comparison gets one; its result goes back to the run, which takes it
// in at the poll that follows.
void HistoryExchange::compare(const std::string& group_id, Run& run, p2p::Instant now) {
  const auto& wanted = run.driver.comparison();
  if (!wanted) return;
  // Created once per ask; later calls step the same comparison until it gives a result.
  if (!run.comparison) run.comparison.emplace(run.driver.run(), run.token, *wanted, now);
  auto result = run.comparison->step(run.driver.run(), now, wake_cx_, setup_.comparisons);
  if (!result) return;
  // Cleared before the run hears the result, so that if it wants another comparison the next call
  // starts a fresh one.
  run.comparison.reset();
  spdlog::debug("[HIST] {}: la comparación con el hermano terminó", first_chars(group_id));
  run.driver.on_comparison(*result);
}

bool HistoryExchange::comparing() const {
  return std::any_of(runs_.begin(), runs_.end(), [](const auto& entry) { return entry.second.comparison.has_value(); });
}

// The earliest moment at which something falls due, or nothing when no run or refused page is
// waiting. With a driver due in 30 s, its comparison in 12 s and a refused page in 45 s, it gives
// 12 s. Pages in reasks_ and queued_ have no time of their own: any tick sends them.
std::optional<p2p::Instant> HistoryExchange::next_deadline() const {
  std::optional<p2p::Instant> next;
  auto earlier = [&](std::optional<p2p::Instant> at) {
    if (at && (!next || *at < *next)) next = at;
  };
  for (const auto& [group_id, run] : runs_) {
    earlier(run.driver.next_deadline());
    if (run.comparison) earlier(run.comparison->next_deadline());
  }
  for (const auto& [due, entry] : refused_) earlier(due);
  return next;
}

// Empty both for a group that never had a run end here and for one whose new run is under way,
// since start_backfill erases the old outcome.
std::optional<core::BackfillOutcome> HistoryExchange::finished(const std::string& group_id) const {
  auto found = finished_.find(group_id);
  if (found == finished_.end()) return std::nullopt;
  return found->second;
}

}  // namespace corvetail::app::swarm_task
