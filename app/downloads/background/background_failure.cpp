/*
 * Decides what follows a failed background download and carries it out on the lane's book, the
 * park, the log and the interface. handle_background_failure acts on the verdict of decide_retry:
 * it reports a retry, logs a deferral or parks the object. A "not found" takes another path:
 * apply_not_found_outcome reads the report of a provider search and either queues the object again
 * or passes it to park_download_not_found.
 */
#include "app/downloads/background/background_failure.hpp"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <nlohmann/json.hpp>

#include "app/downloads/download_parts.hpp"
#include "app/program/log_text.hpp"

namespace corvetail::app::downloads {
namespace {

using swarm_task::truncate_utf8;

constexpr auto kFastFailureSecs = 7;

void emit_searching(const EmitEvent& emit, nlohmann::json payload) {
  if (emit) emit("media-searching", payload.dump());
}

double seconds_of(p2p::Duration took) { return std::chrono::duration<double>(took).count(); }

std::string case_text(std::string_view label, const BackgroundFailure& failure) {
  if (const auto* init = std::get_if<InitFailed>(&failure)) {
    return fmt::format("Init failed for {} ({}) in {:.1f}s", label, init->text, seconds_of(init->took));
  }
  // Relies on the variant having just two alternatives; with a third, std::get would throw here
  // and in report_retry.
  const auto& stuck = std::get<Stuck>(failure);
  return fmt::format("{} stuck (no progress in {}s, bytes={}/{}){}", label, stuck.seconds, stuck.bytes_received,
                     stuck.total_size, stuck.note);
}

// The event differs by failure: "init_failed" carries the reason, "stuck" the byte counts, so a
// reader of the payload has to look at the phase first.
void report_retry(std::string_view cid, std::string_view label, const BackgroundFailure& failure, bool fast,
                  const RetryVerdict& verdict, const EmitEvent& emit) {
  if (const auto* init = std::get_if<InitFailed>(&failure)) {
    spdlog::warn("[MEDIA-SWARM] Init failed for {} ({}) in {:.1f}s: retry in {}s (attempt {}, fast_fail={})", label,
                 init->text, seconds_of(init->took), verdict.delay_secs, verdict.attempt, fast);
    emit_searching(emit, {{"cid", cid},
                          {"attempt", verdict.attempt},
                          {"next_retry_secs", verdict.delay_secs},
                          {"phase", "init_failed"},
                          {"reason", init->text}});
    return;
  }
  const auto& stuck = std::get<Stuck>(failure);
  spdlog::warn("[MEDIA-SWARM] {} stuck (no progress in {}s, bytes={}/{}): scheduling retry in {}s (attempt {}){}", label,
               stuck.seconds, stuck.bytes_received, stuck.total_size, verdict.delay_secs, verdict.attempt, stuck.note);
  emit_searching(emit, {{"cid", cid},
                        {"attempt", verdict.attempt},
                        {"next_retry_secs", verdict.delay_secs},
                        {"phase", "stuck"},
                        {"bytes_received", stuck.bytes_received},
                        {"total_size", stuck.total_size}});
}

}  // namespace

std::string format_stalled_requests_note(const ChunkLedger& ledger, std::string_view cid, p2p::Instant now) {
  // No age means the ledger has no pending request for this cid, which is told apart from requests
  // that went out and got no answer.
  const auto age = ledger.ledger_oldest_pending_age(cid, now);
  if (!age) return " · sin peticiones en el cable";
  // The cast drops the fraction: an age of 59.9 s is shown as 59 s.
  return fmt::format(" · peticiones sin respuesta desde hace {} s",
                     std::chrono::duration_cast<std::chrono::seconds>(*age).count());
}

DeviceFlags device_flags(const NetworkCost& cost, bool foreground) {
  // Mode 0 returns the default flags before foreground is looked at, so that argument has no
  // effect there.
  if (cost.mode.load() == 0) return {};
  return DeviceFlags{foreground, !cost.metered(), true};
}

bool fast_failure(std::string_view text, p2p::Duration took) {
  // Whole seconds are compared, so 7.9 s counts as 7 and is fast, while 8.0 s is not. A time-out
  // is never fast, however soon it came.
  return !failure_timed_out(text) && std::chrono::duration_cast<std::chrono::seconds>(took).count() <= kFastFailureSecs;
}

RetryVerdict handle_background_failure(std::string_view cid, const p2p::PeerId& peer, const BackgroundFailure& failure,
                                       bool fast, bool head_start, DeviceFlags device, const AppState& state,
                                       const EmitEvent& emit,
                                       BackgroundBook& book, p2p::Instant now) {
  const auto verdict =
      decide_retry(LaneKind::Background, cid, peer, fast, false, device, book.attempts, book.retries, now);
  const auto label = truncate_utf8(cid, 16);
  switch (verdict.kind) {
    case RetryVerdict::Kind::Retry:
      report_retry(cid, label, failure, fast, verdict, emit);
      break;
    // A deferral is only logged; unlike the other two verdicts it sends no event to the interface.
    case RetryVerdict::Kind::Deferred:
      spdlog::info("[MEDIA-SWARM] {}: reintento aplazado ({}), no cuenta (attempt {})", case_text(label, failure),
                   device.held_cause(), verdict.attempt);
      break;
    case RetryVerdict::Kind::Exhausted: {
      const auto holders = state.downloads->source_hub->park_holders(cid, peer);
      state.downloads->park->park_transient(cid, holders);
      spdlog::warn("[MEDIA-SWARM] {}: aparcado 20 min tras {} intentos sin progreso (presupuesto del móvil) · {}",
                   case_text(label, failure), verdict.attempt, park_holders_text(holders));
      // Leaving tried lets the lane admit the object again later, and leaving not_found_once means
      // an earlier "not found" no longer counts towards the next one.
      book.tried.erase(std::string(cid));
      book.not_found_once.erase(std::string(cid));
      if (head_start) state.downloads->head_starts->note_start_without_complete_source(cid);
      emit_searching(emit, {{"cid", cid},
                            {"attempt", verdict.attempt},
                            {"next_retry_secs", kParkedRetrySecs},
                            {"phase", "parked_transient"}});
      break;
    }
  }
  return verdict;
}

bool whole_piece_retry_due(const RetryVerdict& verdict, bool head_start, const CidSet& small_running) {
  // With a small download running, attempts 1 and 2 qualify and attempt 3 does not; a deferred or
  // exhausted verdict never does, whatever its attempt number.
  return verdict.kind == RetryVerdict::Kind::Retry && !head_start && (verdict.attempt == 1 || verdict.attempt == 2) &&
         !small_running.empty();
}

void park_download_not_found(std::string_view cid, std::string_view reason, const std::optional<p2p::PeerId>& asked,
                             BackgroundBook& book, const AppState& state, const EmitEvent& emit) {
  const std::string key(cid);
  // The caller's cid must not point into a key of these sets, because it is read again after the
  // erases.
  book.not_found_once.erase(key);
  book.tried.erase(key);
  book.asked_on_return.forget(key);
  const auto holders = state.downloads->source_hub->park_holders(cid, asked);
  state.downloads->park->park_not_found(cid, holders);
  // Parked again after the asks of a holder's return: the line is his return's.
  if (!asked || state.downloads->returns->line_while_back(*asked, state.timers->now())) {
    spdlog::info("[MEDIA-SWARM] {} aparcado ({}): sin reintentos hasta TTL, peer nuevo o la vuelta de quien la tiene "
                 "· {}",
                 truncate_utf8(cid, 16), reason, park_holders_text(holders));
  }
  emit_searching(emit, {{"cid", cid}, {"attempt", 0}, {"next_retry_secs", kParkedRetrySecs}, {"phase", "not_found"},
                        {"reason", reason}});
  state.downloads->lanes.lane_cids->erase(cid);
}

void apply_not_found_outcome(ProviderReport report, BackgroundBook& book, std::deque<MediaGesture>& queue,
                             const AppState& state, const EmitEvent& emit) {
  std::optional<p2p::PeerId> asked;
  // The waiting entry is used up by the report whatever it found. Without an entry asked stays
  // empty, and the park is then made with no asked peer.
  if (auto waited = book.dht_waiting.find(report.cid); waited != book.dht_waiting.end()) {
    asked = waited->second;
    book.dht_waiting.erase(waited);
  }
  if (report.providers.empty()) return park_download_not_found(report.cid, report.text, asked, book, state, emit);
  spdlog::info("[MEDIA-SWARM] {} not-found por candidatos locales pero {} proveedor(es) DHT — reintento por ellos",
               truncate_utf8(report.cid, 16), report.providers.size());
  state.downloads->park->unpark(report.cid);
  // The first provider goes into the gesture below, so only the others are recorded as holders: of
  // A, B and C, A is queued and B and C are recorded. A single provider leaves nothing to record.
  if (report.providers.size() >= 2) {
    state.media_holders->record(report.cid, std::span(report.providers).subspan(1));
  }
  // The object must leave tried, or the lane would not admit the gesture queued next.
  book.tried.erase(report.cid);
  queue.push_back(MediaGesture{report.providers.front(), report.cid});
  state.downloads->lanes.lane_cids->erase(report.cid);
}

}  // namespace corvetail::app::downloads
