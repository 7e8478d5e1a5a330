/*
 * Runs the downloads the user is looking at or has just opened, from gesture to finished file. A
 * gesture enters queue_; activate starts its preparation, take_init receives the result, and
 * activate_job puts the job in active_. From there plan and burst open chunk requests, take_reply
 * feeds the answers back and plans again, and maintain ends what is finished, stopped or stalled.
 * Failures go through settle_failure and express_failure, which leave a retry, a provider search
 * or a park in book_ and the shared park, and most of these lead back to queue_. The sets under
 * downloads->lanes are shared with the rest of the program, so a download that leaves must also be
 * taken out of them.
 */
#include "app/downloads/express/express_lane.hpp"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <algorithm>

#include <nlohmann/json.hpp>

#include "app/downloads/background/chunk_plan.hpp"
#include "app/downloads/download_parts.hpp"
#include "app/downloads/express/express_redispatch.hpp"
#include "app/downloads/express/express_reply.hpp"
#include "app/downloads/express/segment_window.hpp"
#include "app/downloads/jobs/download_jobs.hpp"
#include "app/downloads/jobs/mute_sources.hpp"
#include "app/downloads/jobs/probe_results.hpp"
#include "app/downloads/lane_watchdog.hpp"
#include "app/downloads/part_writer/part_writer.hpp"
#include "app/downloads/sources/active_download_sources.hpp"
#include "app/downloads/sources/release_download_sources.hpp"
#include "app/downloads/transfer/download_progress.hpp"
#include "app/downloads/transfer/source_failures.hpp"
#include "app/program/log_text.hpp"
#include "app/state/media/media_command_state.hpp"

namespace corvetail::app::downloads {
namespace {

using swarm_task::truncate_utf8;

bool contains(std::string_view text, std::string_view word) { return text.find(word) != std::string_view::npos; }

// An empty bitmap counts as done, since all_of is true over nothing: a job with no chunks would go
// straight to the finished ones in maintain.
bool all_done(const DownloadJob& job) {
  return std::all_of(job.chunk_bitmap.begin(), job.chunk_bitmap.end(), [](std::uint8_t done) { return done != 0; });
}

// A candidate that has already become a source stays in probe.candidates, so only those absent
// from sources are counted. With candidates A, B, C and sources A, D the result is 2.
std::size_t still_probing(const DownloadJob& job) {
  std::size_t count = 0;
  for (const auto& [peer, at] : job.probe.candidates) {
    if (std::find(job.sources.begin(), job.sources.end(), peer) == job.sources.end()) ++count;
  }
  return count;
}

// Without a listener nothing is serialised. A plain cid passed as payload, as activate does for
// "media-ready", becomes a JSON string, quotes included.
void emit_json(const EmitEvent& emit, std::string_view event, const nlohmann::json& payload) {
  if (emit) emit(event, payload.dump());
}

}  // namespace

// The phase names are looked up by the numeric value of ExpressPhase (see enter_phase), so a new
// phase needs its name at the same position here. clock_ reads its start time through parts_, not
// through the moved-from argument, so parts_ has to be declared before clock_ in the class.
ExpressLane::ExpressLane(ExpressLaneParts parts)
    : parts_(std::move(parts)),
      reports_(p2p::unbounded_channel<ProviderReport>()),
      clock_({"activación", "gesto", "salto", "salvado", "init", "dht", "trozo", "tick", "mantenimiento", "top-up",
              "panel"},
             static_cast<std::size_t>(ExpressPhase::Activation), parts_.state.timers->now()) {}

// ---- Phases and ticks ----------------------------------------------------------------------------

void ExpressLane::enter_phase(ExpressPhase phase, p2p::Instant now) { clock_.enter(static_cast<std::size_t>(phase), now); }

// The old pass is closed before the new one starts, with the same instant, so no time falls
// between the two. A line is logged only when the clock hands back a summary.
void ExpressLane::next_pass(p2p::Instant now) {
  if (auto summary = clock_.close_pass(now)) log_lane_heartbeat("exprés", "rama", *summary);
  clock_.start_pass(now);
}

void ExpressLane::note_tick() const { lane_ticks().express_ms.store(unix_ms_now()); }

DeviceFlags ExpressLane::device() const {
  return device_flags(*parts_.state.downloads->lanes.network_cost, parts_.state.foreground->is_foreground());
}

bool ExpressLane::queued(std::string_view cid) const {
  return std::any_of(queue_.begin(), queue_.end(), [&](const auto& gesture) { return gesture.cid == cid; });
}

bool ExpressLane::is_active(std::string_view cid) const {
  return std::any_of(active_.begin(), active_.end(), [&](const auto& job) { return job.cid == cid; });
}

// One download over the limit is enough to say yes; a backlog of exactly kWriterBacklogMax does
// not count yet.
bool ExpressLane::held_by_disk() const {
  return std::any_of(active_.begin(), active_.end(),
                     [](const auto& job) { return writer_backlog(job) > kWriterBacklogMax; });
}

// ---- Events --------------------------------------------------------------------------------------

void ExpressLane::take_gesture(MediaGesture gesture) {
  // A gesture overrides a backoff: the waiting retry is dropped so that the same content is not
  // queued a second time when it comes due. The attempts already counted stay; only new bytes or
  // an ending clear them.
  book_.retries.erase(gesture.cid);
  if (parts_.state.is_media_verifying(gesture.cid)) {
    spdlog::info("[EXPRESS] {} completa y verificándose: el gesto espera al veredicto sin pedirla a la red",
                 truncate_utf8(gesture.cid, 16));
  } else {
    parts_.state.downloads->lanes.express_cids->insert(gesture.cid);
  }
  const auto& cid = gesture.cid;
  // One content id may be in the lane only once: queued, being prepared, running or waiting for
  // the provider search. A repeated gesture stops here, but has already dropped the retry and set
  // the express mark above.
  if (queued(cid) || initialising_.contains(cid) || is_active(cid) || book_.dht_waiting.contains(cid)) return;
  // A download the park held comes back (its park lifted while the user is on it, or opened
  // again): listed as this lane's until it runs.
  (void)set_aside_.adopt(*parts_.state.active_downloads, cid);
  if (gesture.holder_back) book_.asked_on_return.asked_on_return(cid);
  // The newest gesture goes first. cid refers into gesture, so nothing may use it after this move.
  queue_.push_front(std::move(gesture));
}

// A seek on a running download is served at once. On one waiting for its retry it cuts the wait
// short and queues it. Otherwise only a log line is written: the offset is not kept in this class,
// and activate_job reads it back from the seek router when the download starts.
void ExpressLane::take_seek(const SeekTarget& seek, p2p::Instant now) {
  auto job = std::find_if(active_.begin(), active_.end(), [&](const auto& held) { return held.cid == seek.cid; });
  const auto label = truncate_utf8(seek.cid, 16);
  if (job != active_.end()) {
    // The cursor moves before the burst, which expects it to be on the chunk of the offset
    // already. The time noted next makes planned() treat the download as just sought for
    // kRecentSeek, and the plan after the burst fills the places the burst left free.
    const auto old = move_cursor_to_offset(*job, seek.offset, parts_.chunk_size);
    last_seek_at_[seek.cid] = now;
    const auto outcome = burst(*job, seek.offset, false, now);
    spdlog::info("[EXPRESS] [MEDIA-SEEK] {} cursor {} → {} (byte_offset={}) ráfaga {} · {}", label, old,
                 job->first_missing, seek.offset, outcome.requests.size(), describe_burst_outcome(outcome));
    plan(now);
    return;
  }
  if (auto cut = retry_cut(book_.retries, seek.cid, "[EXPRESS]", now)) {
    queue_.push_front(MediaGesture{cut->first.peer, seek.cid});
    spdlog::info("{}", cut->second);
    return;
  }
  const auto* reason = initialising_.contains(seek.cid)         ? "en init"
                       : book_.dht_waiting.contains(seek.cid)   ? "esperando la DHT"
                       : queued(seek.cid)                       ? "en cola"
                                                                : "sin descarga en el exprés";
  spdlog::info("[EXPRESS] destino de salto de {} guardado (byte_offset={}): se aplica al activarse ({})", label,
               seek.offset, reason);
}

PlanningView ExpressLane::planning_view(p2p::Instant now) const {
  auto& parts = *parts_.state.downloads;
  return PlanningView{*parts.ledger, *parts.range_buffer, *parts.lanes.seek_router, parts_.chunk_size, now};
}

// The range is already open in the ledger when it gets here, opened by planning, a burst, a retry
// or a redispatch. This only starts the transfer and adds it to requests_.
void ExpressLane::send(const DownloadJob& job, const AskedRange& range, const Opened& opened) {
  requests_.push(parts_.transfers->request_range(job, range.offset, range.length, opened));
}

// The marks are kept by content id, not in the job. Left behind, they would make a later run of
// the same content start with a cursor chunk or segment windows owed to the old one.
void ExpressLane::forget_marks(const std::string& cid) {
  marks_.cursor_chunk_due.erase(cid);
  marks_.segment_fetches.erase(cid);
}

// The fixed true says "sought just now", which planned() works out from last_seek_at_ for ordinary
// planning. The plan holds a pointer to job, so active_ must not change until the call returns.
BurstOutcome ExpressLane::burst(DownloadJob& job, std::uint64_t offset, bool on_activation, p2p::Instant now) {
  const auto watched = watched_cid(parts_.state);
  const auto& router = *parts_.state.downloads->lanes.seek_router;
  const PlannedDownload planned{&job, express_attention(job.cid, watched, parts_.state, now), std::nullopt, true,
                                router.seek_router_recent(job.cid, now)};
  auto outcome = plan_download_burst(planned, offset, on_activation, watched, planning_view(now), marks_);
  for (const auto& request : outcome.requests) send(job, request.range, request.opened);
  return outcome;
}

void ExpressLane::take_reply(ChunkTaskResult reply, p2p::Instant now) {
  auto& parts = *parts_.state.downloads;
  const auto job = std::find_if(active_.begin(), active_.end(), [&](const auto& held) { return held.cid == reply.cid; });
  // Read before the reply is taken in, to tell afterwards whether it brought new bytes. The cid is
  // copied for the same reason: reply is moved away below.
  const auto before = job == active_.end() ? 0 : job->bytes_received;
  const auto cid = reply.cid;
  ChunkReplyParts with{*parts.ledger, *parts.range_buffer, parts_.emit, kLaneExpress, now};
  auto intake = take_express_reply(active_, std::move(reply), parts_.chunk_size, with);
  // A failed range is asked for again at once, outside ordinary planning. The retry names its
  // download by position in active_, so it must be sent before anything reorders the list.
  if (intake.failed) {
    const WindowPlanning planning{*parts.ledger, *parts.range_buffer, parts_.chunk_size, now};
    if (auto again = retry_failed_range(planning, active_, *intake.failed, marks_.segment_fetches)) {
      send(active_[again->first], again->second.range, again->second.opened);
    }
  }
  if (!intake.taken) return;
  // Only growth in bytes proves progress and restores the full budget of attempts; a reply that
  // adds nothing leaves the count as it was.
  if (job->bytes_received > before) book_.attempts.erase(cid);
  // The answered chunk's place in the window is free: the next request goes now, not at the
  // next top-up, or a fast link idles between top-ups.
  plan(now);
}

void ExpressLane::take_report(ProviderReport report) {
  std::optional<p2p::PeerId> asked;
  // The peer asked first was remembered by settle_failure. The entry must go before the content is
  // queued again, because activate drops whatever is still in dht_waiting. If there is no entry,
  // asked stays empty.
  if (auto waited = book_.dht_waiting.find(report.cid); waited != book_.dht_waiting.end()) {
    asked = waited->second;
    book_.dht_waiting.erase(waited);
  }
  if (report.providers.empty()) return park_not_found(report.cid, report.text, asked);
  spdlog::info("[EXPRESS] {} not-found por candidatos locales pero {} proveedor(es) DHT — reintento por ellos",
               truncate_utf8(report.cid, 16), report.providers.size());
  auto& parts = *parts_.state.downloads;
  // Lifted before queueing: activate discards a gesture whose content is still parked.
  parts.park->unpark(report.cid);
  // The first provider is the one the new gesture asks, and the others are recorded as further
  // holders. With providers P, Q, R the gesture goes to P, and Q and R are recorded; with P alone
  // there is nothing to record. It joins the back of the queue, behind the user's own gestures.
  if (report.providers.size() >= 2) {
    parts_.state.media_holders->record(report.cid, std::span(report.providers).subspan(1));
  }
  queue_.push_back(MediaGesture{report.providers.front(), report.cid});
  parts.lanes.lane_cids->erase(report.cid);
  set_aside_.awaiting(*parts_.state.active_downloads, report.cid, Awaits::Turn);
}

void ExpressLane::take_init(InitOutcome outcome, p2p::Instant now) {
  const auto cid = outcome.gesture.cid;
  // Frees the place among the kExpressInitsMax preparations whatever the outcome. It must come
  // before any requeueing below, since activate throws away a gesture whose cid is still marked as
  // initialising.
  initialising_.erase(cid);
  auto& lanes = parts_.state.downloads->lanes;
  // A purge asked for meanwhile wins over whatever the init brought.
  if (lanes.purge_requests->contains(cid)) {
    if (outcome.job) {
      release_download_sources(*outcome.job);
      { auto released = std::move(*outcome.job); }  // the part writer lets go of the files first
    }
    (void)purged(cid, now);
    return;
  }
  if (!outcome.job) return settle_failure(outcome.gesture, outcome.job.error().message, now);
  // Verification may have begun while the preparation ran. The gesture returns to the front, and
  // activate passes over it until the verdict is in.
  if (parts_.state.is_media_verifying(cid)) {
    lanes.express_cids->erase(cid);
    queue_.push_front(std::move(outcome.gesture));
    return;
  }
  activate_job(std::move(*outcome.job), now);
}

void ExpressLane::activate_job(DownloadJob job, p2p::Instant now) {
  const auto cid = job.cid;
  book_.asked_on_return.forget(cid);
  spdlog::info("[EXPRESS] Activated {} ({} active, {} peers, {} en sondeo)", truncate_utf8(cid, 16), active_.size() + 1,
               job.sources.size(), still_probing(job));
  auto& parts = *parts_.state.downloads;
  // This is where a seek made before the download ran takes effect. The cursor is moved before the
  // job enters active_, so no planning sees it at the old position.
  const auto sought = parts.lanes.seek_router->last_dispatched_seek(cid, now);
  if (sought) {
    (void)move_cursor_to_offset(job, *sought, parts_.chunk_size);
    last_seek_at_[cid] = now;
  }
  parts.lanes.lane_cids->insert(cid);
  // Taken up while it waited for a holder (set aside here, or running so in the background lane
  // that hands it over), it keeps looking for one until one of the sources it remembers sends.
  carry_holder_wait(job, parts_.state.active_downloads->entry(cid));
  set_aside_.resume(*parts_.state.active_downloads, cid, running_figures(kExpressLabel, job));
  availability_send_v3(*parts.availability, cid);
  // active_ is ordered from the newest activation to the oldest. apply_cap depends on it: it
  // spares position 0 and, between equals, picks the one furthest back.
  active_.insert(active_.begin(), std::move(job));
  parts_.state.media_commands->gestures.record(cid, now, kRecentActivationsKept);
  // The cap comes before the burst and the planning, so that a download about to give up its place
  // gets no new requests. apply_cap erases only from position 1 on, which leaves the new job at
  // the front for the burst.
  if (active_.size() > kExpressCap) apply_cap(now);
  if (sought && !active_.empty() && active_.front().cid == cid) (void)burst(active_.front(), *sought, true, now);
  plan(now);
}

// Demotes at most one download. A greater ExpressAttention value means less attention, so the
// greatest value found yields: with values 3, 5, 3 at positions 1 to 3, position 2 goes; with 3,
// 3, 3, position 3 goes. Watched and playing downloads are passed over, so the lane may stay above
// kExpressCap when nobody can yield.
void ExpressLane::apply_cap(p2p::Instant now) {
  const auto watched = watched_cid(parts_.state);
  std::optional<std::size_t> chosen;
  ExpressAttention worst = ExpressAttention::Watched;
  for (std::size_t position = 1; position < active_.size(); ++position) {
    const auto attention = express_attention(active_[position].cid, watched, parts_.state, now);
    if (attention == ExpressAttention::Watched || attention == ExpressAttention::Playing) continue;
    // Equal attention: the one activated longest ago (nearest the end) gives way.
    if (!chosen || attention >= worst) {
      chosen = position;
      worst = attention;
    }
  }
  if (!chosen) {
    spdlog::info("[EXPRESS] exprés lleno ({} activas, tope {}) sin nadie que pueda ceder su plaza (vídeos que suenan, la "
                 "pieza mirada, el gesto nuevo)",
                 active_.size(), kExpressCap);
    return;
  }
  demote(*chosen, "exprés lleno, cede plaza al gesto nuevo");
}

// Everything kept by content id is cleared while job still holds its cid; the last call takes the
// job away. Erasing shifts the later positions down by one, so a caller that demotes several has
// to go from the highest position down.
void ExpressLane::demote(std::size_t position, std::string_view reason) {
  auto job = std::move(active_[position]);
  active_.erase(active_.begin() + static_cast<std::ptrdiff_t>(position));
  release_download_sources(job);
  parts_.state.media_commands->gestures.forget(job.cid);
  last_seek_at_.erase(job.cid);
  forget_marks(job.cid);
  RecentGestures unused;  // the lane's recent activations are the media commands' records
  demote_express_job(std::move(job), parts_.state, unused, parts_.own_peer, reason);
}

// The outcome is chosen by matching the error text, so the wording of those errors is a contract:
// change one where it is produced and it falls through to the ordinary retry. The order matters
// too, as verification is tested first and spends no attempt.
void ExpressLane::settle_failure(const MediaGesture& gesture, const std::string& text, p2p::Instant now) {
  const auto& cid = gesture.cid;
  auto& lanes = parts_.state.downloads->lanes;
  if (text == "completa y verificándose" || parts_.state.is_media_verifying(cid)) {
    lanes.express_cids->erase(cid);
    queue_.push_front(gesture);
    return;
  }
  // Whatever the outcome, a preparation that comes again by itself (a provider found, a retry, a
  // park lifting) is listed meanwhile, so that a stop finds it.
  if (text.starts_with("ALL_PEERS_NOT_FOUND")) {
    if (book_.dht_waiting.contains(cid)) return;
    // A holder who has just come back may not have the content at hand yet. While asks remain for
    // his return, a "not found" from him leads to another ask a little later, not to a search or a
    // park.
    if (book_.asked_on_return.ask_again(cid, gesture.peer, book_.attempts, book_.retries, now)) {
      if (parts_.state.downloads->returns->line(gesture.peer, now)) {
        spdlog::info("[EXPRESS] {}: {} acaba de volver y aún no la tiene a mano — se le pide otra vez en {} s",
                     truncate_utf8(cid, 16), core::peer_short(gesture.peer), kAskReturnedAgainAfter.count());
      }
      lanes.lane_cids->erase(cid);
      // He is there: it waits for its turn, not for someone to hold it.
      set_aside_.set_aside(*parts_.state.active_downloads, cid, known(cid));
      return;
    }
    // The first "not found" starts a provider search, the second parks. Traced: the first inserts
    // the cid and waits; take_report brings a provider and queues it; if that preparation also
    // ends in "not found", insert reports a duplicate and the content is parked. park_not_found
    // then erases the mark, so a later gesture gets a fresh search.
    if (!book_.not_found_once.insert(cid).second) return park_not_found(cid, text, gesture.peer);
    book_.dht_waiting.insert_or_assign(cid, gesture.peer);
    // The search answers through the reports_ channel, and take_report ends the wait entered just
    // above.
    parts_.transfers->watch_sources(cid, text, reports_.first);
    auto figures = known(cid);
    figures.awaits = Awaits::Search;
    set_aside_.set_aside(*parts_.state.active_downloads, cid, std::move(figures));
    return;
  }
  // Any other outcome ends its asks again: a later "not found" counts at once.
  book_.asked_on_return.forget(cid);
  // The search is case-sensitive, so "unsupported" does not cover "UnsupportedProtocol" and both
  // are needed. Retrying in chunks would meet the same refusal, so the whole object is asked for
  // and the lane lets go without a retry.
  if (contains(text, "UnsupportedProtocol") || contains(text, "unsupported") || contains(text, "too small")) {
    spdlog::info("[EXPRESS] {} no apta para troceado, V1 se encarga: {}", truncate_utf8(cid, 16), text);
    parts_.transfers->fetch_whole(cid);
    leave(cid);
    return;
  }
  // express_failure has to run first: it settles whether there is a retry or a park, and
  // after_failure reads both to decide how the download is listed meanwhile.
  express_failure(cid, gesture.peer, InitFailed{text, {}}, now);
  lanes.lane_cids->erase(cid);
  set_aside_.after_failure(*parts_.state.active_downloads, *parts_.state.downloads->park, book_.retries.contains(cid),
                           cid, [&] { return known(cid); }, awaits_after_failure(text));
}

RunningDownload ExpressLane::known(const std::string& cid) const {
  return known_figures(*parts_.state.active_downloads, kExpressLabel, cid, parts_.account,
                       parts_.state.store_cell->get());
}


// Turns a failure into a park, a deferral or a timed retry, and tells the interface about the
// first and the last. Whatever is not InitFailed is read as Stuck through its pointer, so another
// kind of failure needs its own branch before it may be passed here.
void ExpressLane::express_failure(const std::string& cid, const p2p::PeerId& peer, const BackgroundFailure& failure,
                                  p2p::Instant now) {
  const auto flags = device();
  const bool searching = parts_.state.downloads->source_hub->is_searching(cid);
  const auto verdict =
      decide_retry(LaneKind::Express, cid, peer, false, searching, flags, book_.attempts, book_.retries, now);
  const auto label = truncate_utf8(cid, 16);
  const auto* init = std::get_if<InitFailed>(&failure);
  const auto* stuck = std::get_if<Stuck>(&failure);
  const auto case_text = init ? fmt::format("Init failed for {} ({})", label, init->text)
                              : fmt::format("{} stuck (no progress in {}s, {}/{}){}", label, stuck->seconds,
                                            stuck->bytes_received, stuck->total_size, stuck->note);
  if (verdict.kind == RetryVerdict::Kind::Exhausted) {
    const auto holders = parts_.state.downloads->source_hub->park_holders(cid, peer);
    parts_.state.downloads->park->park_transient(cid, holders);
    spdlog::warn("[EXPRESS] {}: aparcado 20 min tras {} intentos sin progreso ni interés (presupuesto del móvil) · "
                 "{}",
                 case_text, verdict.attempt, park_holders_text(holders));
    // Forgotten so that the next "not found" after this park gets a provider search again and is
    // not taken for the second in a row.
    book_.not_found_once.erase(cid);
    emit_json(parts_.emit, "media-searching",
              {{"cid", cid}, {"attempt", verdict.attempt}, {"next_retry_secs", kParkedRetrySecs},
               {"phase", "parked_transient"}});
    leave(cid);
    return;
  }
  // The device's state holds the retry back, so it costs no attempt. No event is sent and the
  // whole object is not requested.
  if (verdict.kind == RetryVerdict::Kind::Deferred) {
    spdlog::info("[EXPRESS] {}: reintento aplazado ({}), no cuenta (attempt {})", case_text, flags.held_cause(),
                 verdict.attempt);
    return;
  }
  nlohmann::json payload{{"cid", cid}, {"attempt", verdict.attempt}, {"next_retry_secs", verdict.delay_secs}};
  if (init) {
    spdlog::warn("[EXPRESS] Init failed for {} ({}): retry in {}s (attempt {})", label, init->text, verdict.delay_secs,
                 verdict.attempt);
    payload["phase"] = "init_failed";
    payload["reason"] = init->text;
    emit_json(parts_.emit, "media-searching", payload);
    // Every peer is asked for the whole object meanwhile; the lane does not wait for it.
    parts_.transfers->fetch_whole(cid);
    return;
  }
  spdlog::warn("[EXPRESS] {} stuck (no progress in {}s, {}/{}): retry in {}s (attempt {}){}", label, stuck->seconds,
               stuck->bytes_received, stuck->total_size, verdict.delay_secs, verdict.attempt, stuck->note);
  payload["phase"] = "stuck";
  payload["bytes_received"] = stuck->bytes_received;
  payload["total_size"] = stuck->total_size;
  emit_json(parts_.emit, "media-searching", payload);
}

// Reached when the search ends without providers or on a second "not found". The event carries
// attempt 0 because this park does not come from the retry budget. The figures are read and listed
// before leave takes the content out of the shared sets.
void ExpressLane::park_not_found(const std::string& cid, const std::string& reason,
                                 const std::optional<p2p::PeerId>& asked) {
  book_.not_found_once.erase(cid);
  book_.asked_on_return.forget(cid);
  auto& downloads = *parts_.state.downloads;
  const auto holders = downloads.source_hub->park_holders(cid, asked);
  downloads.park->park_not_found(cid, holders);
  set_aside_.park(*parts_.state.active_downloads, cid, known(cid), Awaits::Source);
  // Parked again after the asks of a holder's return: the line is his return's.
  if (!asked || downloads.returns->line_while_back(*asked, parts_.state.timers->now())) {
    spdlog::info("[EXPRESS] {} aparcado ({}): nadie la tiene · {}", truncate_utf8(cid, 16), reason,
                 park_holders_text(holders));
  }
  emit_json(parts_.emit, "media-searching",
            {{"cid", cid}, {"attempt", 0}, {"next_retry_secs", kParkedRetrySecs}, {"phase", "not_found"},
             {"reason", reason}});
  leave(cid);
}

// Gives up the lane's claim on the content but leaves book_ alone, so a retry still noted there
// can bring it back; activate sets the express mark again when a preparation starts.
void ExpressLane::leave(const std::string& cid) {
  auto& lanes = parts_.state.downloads->lanes;
  lanes.lane_cids->erase(cid);
  lanes.express_cids->erase(cid);
  parts_.state.media_commands->gestures.forget(cid);
}

// True means a purge had been asked for and the caller must drop the content. The part writer has
// to have let go of the files by then, which is why take_init destroys its job before calling
// this.
bool ExpressLane::purged(const std::string& cid, p2p::Instant now) {
  auto& parts = *parts_.state.downloads;
  if (!parts.lanes.purge_requests->contains(cid)) return false;
  (void)parts.lanes.purge_requests->purge_if_requested(cid, parts_.account, *part_writer_registry(), now);
  // The cancel asked with the purge is done: left in the set, it would stop a later download.
  parts.lanes.cancel_requests->erase(cid);
  parts.range_buffer->range_buffer_drop_cid(cid, BufferDropReason::Purged);
  parts.lanes.express_cids->erase(cid);
  parts.lanes.lane_cids->erase(cid);
  return true;
}

void ExpressLane::take_holder_back(const p2p::PeerId& peer, p2p::Instant now) {
  // What runs here waits for him no more: his failures were of his absence. Its row says so now,
  // not once the lane's pass ends, which a transfer under way may hold for seconds.
  for (auto& job : active_) {
    source_back(job, peer);
    parts_.state.active_downloads->set(job.cid, running_figures(kExpressLabel, job));
  }
  auto awaiting = take_retries_for_holder(book_.retries, book_.attempts, device(), peer, parts_.state.media_holders.get(), now);
  if (awaiting.empty()) return;
  if (parts_.state.downloads->returns->line(peer, now)) {
    spdlog::info("[EXPRESS] {} vuelve: {} descarga(s) que lo esperaban se piden ya", core::peer_short(peer),
                 awaiting.size());
  }
  // What the user has open waits for nobody's backoff: it goes first, as a retry come due does,
  // and waits for its turn with him there, not for a holder.
  for (const auto& [cid, entry] : awaiting) {
    emit_json(parts_.emit, "media-searching", {{"cid", cid}, {"attempt", entry.attempt}, {"phase", "retry"}});
    set_aside_.awaiting(*parts_.state.active_downloads, cid, Awaits::Turn);
    book_.asked_on_return.asked_on_return(cid);
    queue_.push_front(MediaGesture{entry.peer, cid});
  }
}

// ---- Maintenance -----------------------------------------------------------------------------------

void ExpressLane::maintain(p2p::Instant now) {
  auto& parts = *parts_.state.downloads;
  const auto watched = watched_cid(parts_.state);
  // Goes backwards because demote erases from active_. The test comes before the decrement: with 3
  // downloads it visits 2, 1, 0, and with none the body does not run.
  for (auto position = active_.size(); position-- > 0;) {
    if (express_attention(active_[position].cid, watched, parts_.state, now) != ExpressAttention::None) continue;
    const bool metered_abandon =
        parts.lanes.network_cost->metered() && parts.abandoned->is_recently_abandoned(active_[position].cid);
    demote(position, metered_abandon ? "vídeo abandonado con red medida" : "sin atención, gesto fresco ni vídeo sonando");
  }
  if (apply_rescue_result(rescue_, active_, *parts.confirmed_sources, now) > 0) plan(now);
  // Positions are only collected in the loop and erased after it; erasing inside would shift the
  // downloads still to be visited.
  std::vector<std::size_t> ended;
  std::vector<std::size_t> finished;
  std::size_t probed = 0;
  bool stored_more = false;
  for (std::size_t position = 0; position < active_.size(); ++position) {
    auto& job = active_[position];
    // Bytes that came after their request had expired still go through the ordinary reply path.
    // The chunk index is the offset divided by the chunk size: with chunks of 1000 bytes, offset
    // 2000 is chunk 2. They are taken before the finish and stall checks, so those judge the job
    // with these bytes in.
    for (auto& late : parts.ledger->ledger_take_late_chunks(job.cid, now)) {
      take_reply(ChunkTaskResult{job.cid, late.offset / parts_.chunk_size, late.source,
                                 ChunkOutcome{chunk_outcome::Data{std::move(late.data)}},
                                 AskedRange{late.offset, late.length}},
                 now);
    }
    if (emit_media_progress(job, parts_.chunk_size, parts_.emit, now) > 0) stored_more = true;
    // erase both tests and uses up the mark, so it cannot stop a later download of the same
    // content. It is tested before all_done: a cancelled download is not completed even if its
    // last chunk is in.
    if (parts.lanes.cancel_requests->erase(job.cid)) {
      spdlog::info("[EXPRESS] Cancelled download for {}", truncate_utf8(job.cid, 16));
      parts.range_buffer->range_buffer_drop_cid(job.cid, BufferDropReason::Cancelled);
      book_.attempts.erase(job.cid);
      ended.push_back(position);
      continue;
    }
    // The user stopped it, or a clean-up removed it, since opening it. Its cancel mark does not
    // say so for sure: the background lane, running the same download until it hands it over,
    // may have met the mark first, and this copy would fetch the whole object on its own. Only
    // the user opening it again brings it back, and that lifts this mark first.
    if (parts.lanes.kept_from_background->contains(job.cid)) {
      spdlog::info("[EXPRESS] {} detenida por el usuario o quitada por una limpieza: el exprés deja su descarga",
                   truncate_utf8(job.cid, 16));
      parts.range_buffer->range_buffer_drop_cid(job.cid, BufferDropReason::Purged);
      book_.attempts.erase(job.cid);
      book_.retries.erase(job.cid);
      ended.push_back(position);
      continue;
    }
    if (all_done(job)) {
      finished.push_back(position);
      continue;
    }
    (void)add_dht_providers_to_download(job, parts_.state, parts_.own_peer, "exprés");
    const auto sources_before = job.sources.size();
    take_probe_results(job);
    probed += job.sources.size() - sources_before;
    (void)maybe_research(job, parts_.state, false);
    (void)start_rescue(rescue_, job, RescueHandles{parts_.state, {}, parts_.own_peer}, now);
    // A download that planning held back is not stuck, so its stall time starts again. The set is
    // emptied after this loop and filled again by plan.
    if (held_this_pass_.contains(job.cid)) job.last_progress_at = now;
    // Moves the time forward only, so an older reply cannot shorten the wait already granted.
    if (auto replied = parts.ledger->ledger_last_reply_at(job.cid); replied && *replied > job.last_progress_at) {
      job.last_progress_at = *replied;
    }
    // Time spent waiting for sources is no stall: the sources a rescue brings get their 30 s.
    if (rescue_pending(rescue_, job)) {
      job.last_progress_at = now;
      continue;
    }
    if (now - job.last_progress_at > kExpressStall) {
      // With no sources left, the lane's own peer stands in, since the failure has to name one.
      // The 30 below is only the figure shown in messages; changing kExpressStall does not change
      // it.
      const auto peer = job.sources.empty() ? parts_.own_peer : job.sources.front();
      const auto note = format_stalled_requests_note(*parts.ledger, job.cid, now);
      express_failure(job.cid, peer, Stuck{note, 30, job.bytes_received, job.total_size}, now);
      // It comes back by itself once its backoff is over or its park lifts: listed meanwhile, so that
      // a stop finds it.
      set_aside_.after_failure(*parts_.state.active_downloads, *parts.park, book_.retries.contains(job.cid), job.cid,
                               [&] {
                                 return RunningDownload{std::string(kExpressLabel), job.mime_type, job.bytes_received,
                                                        job.total_size};
                               },
                               holder_awaits(job) ? Awaits::Holder : Awaits::Turn);
      ended.push_back(position);
    }
  }
  held_this_pass_.clear();
  // Ended and finished positions are disjoint; both go from the highest position down.
  std::vector<std::pair<std::size_t, bool>> leaving;
  // With ended {1} and finished {0, 3} the order becomes 3, 1, 0. Erasing 1 first would move the
  // job at 3 to position 2, and the wrong download would be taken next.
  for (auto position : ended) leaving.emplace_back(position, false);
  for (auto position : finished) leaving.emplace_back(position, true);
  std::sort(leaving.begin(), leaving.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  for (const auto& [position, done] : leaving) {
    auto job = std::move(active_[position]);
    active_.erase(active_.begin() + static_cast<std::ptrdiff_t>(position));
    last_seek_at_.erase(job.cid);
    forget_marks(job.cid);
    release_download_sources(job);
    if (done) {
      parts.range_buffer->range_buffer_drop_cid(job.cid, BufferDropReason::Finished);
      book_.attempts.erase(job.cid);
      const auto cid = job.cid;
      // complete takes ownership of the job, which is why the cid was copied first. The express
      // mark is removed only after the handover.
      parts_.transfers->complete(std::move(job));
      parts.lanes.express_cids->erase(cid);
    } else {
      parts.lanes.lane_cids->erase(job.cid);
      // While a retry waits, the content still belongs to this lane and keeps its express mark;
      // without one the claim ends here.
      if (!book_.retries.contains(job.cid)) parts.lanes.express_cids->erase(job.cid);
      const auto cid = job.cid;
      { auto released = std::move(job); }  // the part writer lets go of the files first
      (void)parts.lanes.purge_requests->purge_if_requested(cid, parts_.account, *part_writer_registry(), now);
    }
  }
  // From here on downloads are named by their position in active_, so this and the redispatch must
  // come after the erasures above.
  mark_complete_segment_windows(marks_.segment_fetches, active_, *parts.range_buffer, parts_.chunk_size, now);
  for (const auto& again :
       redispatch_expired_express(active_, *parts.ledger, *parts.range_buffer, marks_.segment_fetches, now).opened) {
    send(active_[again.download], AskedRange{again.offset, again.length}, again.opened);
  }
  // The download in view is the one "playing" here; a fresh gesture never earns a rescue mark,
  // so no gestures are passed.
  const RecentGestures no_gestures;
  reassign_mute_source_chunks(parts_.state, active_, watched_cid(parts_.state), no_gestures, marks_.segment_fetches,
                              *parts_.transfers, requests_, now);
  // Sources the probes added get their requests now, not at the next top-up; so do chunks that
  // reached the disk: a download its writer held back while the last replies came in has no
  // reply left to wake its planning, and would idle until the top-up.
  if (probed > 0 || stored_more) plan(now);
}

void ExpressLane::top_up(p2p::Instant now) {
  // The first call always plans, as there is no earlier top-up to measure from. Plans made for
  // other reasons do not move this timer.
  if (last_top_up_ && now - *last_top_up_ < kExpressTopUpEvery) return;
  last_top_up_ = now;
  plan(now);
}

// Gives exactly one entry per active download, in the order of active_. plan uses the resulting
// positions as indexes into active_, so leaving one out here would send requests for the wrong
// download. The entries point into active_ and are good only until it changes.
std::vector<PlannedDownload> ExpressLane::planned(p2p::Instant now) const {
  const auto watched = watched_cid(parts_.state);
  const auto& router = *parts_.state.downloads->lanes.seek_router;
  std::vector<PlannedDownload> downloads;
  for (const auto& job : active_) {
    const auto sought = last_seek_at_.find(job.cid);
    downloads.push_back(PlannedDownload{&job, express_attention(job.cid, watched, parts_.state, now), std::nullopt,
                                        sought != last_seek_at_.end() && now - sought->second < kRecentSeek,
                                        router.seek_router_recent(job.cid, now)});
  }
  return downloads;
}

void ExpressLane::plan(p2p::Instant now) {
  auto result = plan_express_requests(planned(now), watched_cid(parts_.state), planning_view(now), marks_);
  for (const auto& request : result.opened) send(active_[request.download], request.range, request.opened);
  held_this_pass_.insert(result.held.begin(), result.held.end());
}

// A stop by the user or a clean-up outweighs whatever is still noted in the lane, so such a
// download is no longer listed as coming back.
bool ExpressLane::holds_for_later(const std::string& cid) const {
  if (parts_.state.downloads->lanes.kept_from_background->contains(cid)) return false;
  return book_.retries.contains(cid) || queued(cid) || initialising_.contains(cid) || book_.dht_waiting.contains(cid);
}

void ExpressLane::publish() {
  auto& board = *parts_.state.active_downloads;
  set_aside_.settle(board, [this](const std::string& cid) { return holds_for_later(cid); });
  settle_parked(board, *parts_.state.downloads);
  // Removes rows that this lane shows as running although the job has gone. Rows marked as waiting
  // stay, since they stand for downloads set aside, and rows of other lanes are not touched.
  for (const auto& [cid, download] : board.running()) {
    if (download.lane == kExpressLabel && !download.waiting && !is_active(cid)) board.remove(cid);
  }
  for (const auto& job : active_) board.set(job.cid, running_figures(kExpressLabel, job));
  board.express_queued.store(queue_.size());
  note_tick();
}

// ---- Activation ------------------------------------------------------------------------------------

p2p::Duration ExpressLane::activate(p2p::Instant now) {
  for (auto& [cid, entry] : take_due_retries(book_.retries, device(), now, "[EXPRESS]")) {
    // What is asked again because its holder is back goes within his return's lines.
    if (!book_.asked_on_return.contains(cid) || parts_.state.downloads->returns->line(entry.peer, now)) {
      spdlog::info("[EXPRESS] Retrying {} (attempt {} after backoff)", truncate_utf8(cid, 16), entry.attempt);
    }
    emit_json(parts_.emit, "media-searching", {{"cid", cid}, {"attempt", entry.attempt}, {"phase", "retry"}});
    set_aside_.retry_due(*parts_.state.active_downloads, cid);
    queue_.push_front(MediaGesture{entry.peer, cid});
  }
  auto& parts = *parts_.state.downloads;
  std::vector<MediaGesture> deferred;
  while (initialising_.size() < kExpressInitsMax && !queue_.empty()) {
    auto gesture = std::move(queue_.front());
    queue_.pop_front();
    const auto& cid = gesture.cid;
    if (is_active(cid) || initialising_.contains(cid) || book_.dht_waiting.contains(cid)) continue;
    if (parts_.state.is_media_verifying(cid)) {
      // Kept apart until the loop ends; pushed straight back to the front, it would be popped
      // again and again and the loop would never finish.
      deferred.push_back(std::move(gesture));
      continue;
    }
    if (parts_.transfers->final_file_present(cid)) {
      leave(cid);
      emit_json(parts_.emit, "media-ready", cid);
      continue;
    }
    if (parts.park->park_state(cid)) {
      leave(cid);
      // Still parked: the park holds it again, listed as before.
      if (set_aside_.contains(cid)) {
        set_aside_.park(*parts_.state.active_downloads, cid, known(cid), parked_awaits(*parts.park, cid));
      }
      continue;
    }
    // Tested before the stop mark below, whose branch only leaves: a purge asked for has to be
    // carried out here, as no job will run to do it later.
    if (purged(cid, now)) continue;
    // Stopped or removed since it was asked for: a retry or a lifted park does not bring it back.
    if (parts.lanes.kept_from_background->contains(cid)) {
      leave(cid);
      continue;
    }
    // Marked before the preparation starts, so the loop condition counts it and a second gesture
    // for the same content is dropped. The callback holds its own copy of the gesture, because the
    // local one is gone by the time the result arrives.
    initialising_.insert(cid);
    parts.lanes.express_cids->insert(cid);
    inits_.push(p2p::map_future(parts_.transfers->prepare(gesture), [gesture](Result<DownloadJob> job) {
      return InitOutcome{gesture, std::move(job)};
    }));
  }
  // Pushed in reverse to keep their order: deferred A, B goes back as B, then A, leaving A, B at
  // the head of the queue.
  for (auto it = deferred.rbegin(); it != deferred.rend(); ++it) queue_.push_front(std::move(*it));
  const auto due = earliest_retry_after(book_.retries, true, now);
  if (!due) return kExpressWaitMax;
  // A retry due in 250 ms gives a wait of 260 ms, capped at kExpressWaitMax. One already due but
  // still in the book gives 10 ms instead of zero, so the caller is not told to come back with no
  // pause at all.
  const auto until = (*due > now ? *due - now : p2p::Duration::zero()) + std::chrono::milliseconds(10);
  return std::min<p2p::Duration>(until, kExpressWaitMax);
}

}  // namespace corvetail::app::downloads
