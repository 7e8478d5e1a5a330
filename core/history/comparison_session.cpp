/*
 * Drives one comparison as a state machine: next_action names the step to carry out, and the
 * matching method takes its result and moves the state on. A session goes from begin_session
 * through take_round_answer until settle splits the differences into a need list and changes to
 * the excess notes; plan_fetch then sifts the needs, and take_batch_reply works through the queue.
 * end_session either starts another session or finishes. Statistics and the transient items last
 * for the whole comparison, while begin_session resets the flags and the floor. A result that
 * arrives in the wrong state is ignored.
 */
#include "core/history/comparison_session.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <limits>

#include "p2p/util/utf8.hpp"

namespace corvetail::core {

namespace {

// Stamps are unsigned in an item but signed in the store; above this limit the cast in time_of
// would give a negative time.
constexpr std::uint64_t kMaxTime = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());

std::int64_t time_of(const ReconItem& item) { return static_cast<std::int64_t>(item.stamp); }

bool valid_item(const ReconItem& item) {
  return item.stamp <= kMaxTime && !item.id.empty() && item.id.size() <= 128 && is_utf8(item.id);
}

// The list must be ascending in the order of ReconItem, or the binary search can miss an item that
// is there.
bool sorted_holds(const std::vector<ReconItem>& items, const ReconItem& item) {
  return std::binary_search(items.begin(), items.end(), item);
}

}  // namespace

std::string_view comparison_stop_text(ComparisonStop code) {
  switch (code) {
    case ComparisonStop::NoAnswer: return "sin respuesta";
    case ComparisonStop::Failure: return "fallo";
    case ComparisonStop::Disconnected: return "desconectado";
    case ComparisonStop::Metered: return "red medida";
    case ComparisonStop::TransientRefusal:
      return "rechazo pasajero (sus límites, su red medida u otro motivo pasajero)";
    case ComparisonStop::NoRecon: return "no habla la reconciliación";
    case ComparisonStop::NotMyAccount: return "no reconcilia conmigo (no me ve como de su cuenta)";
    case ComparisonStop::OffProtocol: return "respuesta fuera de la norma";
    case ComparisonStop::NothingForMe: return "no tiene nada para mí";
    case ComparisonStop::SessionsExhausted: return "sesiones agotadas";
    case ComparisonStop::TransientLeft: return "descartes pasajeros pendientes";
    case ComparisonStop::BrokenAnswer: return "respuesta rota";
    case ComparisonStop::LeftGroup: return "se salió del grupo";
  }
  return "fallo";
}

ComparisonSession::ComparisonSession(ComparisonSettings settings) : settings_(settings) {
  // A batch size of 0 would cut empty batches, which take_batch_reply ignores, so the fetching
  // would never advance.
  settings_.batch_size = std::max<std::size_t>(settings_.batch_size, 1);
}

// Asking again without feeding a result repeats the same action, since a batch once cut stays in
// current_batch_ until its reply comes. The loop is there for the case where ending a session
// changes the state and the new state has to be looked at.
ComparisonAction ComparisonSession::next_action() {
  using Kind = ComparisonAction::Kind;
  for (;;) {
    switch (state_) {
      case State::Start: return {.kind = Kind::StartSession};
      case State::RoundMessage:
        return {.kind = Kind::SendRound,
                .message = round_message_,
                .key = round_ ? key_ : ReconKey{},
                .scope_class = settings_.scope_class};
      case State::NeedList: return {.kind = Kind::PlanNeeds, .items = need_list_};
      case State::Fetching: {
        if (current_batch_.empty()) {
          if (fetch_queue_.empty()) {
            end_session(false);
            continue;
          }
          // With 1,200 items queued and a batch size of 500, the batches hold 500, 500 and 200
          // items if each one is fully accounted for.
          auto take = std::min(fetch_queue_.size(), settings_.batch_size);
          current_batch_.assign(fetch_queue_.begin(), fetch_queue_.begin() + static_cast<std::ptrdiff_t>(take));
          fetch_queue_.erase(fetch_queue_.begin(), fetch_queue_.begin() + static_cast<std::ptrdiff_t>(take));
        }
        return {.kind = Kind::FetchBatch, .items = current_batch_};
      }
      case State::Finished:
        return {.kind = Kind::Finished, .stopped = stopped_, .code = stop_code_, .sibling_total = sibling_total_};
    }
  }
}

void ComparisonSession::finish(bool stopped, ComparisonStop code) {
  state_ = State::Finished;
  stopped_ = stopped;
  stop_code_ = code;
}

// Both settle and the end of the session call this, so counted_ keeps one round exchange from
// being added twice. It reads the engine and therefore has to run before round_ is reset.
void ComparisonSession::count_round() {
  if (!round_ || counted_) return;
  stats_.rounds += round_->engine.rounds();
  stats_.bytes_sent += round_->engine.bytes_sent();
  stats_.bytes_received += round_->engine.bytes_received();
  counted_ = true;
}

void ComparisonSession::stop_session(ComparisonStop code) {
  // The first outcome stands: a late stop cannot replace the code of a finished comparison.
  if (state_ == State::Finished) return;
  fetch_queue_.clear();
  count_round();
  round_.reset();
  finish(true, code);
}

void ComparisonSession::begin_session(std::vector<ReconItem> own_items, std::vector<ReconItem> excess_notes,
                                      const ReconKey& key) {
  // Counted before the engine is created, so a session that fails to start also uses up one of
  // session_cap.
  stats_.sessions += 1;
  pending_floor_.reset();
  progress_ = false;
  ran_ = false;
  converged_ = false;
  counted_ = false;
  superseded_in_session_ = 0;
  left_out_.clear();
  stale_notes_.clear();
  // Splits the notes by whether the item is still held, keeping their order; excess_notes must be
  // ascending because left_out_ is binary searched next. With own items a, b, c and notes b, x, b
  // is left out, x is stale, and a and c are reconciled. The split must come before the erase,
  // which removes from own_items the very items it looks for.
  for (auto& note : excess_notes) (sorted_holds(own_items, note) ? left_out_ : stale_notes_).push_back(std::move(note));
  std::erase_if(own_items, [&](const ReconItem& item) { return sorted_holds(left_out_, item); });
  own_items_ = std::move(own_items);
  key_ = key;
  auto engine = ReconSession::create(key, settings_.limits, true);
  if (!engine) return finish(true, ComparisonStop::Failure);
  // The same own_items_ is handed to the engine again with each reply and is walked by settle, so
  // it must not change during the session.
  auto first = engine->start_session(own_items_);
  if (!first) return finish(true, ComparisonStop::Failure);
  round_.emplace(Round{std::move(*engine), std::nullopt});
  ran_ = true;
  round_message_ = std::move(*first);
  state_ = State::RoundMessage;
}

void ComparisonSession::take_round_answer(std::variant<ComparisonStop, RoundAnswer> answer) {
  if (state_ != State::RoundMessage) return;
  if (auto* code = std::get_if<ComparisonStop>(&answer)) return stop_session(*code);
  auto& reply = std::get<RoundAnswer>(answer);
  sibling_total_ = reply.sibling_total;
  if (sibling_total_ == 0) return stop_session(ComparisonStop::NothingForMe);
  if (!round_) return stop_session(ComparisonStop::Failure);
  // There are three results: another message to send, an empty value when the exchange is
  // complete, or an error. Reaching the round limit is an error that still settles, with the
  // differences found so far; other errors end the comparison.
  auto next = round_->engine.handle_reply(own_items_, reply.message);
  if (next && *next) {
    round_message_ = std::move(**next);
    return;
  }
  if (next) return settle(true);
  if (next.error().kind == ReconError::Kind::NoConvergence) return settle(false);
  stop_session(ComparisonStop::BrokenAnswer);
}

bool ComparisonSession::left_out_holds(const ReconItem& item) const { return sorted_holds(left_out_, item); }

// Turns the engine's two difference sets into the need list and the changes to the sibling's
// excess notes. The changes wait in the pending lists until plan_fetch hands them out, so a stop
// in between leaves them undelivered.
void ComparisonSession::settle(bool converged) {
  converged_ = converged;
  const auto& have = round_->engine.peer_lacks();
  const auto& need = round_->engine.need();
  need_list_.assign(need.begin(), need.end());
  stats_.missing += need_list_.size();

  // The boundary is the greatest item the sibling is known to hold: the last own item it does not
  // lack, or a greater needed one. Extras from there on are the tail, which is counted but not
  // noted. With own items 10, 20, 30, 40 of which the sibling lacks 20 and 40, the boundary is 30,
  // so 20 is a candidate and 40 is tail. If 50 is needed as well, the boundary is 50 and both are
  // candidates.
  std::optional<ReconItem> boundary;
  for (auto it = own_items_.rbegin(); it != own_items_.rend(); ++it) {
    if (!have.contains(*it)) {
      boundary = *it;
      break;
    }
  }
  if (!need.empty() && (!boundary || *need.rbegin() > *boundary)) boundary = *need.rbegin();

  std::vector<ReconItem> candidates, run_candidates;
  std::uint64_t tail = 0, long_runs = 0;
  std::size_t run_length = 0;
  // A run is a stretch of items the sibling lacks with no item it holds in between. Kept notes and
  // tail items lengthen it too: with long_run at 32, 20 kept notes and 13 new extras make 33, so
  // the 13 are counted as a long run and not noted.
  auto end_run = [&] {
    if (run_length > settings_.long_run) {
      long_runs += run_candidates.size();
    } else {
      candidates.insert(candidates.end(), run_candidates.begin(), run_candidates.end());
    }
    run_candidates.clear();
    run_length = 0;
  };
  std::vector<ReconItem> kept_notes, removals;
  std::size_t own = 0, note = 0;
  // Merges two ascending lists that share no item, because begin_session took the left-out items
  // from own_items_. Runs are thus measured over everything held here, noted or not.
  while (own < own_items_.size() || note < left_out_.size()) {
    bool take_own = note == left_out_.size() || (own < own_items_.size() && own_items_[own] < left_out_[note]);
    if (take_own) {
      const auto& item = own_items_[own++];
      if (!have.contains(item)) {
        end_run();
        continue;
      }
      ++run_length;
      // Without a boundary the sibling is not known to hold anything, and all the extras count as
      // tail.
      if (boundary && item < *boundary) {
        run_candidates.push_back(item);
      } else {
        ++tail;
      }
    } else {
      const auto& item = left_out_[note++];
      // This item was withheld from the session, so if it appears as needed the sibling has it now
      // and the note no longer holds.
      if (need.contains(item)) {
        removals.push_back(item);
        end_run();
      } else {
        kept_notes.push_back(item);
        ++run_length;
      }
    }
  }
  end_run();

  std::uint64_t no_room = 0;
  // Over the cap, the greatest item of the two lists goes first; both are ascending, so comparing
  // their last items is enough. With a cap of 3, notes 10 and 40 and candidates 20 and 30, note 40
  // is dropped. A dropped note must also be listed as a removal, while a dropped candidate was
  // never noted and is only counted.
  while (kept_notes.size() + candidates.size() > settings_.excess_cap) {
    bool drop_candidate = kept_notes.empty() || (!candidates.empty() && candidates.back() > kept_notes.back());
    if (drop_candidate) {
      candidates.pop_back();
      ++no_room;
    } else {
      removals.push_back(kept_notes.back());
      kept_notes.pop_back();
    }
  }
  removals.insert(removals.end(), stale_notes_.begin(), stale_notes_.end());
  stale_notes_.clear();
  pending_additions_ = std::move(candidates);
  pending_removals_ = std::move(removals);

  stats_.extras += have.size();
  stats_.extras_tail += tail;
  stats_.extras_long_runs += long_runs;
  stats_.extras_no_room += no_room;
  count_round();
  round_report_ = RoundReport{.session = stats_.sessions,
                              .rounds = round_->engine.rounds(),
                              .bytes_sent = round_->engine.bytes_sent(),
                              .bytes_received = round_->engine.bytes_received(),
                              .missing = need_list_.size(),
                              .sibling_total = sibling_total_,
                              .converged = converged,
                              .extras = have.size(),
                              .noted = pending_additions_.size(),
                              .tail = tail,
                              .long_runs = long_runs,
                              .no_room = no_room,
                              .left_out = left_out_.size()};
  state_ = State::NeedList;
}

std::optional<RoundReport> ComparisonSession::take_round_report() { return std::exchange(round_report_, std::nullopt); }

// Sorts each needed item into the first case that fits, so the order of the tests matters, and
// queues the rest for fetching. It works once per settling, because the state moves on at the
// start.
FetchPlan ComparisonSession::plan_fetch(const std::set<Bytes>& tombstoned,
                                        const std::map<Bytes, std::int64_t>& local_times) {
  FetchPlan plan;
  if (state_ != State::NeedList) return plan;
  state_ = State::Fetching;
  std::vector<ReconItem> to_ask;
  for (auto& item : need_list_) {
    auto local = local_times.find(item.id);
    if (!valid_item(item)) {
      ++plan.invalid;
    } else if (round_ && left_out_holds(item) && local != local_times.end() && local->second == time_of(item)) {
      ++plan.already_held;
    } else if (tombstoned.contains(item.id)) {
      ++plan.removed_tombstoned;
    } else if (local != local_times.end() && local->second >= time_of(item)) {
      ++plan.removed_superseded;
      plan.known_absent.push_back({item, KnownAbsentReason::NewerHere});
    } else if (transient_.contains(item)) {
      ++plan.removed_transient;
    } else {
      to_ask.push_back(item);
    }
  }
  need_list_.clear();
  stats_.removed_tombstoned += plan.removed_tombstoned;
  stats_.removed_superseded += plan.removed_superseded;
  stats_.already_held += plan.already_held;
  stats_.removed_transient += plan.removed_transient;
  stats_.invalid += plan.invalid;
  if (round_) {
    superseded_in_session_ += plan.removed_superseded;
    stats_.excess_noted += pending_additions_.size();
    stats_.excess_unnoted += pending_removals_.size();
    plan.excess_additions = std::exchange(pending_additions_, {});
    plan.excess_removals = std::exchange(pending_removals_, {});
  }
  plan.to_ask = to_ask.size();
  if (!to_ask.empty()) {
    // The need list is ascending, so its last item is read as the newest and its first as the
    // oldest. Transient items are still owed and can raise the upper end.
    auto newest = time_of(to_ask.back());
    if (!transient_.empty()) newest = std::max(newest, time_of(*transient_.rbegin()));
    plan.requested_range = {newest, time_of(to_ask.front())};
    fetch_queue_ = std::move(to_ask);
    current_batch_.clear();
  }
  // Needs the queue already filled and round_ still present, so it stands after the one and before
  // end_session, which resets the other.
  plan.pending_floor = compute_pending_floor();
  plan.converged = round_ && converged_;
  if (plan.to_ask == 0) end_session(plan.removed_transient > 0);
  return plan;
}

// Gives a time just above the newest item still owed, or the oldest time asked for once nothing is
// owed; a round that did not converge gives none. Within a session the floor only goes down. With
// items at 50 and 90 fetched one at a time, it is 91 at the plan, still 91 after 50 is settled,
// and 50 after 90 is.
std::optional<std::int64_t> ComparisonSession::compute_pending_floor() {
  if (!round_ || !converged_) return std::nullopt;
  std::optional<std::int64_t> candidate;
  std::optional<std::int64_t> newest_pending;
  for (const auto& item : fetch_queue_) newest_pending = std::max(newest_pending.value_or(time_of(item)), time_of(item));
  if (!transient_.empty()) {
    auto t = time_of(*transient_.rbegin());
    newest_pending = std::max(newest_pending.value_or(t), t);
  }
  if (newest_pending) {
    // Adding 1 to the greatest time would overflow, so that time is used as it is.
    candidate = *newest_pending == std::numeric_limits<std::int64_t>::max() ? *newest_pending : *newest_pending + 1;
  } else {
    candidate = round_->oldest_asked;
  }
  if (!candidate) return std::nullopt;
  pending_floor_ = pending_floor_ ? std::min(*pending_floor_, *candidate) : *candidate;
  return pending_floor_;
}

FetchPlan ComparisonSession::take_batch_reply(std::variant<ComparisonStop, std::vector<BatchEntry>> reply) {
  FetchPlan plan;
  if (state_ != State::Fetching || current_batch_.empty()) return plan;
  if (auto* code = std::get_if<ComparisonStop>(&reply)) {
    stop_session(*code);
    return plan;
  }
  std::map<ReconItem, BatchStatus> outcomes;
  // emplace keeps the first entry when an item is repeated, and entries for items that were not
  // asked for are never looked up.
  for (auto& entry : std::get<std::vector<BatchEntry>>(reply)) outcomes.emplace(std::move(entry.item), entry.status);
  auto batch = std::exchange(current_batch_, {});
  stats_.batches += 1;
  stats_.asked += batch.size();
  // Recorded before the floor is computed, which falls back on it when the queue runs empty.
  if (round_) {
    auto oldest = time_of(batch.front());
    for (const auto& item : batch) oldest = std::min(oldest, time_of(item));
    round_->oldest_asked = std::min(round_->oldest_asked.value_or(oldest), oldest);
  }
  std::vector<ReconItem> again;
  bool arrived = false;
  for (const auto& item : batch) {
    auto found = outcomes.find(item);
    // An item the answer does not mention is treated as not arrived and is asked for again.
    auto status = found == outcomes.end() ? BatchStatus::NotArrived : found->second;
    arrived = arrived || status != BatchStatus::NotArrived;
    switch (status) {
      case BatchStatus::Tombstoned: ++stats_.tombstoned_at_save; break;
      case BatchStatus::NewerHere:
        ++stats_.newer_here;
        plan.known_absent.push_back({item, KnownAbsentReason::NewerHere});
        break;
      case BatchStatus::Rejected:
        ++stats_.rejected;
        plan.known_absent.push_back({item, KnownAbsentReason::Rejected});
        break;
      case BatchStatus::Transient:
        ++stats_.transient;
        transient_.insert(item);
        break;
      case BatchStatus::NotServed:
        ++stats_.not_served;
        plan.known_absent.push_back({item, KnownAbsentReason::NotServed});
        break;
      case BatchStatus::NotArrived:
        ++stats_.not_arrived;
        again.push_back(item);
        break;
      default: ++stats_.stored; break;
    }
  }
  // At least one item must be accounted for. Each accepted reply therefore shortens the queue, and
  // a sibling that keeps answering with nothing cannot hold the comparison in a loop.
  if (!arrived) {
    stop_session(ComparisonStop::BrokenAnswer);
    return {};
  }
  progress_ = true;
  fetch_queue_.insert(fetch_queue_.begin(), again.begin(), again.end());
  plan.pending_floor = compute_pending_floor();
  plan.converged = round_ && converged_;
  if (fetch_queue_.empty()) end_session(false);
  return plan;
}

// Chooses between another session and the end. Any progress calls for a new session, so a
// comparison that fetched something completes only after a later session converges with nothing
// more gained. With session_cap at 4, progress in the fourth session ends as SessionsExhausted.
void ComparisonSession::end_session(bool transient_left) {
  bool ran = round_.has_value();
  count_round();
  round_.reset();
  // A round that did not converge earns another session even without arrivals if it found
  // superseded items, whose known-absent notes were handed out with the plan.
  if (progress_ || (ran && !converged_ && superseded_in_session_ > 0)) {
    if (stats_.sessions < settings_.session_cap) {
      state_ = State::Start;
    } else {
      finish(true, ComparisonStop::SessionsExhausted);
    }
  } else if (transient_left) {
    finish(true, ComparisonStop::TransientLeft);
  } else if (ran && converged_) {
    // The code carries no meaning here, because stopped is false.
    finish(false, ComparisonStop::Failure);
  } else {
    finish(true, ComparisonStop::SessionsExhausted);
  }
}

std::string comparison_plan_line(std::string_view short_group, const FetchPlan& plan) {
  return fmt::format(
      "[HIST] {} quitados antes de pedir: {} con lápida, {} superados, {} recuperados, {} pasajeros, {} no válidos; "
      "se piden {}",
      short_group, plan.removed_tombstoned, plan.removed_superseded, plan.already_held, plan.removed_transient,
      plan.invalid, plan.to_ask);
}

std::string comparison_round_line(std::string_view short_group, const RoundReport& r) {
  // The placeholder right after the sibling's total stays empty unless the round did not converge.
  return fmt::format(
      "[HIST] {} comparación {}: {} rondas, {}+{} B; faltan {} de {}{}; sobran {} (se anotan {}, {} de la cola, {} en "
      "rachas largas, {} sin sitio), {} dejados fuera",
      short_group, r.session, r.rounds, r.bytes_sent, r.bytes_received, r.missing, r.sibling_total,
      r.converged ? "" : ", en el tope de rondas", r.extras, r.noted, r.tail, r.long_runs, r.no_room, r.left_out);
}

}  // namespace corvetail::core
