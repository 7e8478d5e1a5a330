#include "app/downloads/background/background_lane.hpp"

#include <spdlog/spdlog.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <set>

#include "app/downloads/background/abandoned_release.hpp"
#include "app/downloads/completion/small_media_retry.hpp"
#include "app/downloads/download_parts.hpp"
#include "app/downloads/express/chunk_ranges.hpp"
#include "app/downloads/jobs/probe_results.hpp"
#include "app/downloads/lane_watchdog.hpp"
#include "app/downloads/part_writer/part_writer.hpp"
#include "app/downloads/sources/active_download_sources.hpp"
#include "app/downloads/transfer/chunk_reply.hpp"
#include "app/downloads/transfer/download_progress.hpp"
#include "app/downloads/transfer/range_path.hpp"
#include "app/downloads/transfer/source_failures.hpp"
#include "app/program/log_text.hpp"
#include "app/state/media/media_command_state.hpp"
#include "core/history/history_settings.hpp"
#include "p2p/core/log_budget.hpp"

namespace corvetail::app::downloads {
namespace {

using swarm_task::truncate_utf8;

constexpr std::size_t kReviewSplitLogged = 21;

// Received messages fill the queue: its full line is held to a budget.
p2p::LogBudget full_queue_log{"[MEDIA-SWARM]", "cola de fondo llena en el carril"};

bool contains(std::string_view text, std::string_view word) { return text.find(word) != std::string_view::npos; }

bool not_chunkable(std::string_view text) {
  return contains(text, "UnsupportedProtocol") || contains(text, "unsupported") || contains(text, "too small");
}

template <class List>
bool listed(const List& list, std::string_view cid) {
  return std::any_of(list.begin(), list.end(), [cid](const auto& item) { return std::string_view(item) == cid; });
}

std::size_t still_probing(const DownloadJob& job) {
  std::size_t count = 0;
  for (const auto& [peer, at] : job.probe.candidates) {
    if (std::find(job.sources.begin(), job.sources.end(), peer) == job.sources.end()) ++count;
  }
  return count;
}

/// A late reply carrying part of a chunk goes to the range path, as a live piece would.
bool take_late_piece(DownloadJob& job, LateChunk late, std::uint64_t chunk_size, const ChunkReplyParts& reply) {
  (void)reply.ledger.ledger_take_request(job.cid, late.offset, late.length);
  return handle_range_piece(job, late.offset, late.length, late.source,
                            ChunkOutcome{chunk_outcome::Data{std::move(late.data)}}, chunk_size, reply);
}

std::vector<std::size_t> sorted_unique(std::vector<std::size_t> positions) {
  std::sort(positions.begin(), positions.end());
  positions.erase(std::unique(positions.begin(), positions.end()), positions.end());
  return positions;
}

}  // namespace

BackgroundLane::BackgroundLane(BackgroundLaneParts parts)
    : parts_(std::move(parts)),
      reports_(p2p::unbounded_channel<ProviderReport>()),
      clock_({"boot", "drain", "fill", "init", "transfer", "completion", "sleep"},
             static_cast<std::size_t>(BackgroundPhase::Drain), parts_.state.timers->now()) {}

// ---- Phases and ticks ----------------------------------------------------------------------------

void BackgroundLane::start_pass(p2p::Instant now) {
  if (auto summary = clock_.close_pass(now)) log_lane_heartbeat(kBackgroundLabel, "fase", *summary);
  clock_.start_pass(now);
  lane_ticks().background_stage.store(static_cast<std::uint8_t>(BackgroundPhase::Drain));
}

void BackgroundLane::enter_phase(BackgroundPhase phase, p2p::Instant now) {
  clock_.enter(static_cast<std::size_t>(phase), now);
  lane_ticks().background_stage.store(static_cast<std::uint8_t>(phase));
}

void BackgroundLane::end_pass(p2p::Instant now) {
  enter_phase(BackgroundPhase::Sleep, now);
  if (auto summary = clock_.close_pass(now)) log_lane_heartbeat(kBackgroundLabel, "fase", *summary);
}

void BackgroundLane::start_whole_fetches(p2p::Instant now) {
  if (wholes_.empty()) return;
  const auto& lanes = parts_.state.downloads->lanes;
  // Here, stopped, removed by a clean-up or run by the express lane: nothing left to fetch here.
  const auto over = [&](const std::string& cid) {
    return parts_.transfers->final_file_present(cid) || lanes.kept_from_background->contains(cid) ||
           lanes.express_cids->contains(cid);
  };
  auto turn = wholes_.due(over, now);
  for (auto& lost : turn.lost) {
    spdlog::info("[MEDIA-SWARM] {}: pedida entera hace {} s sin llegar — se prepara otra vez",
                 truncate_utf8(lost.cid, 16), kWholeFetchGivenUpAfter.count());
    book_.tried.erase(lost.cid);
    queue_.push_back(std::move(lost));
  }
  for (const auto& cid : turn.starting) parts_.transfers->fetch_whole(cid);
}

void BackgroundLane::rescue(DownloadJob& job, p2p::Instant now) {
  (void)start_rescue(rescue_, job, RescueHandles{parts_.state, {}, parts_.own_peer}, now);
}

void BackgroundLane::note_tick() const { lane_ticks().background_ms.store(unix_ms_now()); }

DeviceFlags BackgroundLane::device() const {
  return device_flags(*parts_.state.downloads->lanes.network_cost, parts_.state.foreground->is_foreground());
}

bool BackgroundLane::all_done(const DownloadJob& job) const {
  return std::all_of(job.chunk_bitmap.begin(), job.chunk_bitmap.end(), [](std::uint8_t done) { return done != 0; });
}

// ---- Drain ---------------------------------------------------------------------------------------

void BackgroundLane::drain(p2p::Context& cx, p2p::Instant now) {
  (void)intake_all(now);
  take_reports();
  (void)apply_rescue_result(rescue_, active_, *parts_.state.downloads->confirmed_sources, now);
  (void)take_holders_back(now);
  requeue_due_retries(now);
  auto& lanes = parts_.state.downloads->lanes;
  if (lanes.gesture_flag->exchange(false)) {
    book_.tried.clear();
    lanes.cancel_requests->clear();
  }
  take_seeks(now);
  collect_finished(cx, now);
  hand_over_to_express();
  auto& board = *parts_.state.active_downloads;
  for (auto& [cid, figures] : release_abandoned_videos(active_, parts_.state, held_, book_.tried, parts_.own_peer)) {
    figures.awaits = Awaits::Unmetered;
    set_aside_.set_aside(board, cid, std::move(figures));
  }
  for (auto& released : release_held_requests(held_, parts_.state)) {
    set_aside_.awaiting(board, released.cid, Awaits::Turn);
    queue_.push_back(std::move(released));
  }
  refresh_jobs(now);
  note_priority(now);
  start_whole_fetches(now);
}

bool BackgroundLane::intake(MediaGesture gesture, p2p::Instant now) {
  if (queue_.size() >= kBackgroundGesturesMax) {
    if (full_queue_log.allow()) {
      spdlog::warn("[MEDIA-SWARM] cola de fondo llena ({} peticiones): se descarta {}", kBackgroundGesturesMax,
                   truncate_utf8(gesture.cid, 16));
    }
    return false;
  }
  // A request for a download waiting out its retry takes the retry's place, so it is admitted
  // afresh: its earlier run left it among the tried ones, and admission would drop the request
  // with nothing left to take the download up again.
  if (book_.retries.erase(gesture.cid) > 0) book_.tried.erase(gesture.cid);
  // A download the park held comes back to this lane (its park lifted, or asked for again): listed
  // as this lane's while it waits here.
  (void)set_aside_.adopt(*parts_.state.active_downloads, gesture.cid);
  if (gesture.holder_back) book_.asked_on_return.asked_on_return(gesture.cid);
  // What the user opened in the last 300 s goes first.
  const auto recent = parts_.state.media_commands->gestures.entries();
  const bool fresh = std::any_of(recent.begin(), recent.end(), [&](const auto& entry) {
    return entry.first == gesture.cid && now - entry.second < kActivationAge;
  });
  if (fresh) {
    queue_.push_front(std::move(gesture));
  } else {
    queue_.push_back(std::move(gesture));
  }
  return true;
}

void BackgroundLane::take_in_demoted(Demotion demoted, p2p::Instant now) {
  const auto cid = demoted.gesture.cid;
  auto& board = *parts_.state.active_downloads;
  if (!intake(std::move(demoted.gesture), now)) {
    board.remove_waiting(cid);
  } else if (!parts_.state.downloads->lanes.express_cids->contains(cid)) {
    set_aside_.set_aside(board, cid, demoted.figures ? std::move(*demoted.figures) : known(cid));
  }
}

bool BackgroundLane::intake_all(p2p::Instant now) {
  const auto front = queue_.empty() ? std::string() : queue_.front().cid;
  while (auto gesture = parts_.gestures.try_recv()) (void)intake(std::move(*gesture), now);
  while (auto demoted = parts_.demotions.try_recv()) take_in_demoted(std::move(*demoted), now);
  return !queue_.empty() && queue_.front().cid != front;
}

void BackgroundLane::take_reports() {
  while (auto report = reports_.second.try_recv()) take_report(std::move(*report));
}

void BackgroundLane::take_report(ProviderReport report) {
  const auto cid = report.cid;
  apply_not_found_outcome(std::move(report), book_, queue_, parts_.state, parts_.emit);
  auto& board = *parts_.state.active_downloads;
  if (!parts_.state.downloads->park->is_parked_not_found(cid)) {
    set_aside_.awaiting(board, cid, Awaits::Turn);
  } else if (set_aside_.contains(cid)) {
    set_aside_.park(board, cid, known(cid), Awaits::Source);
  }
}

void BackgroundLane::requeue_due_retries(p2p::Instant now) {
  for (auto& [cid, entry] : take_due_retries(book_.retries, device(), now, "[MEDIA-SWARM]")) {
    requeue_retry(cid, entry, false);
  }
}

void BackgroundLane::requeue_retry(const std::string& cid, const RetryEntry& entry, bool holder_back) {
  book_.tried.erase(cid);
  // What is asked because its holder is back goes within his return's lines.
  if (!book_.asked_on_return.contains(cid) ||
      parts_.state.downloads->returns->line(entry.peer, parts_.state.timers->now())) {
    spdlog::info("[MEDIA-SWARM] Retrying {} (attempt {} after backoff)", truncate_utf8(cid, 16), entry.attempt);
  }
  if (parts_.emit) {
    parts_.emit("media-searching", nlohmann::json{{"cid", cid}, {"attempt", entry.attempt}, {"phase", "retry"}}.dump());
  }
  // Queued because its holder is back, it waits for its turn with him there, not for a holder.
  if (holder_back) {
    set_aside_.awaiting(*parts_.state.active_downloads, cid, Awaits::Turn);
  } else {
    set_aside_.retry_due(*parts_.state.active_downloads, cid);
  }
  // The preparations take their turns two at a time, and a video's HLS pieces may be many: a
  // download listed as its own goes back ahead of the pieces waiting, so that its holder back
  // finds it soon (a whole video's pieces are cut from it anyway).
  const auto& pieces = *parts_.state.downloads->lanes.hls_segment_owners;
  auto place = queue_.end();
  if (!pieces.owner_of(cid)) {
    place = std::find_if(queue_.begin(), queue_.end(), [&](const auto& queued) { return pieces.owner_of(queued.cid).has_value(); });
  }
  queue_.insert(place, MediaGesture{entry.peer, cid});
}

bool BackgroundLane::take_holders_back(p2p::Instant now) {
  bool queued = false;
  if (!parts_.holders_back) return queued;
  while (auto peer = parts_.holders_back->try_recv()) queued = holder_back(*peer, now) || queued;
  return queued;
}

bool BackgroundLane::holder_back(const p2p::PeerId& peer, p2p::Instant now) {
  // What runs here waits for him no more, and its row says so now, not once the lane's pass ends
  // (a preparation or a transfer under way holds it for seconds). What was asked whole while he
  // was away is asked of him now rather than once its 20 s are up.
  for (auto& job : active_) {
    source_back(job, peer);
    parts_.state.active_downloads->set(job.cid, running_figures(kBackgroundLabel, job));
  }
  for (const auto& cid : wholes_.restart(now)) parts_.transfers->fetch_whole(cid);
  // What waits in the queue to be asked of him first (a download the express lane gave back
  // while he was away) waits for its turn now, not for a holder.
  for (const auto& queued : queue_) {
    if (queued.peer == peer) set_aside_.awaiting(*parts_.state.active_downloads, queued.cid, Awaits::Turn);
  }
  auto awaiting = take_retries_for_holder(book_.retries, book_.attempts, device(), peer, parts_.state.media_holders.get(), now);
  if (awaiting.empty()) return false;
  if (parts_.state.downloads->returns->line(peer, now)) {
    spdlog::info("[MEDIA-SWARM] {} vuelve: {} descarga(s) que lo esperaban se piden ya", core::peer_short(peer),
                 awaiting.size());
  }
  for (const auto& [cid, entry] : awaiting) {
    book_.asked_on_return.asked_on_return(cid);
    requeue_retry(cid, entry, true);
  }
  return true;
}

void BackgroundLane::collect_finished(p2p::Context& cx, p2p::Instant now) {
  for (;;) {
    auto finished = chunk_tasks_.poll_next(cx);
    if (finished.is_pending()) return;
    auto result = finished.take();
    if (!result) return;
    apply_chunk_result(std::move(*result), now);
  }
}

void BackgroundLane::hand_over_to_express() {
  const auto& express = *parts_.state.downloads->lanes.express_cids;
  for (auto position = active_.size(); position-- > 0;) {
    if (!express.contains(active_[position].cid)) continue;
    auto job = std::move(active_[position]);
    active_.erase(active_.begin() + static_cast<std::ptrdiff_t>(position));
    spdlog::info("[MEDIA-SWARM] {} cedida al carril exprés ({}/{} bytes conservados)", truncate_utf8(job.cid, 16),
                 job.bytes_received, job.total_size);
    (void)parts_.state.downloads->head_starts->head_start_take(job.cid);
    book_.tried.erase(job.cid);
  }
}

bool BackgroundLane::handle_seek(const SeekTarget& seek, p2p::Instant now) {
  auto job = std::find_if(active_.begin(), active_.end(), [&](const auto& held) { return held.cid == seek.cid; });
  const auto label = truncate_utf8(seek.cid, 16);
  if (job != active_.end()) {
    const auto old = move_cursor_to_offset(*job, seek.offset, parts_.chunk_size);
    spdlog::info("[MEDIA-SEEK] {} cursor {} → {} (byte_offset={})", label, old, job->first_missing, seek.offset);
    hand_over_playing(*job, now);
    return true;
  }
  auto& lanes = parts_.state.downloads->lanes;
  if (lanes.express_cids->contains(seek.cid)) {
    if (auto newer = lanes.seek_router->requeue_seek_to_express(seek.cid, seek.offset)) {
      spdlog::info("[MEDIA-SEEK] {} aviso superado (byte_offset={}): no se reenvía al exprés, el último destino es el "
                   "byte {}",
                   label, seek.offset, *newer);
    }
    return false;
  }
  auto cut = retry_cut(book_.retries, seek.cid, "[MEDIA-SWARM]", now);
  if (!cut) return false;
  queue_.push_front(MediaGesture{cut->first.peer, seek.cid});
  book_.tried.erase(seek.cid);
  spdlog::info("{}", cut->second);
  return true;
}

void BackgroundLane::take_seeks(p2p::Instant now) {
  for (auto deferred = std::exchange(deferred_seeks_, {}); auto& seek : deferred) (void)handle_seek(seek, now);
  while (auto seek = parts_.seeks.try_recv()) (void)handle_seek(*seek, now);
}

void BackgroundLane::hand_over_playing(DownloadJob& job, p2p::Instant now) {
  if (!parts_.state.media_commands->player.active(job.cid, now)) return;
  const auto peer = job.sources.empty() ? parts_.own_peer : job.sources.front();
  if (!job.sources.empty() && !all_done(job) && job.confirmed) {
    const std::set<p2p::PeerId> lethe(job.lethe_peers.begin(), job.lethe_peers.end());
    job.confirmed->confirm_sources_from_set(job.cid, job.sources, lethe);
  }
  auto& lanes = parts_.state.downloads->lanes;
  lanes.express_cids->insert(job.cid);
  auto queue = lanes.express_gestures->sender;
  (void)queue.try_send(MediaGesture{peer, job.cid});
  spdlog::info("[MEDIA-SEEK] {} salto con el reproductor activo: pasa al exprés", truncate_utf8(job.cid, 16));
}

void BackgroundLane::refresh_jobs(p2p::Instant now) {
  for (auto& job : active_) {
    take_late_replies(job, now);
    emit_media_progress(job, parts_.chunk_size, parts_.emit, now);
  }
}

void BackgroundLane::take_late_replies(DownloadJob& job, p2p::Instant now) {
  auto& parts = *parts_.state.downloads;
  for (auto& late : parts.ledger->ledger_take_late_chunks(job.cid, now)) {
    const auto index = late.offset / parts_.chunk_size;
    ChunkReplyParts reply{*parts.ledger, *parts.range_buffer, parts_.emit, kLaneBackground, now};
    // A download the express lane gave back may have had pieces of chunks out: taken as whole
    // chunks they would be thrown away and charged to their source.
    const bool used =
        is_whole_chunk(late.offset, late.length, job.total_size, parts_.chunk_size)
            ? apply_chunk_reply(job, index, late.source, ChunkOutcome{chunk_outcome::Data{std::move(late.data)}},
                                parts_.chunk_size, reply)
            : take_late_piece(job, std::move(late), parts_.chunk_size, reply);
    if (used) note_progress(job, now);
  }
}

void BackgroundLane::note_progress(DownloadJob& job, p2p::Instant now) {
  const auto before = job.bytes_received;
  refresh_download_progress(job, parts_.chunk_size, now);
  // Progress forgives the download's earlier failures.
  if (job.bytes_received > before) book_.attempts.erase(job.cid);
  if (all_done(job)) completed_cids_.push_back(job.cid);
}

void BackgroundLane::note_priority(p2p::Instant now) {
  priority_cids_.clear();
  for (const auto& [cid, at] : parts_.state.media_commands->gestures.entries()) {
    if (now - at < kActivationAge) priority_cids_.push_back(cid);
  }
}

// ---- Fill ----------------------------------------------------------------------------------------

bool BackgroundLane::foreground_busy(p2p::Instant now) const {
  const auto& commands = *parts_.state.media_commands;
  return commands.player.any_active(now) || !parts_.state.downloads->lanes.express_cids->empty() ||
         commands.gestures.any_younger_than(kExpressBusyFor, now);
}

std::vector<MediaGesture> BackgroundLane::fill(p2p::Instant now) {
  const bool priority = !queue_.empty() && listed(priority_cids_, queue_.front().cid);
  const auto cap = priority ? kPriorityCap : kBackgroundCap;
  // A download being prepared takes its place among the running ones.
  const auto running = active_.size() + preparing_.size() + prepared_.size();
  if (running >= cap) return {};
  if (!priority && foreground_busy(now)) return {};
  if (parts_.state.downloads->lanes.gesture_flag->load()) return {};
  auto free = cap - running;
  if (priority) {
    std::size_t leading = 0;
    while (leading < queue_.size() && listed(priority_cids_, queue_[leading].cid)) ++leading;
    free = std::min(free, leading);
  }
  const std::size_t target = free < 2 ? 1 : 2;
  std::size_t countdown = 0;
  for (std::size_t i = 0; i < queue_.size() && !priority_cids_.empty(); ++i) {
    if (listed(priority_cids_, queue_[i].cid)) {
      countdown = i + 1;
      break;
    }
  }
  const auto& timers = *parts_.state.timers;
  const auto started = timers.now();
  std::size_t taken = 0;
  bool cut_short = false;
  std::vector<MediaGesture> candidates;
  while (candidates.size() < target && !queue_.empty()) {
    if (countdown == 0 && taken >= 1 && timers.now() - started >= kReviewBudget) {
      cut_short = true;
      break;
    }
    auto entry = std::move(queue_.front());
    queue_.pop_front();
    ++taken;
    if (countdown > 0) --countdown;
    if (priority && !listed(priority_cids_, entry.cid)) {
      queue_.push_front(std::move(entry));
      break;
    }
    if (admissible(entry, candidates)) candidates.push_back(std::move(entry));
  }
  if (cut_short && queue_.size() >= kReviewSplitLogged) {
    spdlog::info("[MEDIA-SWARM] revisión de la cola partida: {} revisadas, {} pendientes para la vuelta siguiente",
                 taken, queue_.size());
  }
  return candidates;
}

bool BackgroundLane::admissible(const MediaGesture& entry, const std::vector<MediaGesture>& candidates) {
  const auto& cid = entry.cid;
  auto& parts = *parts_.state.downloads;
  // The user stopped it or a storage clean-up removed it: the user brings it back by opening it,
  // never this lane.
  if (parts.lanes.kept_from_background->contains(cid)) {
    spdlog::debug("[MEDIA-SWARM] {} detenido por el usuario o quitado por una limpieza — fuera de la cola de fondo",
                  truncate_utf8(cid, 16));
    (void)parts.head_starts->head_start_take(cid);
    return false;
  }
  if (!book_.tried.insert(cid).second) return false;
  if (parts_.state.content_filter->has_sha256(cid)) {
    spdlog::warn("[CONTENT-FILTER] Skipping blocked CID {} in download queue", truncate_utf8(cid, 16));
    (void)parts.head_starts->head_start_take(cid);
    return false;
  }
  if (parts.park->park_state(cid)) {
    spdlog::debug("[MEDIA-SWARM] {} aparcado (not-found conocido) — descartado de la cola sin red",
                  truncate_utf8(cid, 16));
    book_.tried.erase(cid);
    // Still parked: the park holds it again, listed as before.
    if (set_aside_.contains(cid)) {
      set_aside_.park(*parts_.state.active_downloads, cid, known(cid), parked_awaits(*parts.park, cid));
    }
    return false;
  }
  if (book_.dht_waiting.contains(cid)) return false;
  if (purged(cid, parts_.state.timers->now())) return false;
  if (parts.lanes.express_cids->contains(cid)) {
    (void)parts.head_starts->head_start_take(cid);
    book_.tried.erase(cid);
    return false;
  }
  if (parts_.state.is_media_verifying(cid) || parts_.transfers->final_file_present(cid)) {
    (void)parts.head_starts->head_start_take(cid);
    return false;
  }
  const auto same = [&](const auto& other) { return other.cid == cid; };
  if (std::any_of(active_.begin(), active_.end(), same) || std::any_of(candidates.begin(), candidates.end(), same) ||
      in_preparation(cid)) {
    return false;
  }
  if (!hold_abandoned_on_metered(cid, entry.peer, parts_.state, held_, book_.tried)) return true;
  // It comes once the network is unmetered: listed meanwhile, so that a stop finds it.
  auto figures = known(cid);
  figures.awaits = Awaits::Unmetered;
  set_aside_.set_aside(*parts_.state.active_downloads, cid, std::move(figures));
  return false;
}

// ---- Init ----------------------------------------------------------------------------------------

void BackgroundLane::prepare(std::vector<MediaGesture> candidates, p2p::Instant now) {
  for (auto& gesture : candidates) {
    auto future = parts_.transfers->prepare(gesture);
    preparing_.push_back(Preparation{std::move(gesture), std::move(future), now});
  }
}

bool BackgroundLane::poll_preparations(p2p::Context& cx, p2p::Instant now) {
  for (auto each = preparing_.begin(); each != preparing_.end();) {
    auto polled = each->future->poll(cx);
    if (polled.is_pending()) {
      ++each;
      continue;
    }
    prepared_.push_back(Prepared{InitOutcome{std::move(each->gesture), polled.take()}, now - each->started});
    each = preparing_.erase(each);
  }
  // One that ended at an earlier poll counts too: a wait for an end must not outlast it, for
  // nothing wakes it again.
  return !prepared_.empty();
}

void BackgroundLane::settle_prepared(p2p::Instant now) {
  auto ended = std::move(prepared_);
  prepared_.clear();
  for (auto& each : ended) {
    std::vector<InitOutcome> outcome;
    outcome.push_back(std::move(each.outcome));
    settle_init(std::move(outcome), each.took, now);
  }
}

bool BackgroundLane::in_preparation(std::string_view cid) const {
  return std::any_of(preparing_.begin(), preparing_.end(), [cid](const auto& each) { return each.gesture.cid == cid; }) ||
         std::any_of(prepared_.begin(), prepared_.end(), [cid](const auto& each) { return each.outcome.gesture.cid == cid; });
}

void BackgroundLane::settle_init(std::vector<InitOutcome> outcomes, p2p::Duration took, p2p::Instant now) {
  auto& downloads = *parts_.state.downloads;
  for (auto& outcome : outcomes) {
    const auto& cid = outcome.gesture.cid;
    // The user stopped it, or a clean-up removed it, while it was prepared: nothing the
    // preparation brought fetches it now, neither its job (whose files go with it) nor the whole
    // object asked of every peer, a retry or a search.
    if (downloads.lanes.kept_from_background->contains(cid)) {
      spdlog::info("[MEDIA-SWARM] {} detenido por el usuario o quitado por una limpieza mientras se preparaba: no se "
                   "descarga",
                   truncate_utf8(cid, 16));
      if (outcome.job) {
        (void)downloads.lanes.purge_requests->record(cid, now);
        (void)purged(cid, now);
      } else {
        (void)downloads.head_starts->head_start_take(cid);
        downloads.lanes.lane_cids->erase(cid);
      }
      continue;
    }
    if (!outcome.job) {
      settle_failure(outcome.gesture, outcome.job.error().message, took, now);
    } else if (purged(outcome.gesture.cid, now)) {
      continue;
    } else if (parts_.state.is_media_verifying(outcome.gesture.cid)) {
      (void)parts_.state.downloads->head_starts->head_start_take(outcome.gesture.cid);
    } else if (outcome.job->head_only_requested &&
               !parts_.state.downloads->head_starts->head_start_clear_stall(outcome.gesture.cid)) {
      // The head start was withdrawn while it was prepared.
      book_.tried.erase(outcome.gesture.cid);
    } else {
      activate(std::move(*outcome.job), now);
    }
  }
}

void BackgroundLane::settle_failure(const MediaGesture& gesture, const std::string& text, p2p::Duration took,
                                    p2p::Instant now) {
  const auto& cid = gesture.cid;
  auto& lanes = parts_.state.downloads->lanes;
  if (text == "completa y verificándose" || parts_.state.is_media_verifying(cid)) {
    (void)parts_.state.downloads->head_starts->head_start_take(cid);
    return;
  }
  auto& board = *parts_.state.active_downloads;
  // Whatever the outcome, a preparation that comes again by itself (a provider found, a retry, a
  // park lifting) is listed meanwhile, so that a stop finds it.
  if (text.starts_with("ALL_PEERS_NOT_FOUND")) {
    if (book_.dht_waiting.contains(cid)) return;
    if (book_.asked_on_return.ask_again(cid, gesture.peer, book_.attempts, book_.retries, now)) {
      if (parts_.state.downloads->returns->line(gesture.peer, now)) {
        spdlog::info("[MEDIA-SWARM] {}: {} acaba de volver y aún no la tiene a mano — se le pide otra vez en {} s",
                     truncate_utf8(cid, 16), core::peer_short(gesture.peer), kAskReturnedAgainAfter.count());
      }
      // He is there: it waits for its turn, not for someone to hold it.
      set_aside_.set_aside(board, cid, known(cid));
      lanes.lane_cids->erase(cid);
      return;
    }
    if (!book_.not_found_once.insert(cid).second) {
      park_download_not_found(cid, text, gesture.peer, book_, parts_.state, parts_.emit);
      set_aside_.park(board, cid, known(cid), Awaits::Source);
      return;
    }
    book_.dht_waiting.insert_or_assign(cid, gesture.peer);
    parts_.transfers->watch_sources(cid, text, reports_.first);
    auto figures = known(cid);
    figures.awaits = Awaits::Search;
    set_aside_.set_aside(board, cid, std::move(figures));
    return;
  }
  // Any other outcome ends its asks again: a later "not found" counts at once.
  book_.asked_on_return.forget(cid);
  // Head starts run only where their start can be prepared; elsewhere the video comes whole.
  const bool head_start =
      parts_.head_start_host && parts_.state.downloads->head_starts->head_start_contains(cid);
  if (not_chunkable(text) && head_start) {
    parts_.state.downloads->head_starts->note_start_without_complete_source(cid);
  } else if (not_chunkable(text)) {
    spdlog::info("[MEDIA-SWARM] v2 not suitable for {}, falling back to v1: {}", truncate_utf8(cid, 16), text);
    // An HLS piece takes its turns as its video: the videos' pieces come in turn.
    const auto owner = lanes.hls_segment_owners->owner_of(cid);
    wholes_.want(gesture, owner ? owner->video : cid);
    start_whole_fetches(now);
  } else {
    const auto verdict = handle_background_failure(cid, gesture.peer, InitFailed{text, took}, fast_failure(text, took),
                                                   head_start, device(), parts_.state, parts_.emit, book_, now);
    if (whole_piece_retry_due(verdict, head_start, *lanes.whole_piece_retry_gate)) {
      parts_.transfers->retry_whole_piece(cid);
    }
    set_aside_.after_failure(board, *parts_.state.downloads->park, book_.retries.contains(cid), cid,
                             [&] { return known(cid); }, awaits_after_failure(text));
  }
  lanes.lane_cids->erase(cid);
}

void BackgroundLane::activate(DownloadJob job, p2p::Instant now) {
  book_.not_found_once.erase(job.cid);
  book_.asked_on_return.forget(job.cid);
  spdlog::info("[MEDIA-SWARM] Activated download for {} ({} queued, {} active, {} peers, {} en sondeo)",
               truncate_utf8(job.cid, 16), queue_.size(), active_.size() + 1, job.sources.size(), still_probing(job));
  if (auto offset = parts_.state.downloads->lanes.seek_router->last_dispatched_seek(job.cid, now)) {
    const auto old = move_cursor_to_offset(job, *offset, parts_.chunk_size);
    spdlog::info("[MEDIA-SEEK] {} cursor {} → {} (byte_offset={}) al activar", truncate_utf8(job.cid, 16), old,
                 job.first_missing, *offset);
  }
  parts_.state.downloads->lanes.lane_cids->insert(job.cid);
  // Set aside while it waited for a holder (none could be reached, or none had sent since they
  // failed), it keeps looking for one until one of the sources it remembers sends, as a rescue
  // keeps the only source it has.
  carry_holder_wait(job, parts_.state.active_downloads->waiting_entry(job.cid));
  // Resumed before any of its candidates confirmed it (their META still out), it looks for a
  // holder from the start, not only from the lane's next look.
  set_aside_.resume(*parts_.state.active_downloads, job.cid, running_figures(kBackgroundLabel, job));
  if (job.total_size > 0 && job.total_size <= static_cast<std::uint64_t>(kWholeRetryMax)) {
    parts_.state.downloads->lanes.whole_piece_retry_gate->insert(job.cid);
  }
  availability_send_v3(*parts_.state.downloads->availability, job.cid);
  take_late_replies(job, now);
  if (listed(priority_cids_, job.cid)) {
    active_.insert(active_.begin(), std::move(job));
  } else {
    active_.push_back(std::move(job));
  }
}

// ---- Transfer ------------------------------------------------------------------------------------

bool BackgroundLane::begin_transfer(p2p::Instant now) {
  completed_indices_.clear();
  removal_indices_.clear();
  spdlog::debug("[MEDIA-SWARM] Tick: {} active downloads", active_.size());
  AttentionEntries attention;
  attention_cids_.clear();
  for (auto& [cid, at] : parts_.state.media_commands->gestures.entries()) {
    if (now - at >= kActivationAge) continue;
    attention_cids_.push_back(cid);
    attention.emplace_back(std::move(cid), at);
  }
  for (auto held = frozen_.begin(); held != frozen_.end();) {
    const bool running = std::any_of(active_.begin(), active_.end(), [&](const auto& job) { return job.cid == *held; });
    held = running ? std::next(held) : frozen_.erase(held);
  }
  const auto express = parts_.state.downloads->lanes.express_cids->snapshot();
  const auto wanted = find_foreground_focus(attention, now, active_, queue_, express, parts_.state);
  set_foreground_pause(pause_, wanted, now);
  focused_ = wanted.has_value();
  return focused_;
}

void BackgroundLane::transfer(p2p::Instant now) {
  auto budget = lane_budget(parts_.state.downloads->ledger->ledger_count_in_flight(kLaneBackground));
  const auto n = active_.size();
  ++rotation_offset_;
  std::erase_if(last_asked_, [&](const auto& each) {
    return std::none_of(active_.begin(), active_.end(), [&](const auto& job) { return job.cid == each.first; });
  });
  // When the budget or a source's window has room for fewer requests than there are downloads,
  // the one asked longest ago goes first: a plain rotation, moved once a pass, could hand that
  // room to the same download pass after pass, as often as passes come between two replies.
  std::vector<std::size_t> order;
  for (std::size_t i = 0; i < n; ++i) order.push_back((i + rotation_offset_) % n);
  const auto asked_at = [&](std::size_t position) {
    const auto found = last_asked_.find(active_[position].cid);
    return found == last_asked_.end() ? 0 : found->second;
  };
  std::stable_sort(order.begin(), order.end(), [&](auto left, auto right) { return asked_at(left) < asked_at(right); });
  for (const auto position : order) {
    if (!check_download(position, false, now)) continue;
    rescue(active_[position], now);
    if (!active_[position].sources.empty()) request_chunks(active_[position], budget, now);
  }
}

bool BackgroundLane::check_download(std::size_t position, bool frozen_now, p2p::Instant now) {
  auto& job = active_[position];
  auto& parts = *parts_.state.downloads;
  if (!parts.lanes.gesture_flag->load() && parts.lanes.cancel_requests->erase(job.cid)) {
    spdlog::info("[MEDIA-SWARM] Cancelled download for {}", truncate_utf8(job.cid, 16));
    parts.range_buffer->range_buffer_drop_cid(job.cid, BufferDropReason::Cancelled);
    book_.attempts.erase(job.cid);
    removal_indices_.push_back(position);
    return false;
  }
  // The user stopped the download, or a storage clean-up removed the object, while this lane
  // fetched it. Its cancel mark does not say so for sure: the express lane, running the same
  // download until this lane hands it over, may have met the mark first, and this copy would
  // then ask for the chunks over and over while its files are purged, or build the video's start
  // again from them. The user asked for the object to go, so it goes here too; only the user
  // opening it brings it back.
  if (parts.lanes.kept_from_background->contains(job.cid)) {
    spdlog::info("[MEDIA-SWARM] {} detenido por el usuario o quitado por una limpieza: el carril de fondo deja su descarga",
                 truncate_utf8(job.cid, 16));
    parts.range_buffer->range_buffer_drop_cid(job.cid, BufferDropReason::Purged);
    book_.attempts.erase(job.cid);
    removal_indices_.push_back(position);
    return false;
  }
  // Time spent frozen never counts as a stall.
  if (frozen_.contains(job.cid) && !frozen_now) job.last_progress_at = now;
  if (frozen_now) {
    frozen_.insert(job.cid);
  } else if (auto found = frozen_.find(job.cid); found != frozen_.end()) {
    frozen_.erase(found);
  }
  if (auto replied = parts.ledger->ledger_last_reply_at(job.cid); replied && *replied > job.last_progress_at) {
    job.last_progress_at = *replied;
  }
  // Time spent waiting for sources is no stall: the sources a rescue brings get their whole window.
  if (rescue_pending(rescue_, job)) job.last_progress_at = now;
  // Nor is the time the lane leaves the links to a piece the player waits for.
  if (parts.lanes.player_waits->waits_for(job.cid)) job.last_progress_at = now;
  const auto stall = focused_ ? kFocusedStall : kBroadStall;
  if (!frozen_now && now - job.last_progress_at > stall) {
    const auto peer = job.sources.empty() ? parts_.own_peer : job.sources.front();
    const auto seconds = static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(stall).count());
    const auto note = format_stalled_requests_note(*parts.ledger, job.cid, now);
    (void)handle_background_failure(job.cid, peer, Stuck{note, seconds, job.bytes_received, job.total_size}, false,
                                    job.head_only_requested, device(), parts_.state, parts_.emit, book_, now);
    // It comes back by itself once its backoff is over or its park lifts: listed meanwhile, so that
    // a stop finds it.
    set_aside_.after_failure(*parts_.state.active_downloads, *parts.park, book_.retries.contains(job.cid), job.cid,
                             [&] {
                               return RunningDownload{std::string(kBackgroundLabel), job.mime_type, job.bytes_received,
                                                      job.total_size};
                             },
                             holder_awaits(job) ? Awaits::Holder : Awaits::Turn);
    removal_indices_.push_back(position);
    return false;
  }
  if (all_done(job)) {
    completed_indices_.push_back(position);
    return false;
  }
  (void)add_dht_providers_to_download(job, parts_.state, parts_.own_peer, kBackgroundLabel);
  take_probe_results(job);
  (void)maybe_research(job, parts_.state, true);
  return true;
}

std::deque<std::uint64_t> BackgroundLane::plan_chunks(const DownloadJob& job, p2p::Instant now) const {
  const auto& parts = *parts_.state.downloads;
  const auto wanted = parts.lanes.seek_router->seek_router_recent(job.cid, now);
  if (!job.head_only_requested) return pending_chunks(job, wanted, parts_.chunk_size);
  return head_start_pending_chunks(job, wanted, parts.head_starts->head_start_get(job.cid), parts_.chunk_size);
}

bool BackgroundLane::leaves_links_to_player(const DownloadJob& job) const {
  if (!parts_.state.downloads->lanes.player_waits->waits_for(job.cid)) return false;
  spdlog::debug("[MEDIA-SWARM] {}: el reproductor espera una pieza que traen los pares — sin peticiones nuevas",
                truncate_utf8(job.cid, 16));
  return true;
}

void BackgroundLane::request_chunks(DownloadJob& job, std::uint64_t& budget, p2p::Instant now) {
  if (leaves_links_to_player(job)) return;
  auto pending = plan_chunks(job, now);
  if (pending.empty() || budget == 0) return;
  auto& ledger = *parts_.state.downloads->ledger;
  const auto in_flight = ledger.ledger_requests_for_cid(job.cid);
  // A head start asks again only once none of its requests is out.
  if (job.head_only_requested && in_flight != 0) return;
  const auto window = download_window(job.sources.size());
  const auto want = std::min(budget, window > in_flight ? window - in_flight : 0);
  auto opened = open_background_chunk_requests(job, pending, want, parts_.chunk_size, ledger, now);
  if (opened.opened.empty() && opened.blocked) job.last_progress_at = now;
  if (!opened.opened.empty()) last_asked_.insert_or_assign(job.cid, rotation_offset_);
  for (const auto& request : opened.opened) {
    in_flight_by_cid_[job.cid] += 1;
    const auto length = chunk_length(request.chunk, job.total_size, parts_.chunk_size);
    chunk_tasks_.push(parts_.transfers->request_chunk(job, request.chunk, length, request.request));
    budget -= 1;
  }
}

void BackgroundLane::apply_chunk_result(ChunkTaskResult result, p2p::Instant now) {
  if (auto count = in_flight_by_cid_.find(result.cid); count != in_flight_by_cid_.end()) {
    if (count->second <= 1) {
      in_flight_by_cid_.erase(count);
    } else {
      count->second -= 1;
    }
  }
  if (!result.outcome) return;
  auto& parts = *parts_.state.downloads;
  auto job = std::find_if(active_.begin(), active_.end(), [&](const auto& held) { return held.cid == result.cid; });
  if (job != active_.end()) {
    ChunkReplyParts reply{*parts.ledger, *parts.range_buffer, parts_.emit, kLaneBackground, now};
    if (!apply_chunk_reply(*job, result.chunk, result.peer, std::move(*result.outcome), parts_.chunk_size, reply)) return;
    note_progress(*job, now);
    return;
  }
  if (parts.lanes.express_cids->contains(result.cid)) {
    auto queue = parts.lanes.express_replies->sender;
    (void)queue.try_send(ExpressReply{result.cid, result.chunk, result.peer, std::move(*result.outcome)});
    return;
  }
  // Nobody runs the download now: the ledger only learns that the request ended.
  if (std::holds_alternative<chunk_outcome::Data>(*result.outcome)) {
    (void)parts.ledger->ledger_take_request(result.cid, result.chunk * parts_.chunk_size, parts_.chunk_size);
  }
}

// ---- Focused mode --------------------------------------------------------------------------------

std::unique_ptr<FocusWindow> BackgroundLane::open_window(std::size_t position, p2p::Instant now) {
  const bool frozen_now = !listed(attention_cids_, active_[position].cid);
  if (!check_download(position, frozen_now, now)) return nullptr;
  auto& job = active_[position];
  if (frozen_now) {
    job.last_progress_at = now;
    return nullptr;
  }
  rescue(job, now);
  if (job.sources.empty() || leaves_links_to_player(job)) return nullptr;
  auto window = std::make_unique<FocusWindow>();
  window->position = position;
  window->size = download_window(job.sources.size());
  window->pending = plan_chunks(job, now);
  if (window->pending.empty()) return nullptr;
  const auto pending = window->pending.size();
  auto& ledger = *parts_.state.downloads->ledger;
  const auto in_flight = ledger.ledger_requests_for_cid(job.cid);
  const auto opened = open_background_chunk_requests(job, window->pending, window->size > in_flight ? window->size - in_flight : 0,
                                                     parts_.chunk_size, ledger, now);
  if (!opened.opened.empty()) {
    spdlog::info("[MEDIA-SWARM] Starting window: {} pending chunks, window_size={}, peers={}, cursor={}", pending,
                 window->size, job.sources.size(), job.first_missing);
  }
  opened_in_window(*window, job, opened, true);
  window->started = now;
  return window;
}

void BackgroundLane::opened_in_window(FocusWindow& window, const DownloadJob& job, const OpenedChunks& opened,
                                      bool logged) {
  window.blocked = window.blocked || opened.blocked;
  for (const auto& request : opened.opened) {
    const auto length = chunk_length(request.chunk, job.total_size, parts_.chunk_size);
    if (logged) {
      spdlog::info("[MEDIA-SWARM] Requesting chunk {} (offset={}, len={}) from {}", request.chunk,
                   request.chunk * parts_.chunk_size, length, core::peer_short(request.request.source));
    }
    window.requested.push_back(request.chunk);
    window.tasks.push(parts_.transfers->request_chunk(job, request.chunk, length, request.request));
  }
}

void BackgroundLane::window_result(FocusWindow& window, ChunkTaskResult result, p2p::Instant now) {
  if (auto asked = std::find(window.requested.begin(), window.requested.end(), result.chunk);
      asked != window.requested.end()) {
    window.requested.erase(asked);
  }
  note_tick();
  auto& job = active_[window.position];
  auto& parts = *parts_.state.downloads;
  if (parts.lanes.gesture_flag->load() || parts.lanes.cancel_requests->contains(job.cid)) {
    if (result.outcome) {
      keep_late_reply(result, std::move(*result.outcome), chunk_length(result.chunk, job.total_size, parts_.chunk_size),
                      now);
    }
    window.cut = true;
    return;
  }
  if (!result.outcome) return;
  ChunkReplyParts reply{*parts.ledger, *parts.range_buffer, parts_.emit, kLaneBackground, now};
  if (apply_chunk_reply(job, result.chunk, result.peer, std::move(*result.outcome), parts_.chunk_size, reply)) {
    window.data = true;
    if (apply_window_seeks(job, now)) {
      window.cut = true;
      return;
    }
  }
  if (job.sources.empty() || now - window.started >= kTopUpWithin || leaves_links_to_player(job)) return;
  const auto in_flight = parts.ledger->ledger_requests_for_cid(job.cid);
  const auto more = open_background_chunk_requests(job, window.pending, window.size > in_flight ? window.size - in_flight : 0,
                                                   parts_.chunk_size, *parts.ledger, now);
  opened_in_window(window, job, more, false);
}

void BackgroundLane::close_window(FocusWindow& window, p2p::Instant now) {
  window.tasks = p2p::FuturesUnordered<ChunkTaskResult>();
  auto& job = active_[window.position];
  auto& ledger = *parts_.state.downloads->ledger;
  for (auto index : window.requested) {
    (void)ledger.ledger_take_request(job.cid, index * parts_.chunk_size,
                                     chunk_length(index, job.total_size, parts_.chunk_size));
  }
  window.requested.clear();
  rescue(job, now);
  if (window.data) {
    emit_media_progress(job, parts_.chunk_size, parts_.emit, now);
    note_progress(job, now);
  } else if (window.blocked) {
    job.last_progress_at = now;
  }
}

void BackgroundLane::keep_late_reply(const ChunkTaskResult& result, ChunkOutcome outcome, std::uint64_t length,
                                     p2p::Instant now) {
  auto* data = std::get_if<chunk_outcome::Data>(&outcome);
  if (data == nullptr) return;
  auto& ledger = *parts_.state.downloads->ledger;
  const auto offset = result.chunk * parts_.chunk_size;
  const auto overdue = ledger.ledger_take_request(result.cid, offset, length);
  if (data->bytes.empty()) return;
  (void)ledger.ledger_park_late_chunk(
      LateChunk{result.cid, std::move(data->bytes), now, overdue, offset, length, result.peer, kLaneBackground}, now);
}

bool BackgroundLane::apply_window_seeks(DownloadJob& job, p2p::Instant now) {
  bool applied = false;
  while (auto seek = parts_.seeks.try_recv()) {
    if (seek->cid == job.cid) {
      (void)handle_seek(*seek, now);
      applied = true;
      continue;
    }
    if (deferred_seeks_.size() >= kDeferredSeeksMax) deferred_seeks_.pop_front();
    deferred_seeks_.push_back(std::move(*seek));
  }
  return applied;
}

bool BackgroundLane::tick(p2p::Instant now) {
  note_tick();
  for (auto& job : active_) {
    take_late_replies(job, now);
    emit_media_progress(job, parts_.chunk_size, parts_.emit, now);
    (void)overdue_.probe(job, *parts_.state.downloads->ledger, parts_.state.swarm_tx, now);
    if (all_done(job) && !listed(completed_cids_, job.cid)) completed_cids_.push_back(job.cid);
  }
  start_whole_fetches(now);
  // A holder back: what waited for him is admitted at the next pass, not once the slowest
  // request out answers.
  if (take_holders_back(now)) return true;
  const bool gesture_first = intake_all(now);
  if (!gesture_first && !parts_.state.downloads->lanes.gesture_flag->load()) return false;
  spdlog::info("[MEDIA-SWARM] Click durante drenaje de fondos — la vuelta cede y activa el gesto");
  return true;
}

// ---- Completion ----------------------------------------------------------------------------------

void BackgroundLane::complete(p2p::Instant now) {
  auto& parts = *parts_.state.downloads;
  // Finished downloads are named by content id before the removals move positions.
  for (auto position : completed_indices_) completed_cids_.push_back(active_[position].cid);
  removal_indices_ = sorted_unique(std::move(removal_indices_));
  for (auto it = removal_indices_.rbegin(); it != removal_indices_.rend(); ++it) {
    auto job = std::move(active_[*it]);
    active_.erase(active_.begin() + static_cast<std::ptrdiff_t>(*it));
    parts.lanes.lane_cids->erase(job.cid);
    parts.lanes.whole_piece_retry_gate->erase(job.cid);
    if (!book_.retries.contains(job.cid) && !parts.park->is_parked_not_found(job.cid)) {
      (void)parts.head_starts->head_start_take(job.cid);
    }
    const auto cid = job.cid;
    { auto released = std::move(job); }  // the part writer lets go of the files first
    (void)parts.lanes.purge_requests->purge_if_requested(cid, parts_.account, *part_writer_registry(), now);
  }
  std::vector<std::size_t> finished;
  for (const auto& cid : completed_cids_) {
    auto found = std::find_if(active_.begin(), active_.end(), [&](const auto& job) { return job.cid == cid; });
    if (found != active_.end()) finished.push_back(static_cast<std::size_t>(found - active_.begin()));
  }
  completed_cids_.clear();
  finished = sorted_unique(std::move(finished));
  for (auto it = finished.rbegin(); it != finished.rend(); ++it) {
    auto job = std::move(active_[*it]);
    active_.erase(active_.begin() + static_cast<std::ptrdiff_t>(*it));
    (void)parts.head_starts->head_start_take(job.cid);
    parts.range_buffer->range_buffer_drop_cid(job.cid, BufferDropReason::Finished);
    book_.attempts.erase(job.cid);
    // The completion may hand the download back (its file failed its hash and is repaired);
    // until it ends, the object is verifying and admission keeps it out anyway.
    book_.tried.erase(job.cid);
    parts_.transfers->complete(std::move(job));
  }
  completed_indices_.clear();
  removal_indices_.clear();
  settle_head_starts();
  publish();
}

void BackgroundLane::settle_head_starts() {
  auto& parts = *parts_.state.downloads;
  std::vector<std::pair<std::size_t, bool>> hand_overs;
  for (std::size_t position = 0; position < active_.size(); ++position) {
    auto& job = active_[position];
    if (!job.head_only_requested || parts.lanes.express_cids->contains(job.cid)) continue;
    const auto entry = parts.head_starts->head_start_get(job.cid);
    const auto* ready = entry ? std::get_if<head_start::Ready>(&entry->state) : nullptr;
    if (ready && job.start_ranges != ready->ranges) {
      job.start_ranges = ready->ranges;
      if (job.writer) part_writer_submit(job.writer, job_writer_update(job));
    }
    const auto out = in_flight_by_cid_.find(job.cid);
    if ((out != in_flight_by_cid_.end() && out->second != 0) || all_done(job)) continue;
    if (!entry || std::holds_alternative<head_start::Failed>(entry->state)) {
      hand_overs.emplace_back(position, false);
    } else if (ready) {
      const auto chunks = chunks_of_ranges(ready->ranges, parts_.chunk_size);
      const bool on_disk = std::all_of(chunks.begin(), chunks.end(), [&](auto index) {
        return index < job.chunk_bitmap.size() && job.chunk_bitmap[index] != 0;
      });
      if (on_disk) hand_overs.emplace_back(position, true);
    } else if (!job.chunk_bitmap.empty() && !entry->preparing && job.chunk_bitmap[0] != 0 && parts_.head_start_host) {
      // The start can be worked out once the file's beginning is on disk; asked again only
      // after more bytes came.
      auto mark = start_marks_.find(job.cid);
      if (mark != start_marks_.end() && mark->second == job.bytes_received) continue;
      start_marks_.insert_or_assign(job.cid, job.bytes_received);
      (void)spawn_head_start_preparation(parts.head_starts, *parts_.head_start_host, job.cid,
                                         [&parts](p2p::BoxFuture<void> task) { parts.spawner->spawn(std::move(task)); });
    }
  }
  for (auto it = hand_overs.rbegin(); it != hand_overs.rend(); ++it) hand_over_head_start(it->first, it->second);
}

void BackgroundLane::hand_over_head_start(std::size_t position, bool start_ready) {
  auto job = std::move(active_[position]);
  active_.erase(active_.begin() + static_cast<std::ptrdiff_t>(position));
  start_marks_.erase(job.cid);
  retire_background_job(std::move(job), parts_.state, start_ready, parts_.chunk_size, [emit = parts_.emit](const std::string& cid) {
    if (emit) emit("media-start-ready", nlohmann::json(cid).dump());
  });
}

bool BackgroundLane::purged(std::string_view cid, p2p::Instant now) {
  auto& parts = *parts_.state.downloads;
  if (!parts.lanes.purge_requests->contains(cid)) return false;
  (void)parts.lanes.purge_requests->purge_if_requested(cid, parts_.account, *part_writer_registry(), now);
  (void)parts.head_starts->head_start_take(cid);
  parts.range_buffer->range_buffer_drop_cid(cid, BufferDropReason::Purged);
  return true;
}

void BackgroundLane::publish() {
  auto& board = *parts_.state.active_downloads;
  settle_set_aside();
  for (const auto& [cid, download] : board.running()) {
    // A waiting entry leaves only through its holder's settling: one the express lane handed
    // over and this lane has not taken in yet must stay.
    const bool ours = download.lane == kBackgroundLabel && !download.waiting;
    // Captured by name: clang before 16 cannot capture a structured binding.
    if (ours && std::none_of(active_.begin(), active_.end(), [&id = cid](const auto& job) { return job.cid == id; })) {
      board.remove(cid);
    }
  }
  for (const auto& job : active_) board.set(job.cid, running_figures(kBackgroundLabel, job));
  publish_queue_length();
}

void BackgroundLane::publish_queue_length() const {
  parts_.state.active_downloads->background_queued.store(queue_.size());
}

bool BackgroundLane::holds_for_later(const std::string& cid) const {
  const auto& lanes = parts_.state.downloads->lanes;
  if (lanes.kept_from_background->contains(cid) || lanes.express_cids->contains(cid)) return false;
  if (book_.retries.contains(cid) || held_.contains(cid) || book_.dht_waiting.contains(cid)) return true;
  if (in_preparation(cid)) return true;
  return std::any_of(queue_.begin(), queue_.end(), [&](const auto& entry) { return entry.cid == cid; });
}

void BackgroundLane::settle_set_aside() {
  auto& board = *parts_.state.active_downloads;
  set_aside_.settle(board, [this](const std::string& cid) { return holds_for_later(cid); });
  settle_parked(board, *parts_.state.downloads);
}

RunningDownload BackgroundLane::known(const std::string& cid) const {
  return known_figures(*parts_.state.active_downloads, kBackgroundLabel, cid, parts_.account,
                       parts_.state.store_cell->get());
}


// ---- Idle ----------------------------------------------------------------------------------------

void BackgroundLane::enter_idle(p2p::Instant now) {
  book_.tried.clear();
  note_tick();
  // Admission may have emptied the queue since the last completion phase counted it; the count
  // must not keep showing requests that are gone while the lane waits, nor the board downloads
  // that admission dropped.
  publish_queue_length();
  settle_set_aside();
  set_foreground_pause(pause_, std::nullopt, now);
  end_pass(now);
}

p2p::Duration BackgroundLane::idle_timeout(p2p::Instant now) const {
  const auto due = earliest_retry_after(book_.retries, device().may_retry(), now);
  p2p::Duration timeout = kIdleWait;
  if (due) timeout = *due > now ? *due - now : p2p::Duration::zero();
  if (!held_.empty()) timeout = std::min<p2p::Duration>(timeout, kHeldIdleWait);
  // The next whole fetch starts once one of those running is over.
  if (!wholes_.empty()) timeout = std::min<p2p::Duration>(timeout, kWholeFetchLook);
  return timeout;
}

p2p::Poll<bool> BackgroundLane::poll_gesture(p2p::Context& cx, p2p::Instant now) {
  if (auto demoted = parts_.demotions.poll_recv(cx); demoted.is_ready()) {
    if (auto handed = demoted.take()) {
      take_in_demoted(std::move(*handed), now);
      return true;
    }
  }
  auto polled = parts_.gestures.poll_recv(cx);
  if (polled.is_pending()) return p2p::pending;
  auto gesture = polled.take();
  if (!gesture) return false;
  (void)set_aside_.adopt(*parts_.state.active_downloads, gesture->cid);
  queue_.push_front(std::move(*gesture));
  return true;
}

p2p::Poll<bool> BackgroundLane::poll_seek(p2p::Context& cx, p2p::Instant now) {
  auto polled = parts_.seeks.poll_recv(cx);
  if (polled.is_pending()) return p2p::pending;
  auto seek = polled.take();
  // A closed queue drops out of the wait; the other sources have registered the waker.
  if (!seek) return p2p::pending;
  return handle_seek(*seek, now);
}

bool BackgroundLane::poll_holders_back(p2p::Context& cx, p2p::Instant now) {
  if (!parts_.holders_back) return false;
  auto polled = parts_.holders_back->poll_recv(cx);
  if (polled.is_pending()) return false;
  auto peer = polled.take();
  if (!peer) return false;
  holder_back(*peer, now);
  return true;
}

bool BackgroundLane::poll_reports(p2p::Context& cx) {
  auto polled = reports_.second.poll_recv(cx);
  if (polled.is_pending()) return false;
  auto report = polled.take();
  if (!report) return false;
  take_report(std::move(*report));
  return true;
}

}  // namespace corvetail::app::downloads
