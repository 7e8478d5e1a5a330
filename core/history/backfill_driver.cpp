#include "core/history/backfill_driver.hpp"

#include <spdlog/spdlog.h>

#include <algorithm>

#include "core/history/requester_class.hpp"

namespace corvetail::core {
namespace {

std::uint32_t failure_limit(const BackfillTimings& timings) { return std::max<std::uint32_t>(1, timings.max_unanswered_tries); }

bool useful(const HistoryPageAnswer& page) { return page.total >= 1 || !page.timestamps.empty(); }

}  // namespace

BackfillDriver::BackfillDriver(std::string group_id, std::int64_t first_after, BackfillTimings timings)
    : group_id_(std::move(group_id)), timings_(timings) {
  progress_.cursor = first_after;
}

PageRequest BackfillDriver::next_request(const p2p::PeerId& peer, p2p::Instant now) {
  PageRequest request{next_id_++, peer, progress_.cursor};
  in_flight_deadline_ = now + timings_.request_deadline;
  return request;
}

std::vector<PageRequest> BackfillDriver::poll(p2p::Instant now, const std::vector<p2p::PeerId>& sources,
                                              bool holds_token) {
  if (phase_ == Phase::Finished) return {};
  if (!holds_token) {
    finish(BackfillOutcome::Stopped);
    return {};
  }
  switch (phase_) {
    case Phase::Pause:
      if (now < pause_until_) return {};
      return start_contact(now, sources);
    case Phase::Contact:
      if (contact_over(now)) close_contact(now);
      return {};
    case Phase::Paging:
      if (in_flight_) {
        if (now >= in_flight_deadline_) on_failure(in_flight_->id, HistoryRequestError::AskerDeadline, now);
        return {};
      }
      if (now < pause_until_) return {};
      in_flight_ = next_request(*progress_.principal, now);
      return {*in_flight_};
    case Phase::Finished: break;
  }
  return {};
}

// Every source that has not failed this run is asked at once. When every connected source has
// failed, all of them are asked again: their failures are already counted.
std::vector<PageRequest> BackfillDriver::start_contact(p2p::Instant now, const std::vector<p2p::PeerId>& sources) {
  std::vector<p2p::PeerId> asked;
  for (const auto& peer : sources) {
    if (!left_out_.contains(peer)) asked.push_back(peer);
  }
  if (asked.empty() && !sources.empty()) {
    left_out_.clear();
    asked = sources;
  }
  if (asked.empty()) {
    spdlog::debug("[HIST] {}: sin fuentes conectadas; se vuelve a mirar", first_chars(group_id_));
    pause_until_ = now + timings_.idle_recheck;
    return {};
  }
  phase_ = Phase::Contact;
  slots_.clear();
  contact_grace_.reset();
  contact_deadline_ = now + timings_.request_deadline;
  std::vector<PageRequest> requests;
  for (const auto& peer : asked) {
    slots_.push_back(Slot{PageRequest{next_id_++, peer, progress_.cursor}, std::nullopt, false});
    requests.push_back(slots_.back().request);
  }
  return requests;
}

bool BackfillDriver::contact_over(p2p::Instant now) const {
  const bool all_in = std::all_of(slots_.begin(), slots_.end(), [](const Slot& s) { return s.page || s.failed; });
  return all_in || (contact_grace_ && now >= *contact_grace_) || now >= contact_deadline_;
}

// The principal is the page with the greatest total; a later one replaces it only when strictly
// greater, so ties go to the source listed first.
void BackfillDriver::close_contact(p2p::Instant now) {
  const Slot* principal = nullptr;
  for (const auto& slot : slots_) {
    if (slot.failed) continue;
    if (!slot.page) {
      spdlog::info("[HIST] {}: {} no contestó en la gracia ({}ms); se sigue sin ella", first_chars(group_id_),
                   slot.request.peer.to_base58(),
                   std::chrono::duration_cast<std::chrono::milliseconds>(timings_.first_contact_grace).count());
      continue;
    }
    if (!principal || slot.page->total > principal->page->total) principal = &slot;
  }
  if (!principal) {
    slots_.clear();
    phase_ = Phase::Pause;
    return count_failure(now);
  }
  if (!useful(*principal->page)) {
    slots_.clear();
    spdlog::info("[HIST] {}: la fuente principal no tiene mensajes: nada que bajar", first_chars(group_id_));
    return finish(BackfillOutcome::Done);
  }
  const Slot chosen = *principal;
  const auto asked = slots_.size();
  slots_.clear();
  progress_.principal = chosen.request.peer;
  spdlog::info("[HIST] {}: relleno con {} fuente(s); principal {} total={} primera página after={}",
               first_chars(group_id_), asked, chosen.request.peer.to_base58(), chosen.page->total, chosen.request.after);
  phase_ = Phase::Paging;
  take_page(chosen.request.peer, *chosen.page, now);
}

void BackfillDriver::on_page(std::uint64_t id, const HistoryPageAnswer& answer, p2p::Instant now) {
  if (phase_ == Phase::Contact) {
    for (auto& slot : slots_) {
      if (slot.request.id != id || slot.page || slot.failed) continue;
      slot.page = answer;
      if (useful(answer) && !contact_grace_) contact_grace_ = now + timings_.first_contact_grace;
    }
    if (contact_over(now)) close_contact(now);
    return;
  }
  if (phase_ != Phase::Paging || !in_flight_ || in_flight_->id != id) return;  // abandoned: the saver kept it
  const auto responder = in_flight_->peer;
  in_flight_.reset();
  take_page(responder, answer, now);
}

void BackfillDriver::on_failure(std::uint64_t id, HistoryRequestError error, p2p::Instant now) {
  if (phase_ == Phase::Contact) {
    for (auto& slot : slots_) {
      if (slot.request.id != id || slot.page || slot.failed) continue;
      slot.failed = true;
      spdlog::info("[HIST] {}: {} no contestó al primer contacto: {}", first_chars(group_id_),
                   slot.request.peer.to_base58(), history_request_error_text(error));
      left_out_.insert(slot.request.peer);
    }
    if (contact_over(now)) close_contact(now);
    return;
  }
  if (phase_ != Phase::Paging || !in_flight_ || in_flight_->id != id) return;
  const auto request = *in_flight_;
  in_flight_.reset();
  spdlog::info("[HIST] {}: la página after={} de {} falló ({}); fallo {} de {}", first_chars(group_id_), request.after,
               request.peer.to_base58(), history_request_error_text(error), progress_.failures + 1,
               failure_limit(timings_));
  source_failed(request.peer, now);
}

// A page moves the cursor to just before its newest row, so rows sharing that second with the
// next page are asked again rather than skipped; a page that cannot move it is a failure.
void BackfillDriver::take_page(const p2p::PeerId& responder, const HistoryPageAnswer& answer, p2p::Instant now) {
  progress_.local_count = answer.local_count;
  if (!answer.timestamps.empty() && answer.unsaved_rows >= answer.timestamps.size()) {
    spdlog::warn("[HIST] {}: ninguna de las {} filas de {} pasó las comprobaciones", first_chars(group_id_),
                 answer.timestamps.size(), responder.to_base58());
    return source_failed(responder, now);
  }
  ++progress_.pages;
  progress_.rows += answer.timestamps.size();
  if (!answer.more) {
    spdlog::info("[HIST] {} completo {}/{} págs={} filas={}", first_chars(group_id_), answer.local_count,
                 answer.total, progress_.pages, progress_.rows);
    return finish(BackfillOutcome::Done);
  }
  const auto newest = answer.timestamps.empty() ? progress_.cursor
                                                : *std::max_element(answer.timestamps.begin(), answer.timestamps.end());
  const auto next = newest > INT64_MIN ? newest - 1 : newest;
  if (next <= progress_.cursor) {
    spdlog::info("[HIST] {}: la página after={} de {} no avanza", first_chars(group_id_), progress_.cursor,
                 responder.to_base58());
    return source_failed(responder, now);
  }
  progress_.cursor = next;
  progress_.failures = 0;
  pause_until_ = now + timings_.page_pause;
}

void BackfillDriver::source_failed(const p2p::PeerId& peer, p2p::Instant now) {
  left_out_.insert(peer);
  progress_.principal.reset();
  phase_ = Phase::Pause;
  count_failure(now);
}

void BackfillDriver::count_failure(p2p::Instant now) {
  ++progress_.failures;
  if (progress_.failures >= failure_limit(timings_)) {
    spdlog::warn("[HIST] {}: ninguna fuente contestó {} veces seguidas: relleno parado", first_chars(group_id_),
                 progress_.failures);
    return finish(BackfillOutcome::Failed);
  }
  phase_ = Phase::Pause;
  pause_until_ = now + timings_.failure_pause;
}

void BackfillDriver::finish(BackfillOutcome outcome) {
  phase_ = Phase::Finished;
  in_flight_.reset();
  slots_.clear();
  outcome_ = outcome;
}

std::optional<p2p::Instant> BackfillDriver::next_deadline() const {
  switch (phase_) {
    case Phase::Pause: return pause_until_;
    case Phase::Contact: return contact_grace_ ? std::min(*contact_grace_, contact_deadline_) : contact_deadline_;
    case Phase::Paging: return in_flight_ ? in_flight_deadline_ : pause_until_;
    case Phase::Finished: break;
  }
  return std::nullopt;
}

}  // namespace corvetail::core
