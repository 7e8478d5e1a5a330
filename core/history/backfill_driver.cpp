/*
 * Pages one group's history from other peers as a state machine that does no network work itself:
 * poll returns the requests to send, on_page and on_failure take what came of them, and
 * next_deadline says when to poll again. A run starts in a pause, asks all usable sources at once
 * (the contact), picks a principal from the answers, and then asks one page at a time. The ladder
 * holds the true position and progress_ copies it after each accepted page. Failures lead back to
 * a pause, with another source tried next, until the limit ends the run. Time enters only as the
 * `now` of each call.
 */
#include "core/history/backfill_driver.hpp"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <limits>
#include <utility>

#include "core/history/history_settings.hpp"
#include "core/store/groups.hpp"
#include "core/store/messages_read.hpp"
#include "core/store/settings.hpp"
#include "p2p/util/overloaded.hpp"
#include "p2p/util/utf8.hpp"

namespace corvetail::core {
namespace {

namespace reason = backfill_reason;
// Asking for what comes after the greatest possible time brings a total but no rows, which is
// enough to size the ladder.
constexpr std::int64_t kProbe = std::numeric_limits<std::int64_t>::max();

// A setting of 0 counts as 1, so the first failure ends the run and the log reads 1 of 1.
std::uint32_t failure_limit(const BackfillTimings& timings) { return std::max<std::uint32_t>(1, timings.max_unanswered_tries); }

// A probe's answer has a total and no rows, and a page may carry rows with a total of 0; either
// shows that there is history.
bool useful(const HistoryPageAnswer& page) { return page.total >= 1 || !page.timestamps.empty(); }

// Adding 1 to the probe value would overflow a signed integer, so it stays as it is.
std::int64_t plus_one(std::int64_t x) { return x == kProbe ? x : x + 1; }

// A failed read and a missing setting look the same to the caller: no read position.
std::optional<std::int64_t> read_position(SqliteStore& store, const std::string& group_id) {
  auto text = get_config(store, std::string(kReadCursorPrefix) + group_id);
  if (!text || !*text) return std::nullopt;
  return parse_config_int(trim_white_space(**text));
}

// The source after `current` in `sources`, wrapping and passing over those left out; when every
// other source is left out they are all asked again, since their failures are already counted.
// A source that gave up is passed over whatever happens; none when only such are left.
std::optional<p2p::PeerId> next_source(const std::vector<p2p::PeerId>& sources, const std::optional<p2p::PeerId>& current,
                                       std::set<p2p::PeerId>& left_out,
                                       const std::function<bool(const p2p::PeerId&)>& given_up) {
  if (sources.empty()) return std::nullopt;
  const auto at = current ? std::find(sources.begin(), sources.end(), *current) : sources.end();
  // Without a current source, or with one no longer listed, the search starts as if the last had
  // been current, so index 0 is tried first. With three sources and the current one at index 1,
  // the order is 2, 0, 1.
  const std::size_t from = at == sources.end() ? sources.size() - 1 : static_cast<std::size_t>(at - sources.begin());
  const auto first = [&](bool passing_left_out) -> std::optional<p2p::PeerId> {
    // The last step comes back to the current source itself, so a lone source can be chosen again
    // after it failed.
    for (std::size_t i = 1; i <= sources.size(); ++i) {
      const auto& candidate = sources[(from + i) % sources.size()];
      if (!given_up(candidate) && !(passing_left_out && left_out.contains(candidate))) return candidate;
    }
    return std::nullopt;
  };
  if (auto found = first(true)) return found;
  left_out.clear();
  return first(false);
}

}  // namespace

LadderPage ladder_page_of(const HistoryPageAnswer& page) {
  LadderPage out;
  out.has_bounds = !page.timestamps.empty();
  if (out.has_bounds) {
    const auto [low, high] = std::minmax_element(page.timestamps.begin(), page.timestamps.end());
    out.first = *low;
    out.last = *high;
  }
  out.total = page.total;
  out.count = page.local_count;
  // A full page counts as having more behind it even when the responder does not say so; otherwise
  // the ladder could take the end of a page for the end of the history.
  out.more = page.more || page.timestamps.size() >= kFullPageRows;
  out.last_row = page.last_row;
  return out;
}

// From the newest local message on, from where the sibling delta starts, or the probe.
std::int64_t first_after_of(const BackfillStart& start) {
  if (start.first_after_override) return *start.first_after_override;
  // Pages hold what comes after the given time, so a resumed run steps back one second: messages
  // that share the newest local second but are not stored here are asked for too.
  const auto newest = start.newest_local.value_or(0);
  return std::visit(Overloaded{
                        [](const reason::FillFromScratch&) { return kProbe; },
                        [](const reason::Preview&) { return kProbe; },
                        [&](const reason::FillResumed&) { return minus_one(newest); },
                        [&](const reason::ResumeSiblingCut&) { return minus_one(newest); },
                        [](const reason::DeltaWithSibling& r) { return minus_one(r.since); },
                        [](const reason::EnterGroup& r) { return minus_one(r.since); },
                    },
                    start.reason);
}

// Without a sibling page a run with a switch time hands over to the nerves at once.
std::optional<std::int64_t> switch_time_of(const BackfillStart& start) {
  // Only these two reasons carry a switch time. For the delta it is the time in the reason, for
  // the cut the newest local message, or 0 when there is none.
  if (const auto* delta = std::get_if<reason::DeltaWithSibling>(&start.reason)) return delta->since;
  if (std::holds_alternative<reason::ResumeSiblingCut>(start.reason)) return start.newest_local.value_or(0);
  return std::nullopt;
}

std::string_view backfill_outcome_name(BackfillOutcome outcome) {
  static constexpr std::string_view names[] = {"Done", "Stopped", "Failed", "Previewed", "NoSource"};
  // The enumerator's value is the index, so the array must keep the order of the enum and gain a
  // name with each new outcome.
  return names[static_cast<std::size_t>(outcome)];
}

// What is not copied here keeps the default of BackfillTimings, request_deadline among them.
BackfillTimings timings_of(const BackfillRun& run) {
  BackfillTimings timings;
  timings.page_pause = run.page_pause;
  timings.idle_recheck = run.idle_recheck;
  timings.failure_pause = run.failure_pause;
  timings.first_contact_grace = run.first_contact_grace;
  timings.max_unanswered_tries = run.max_unanswered_tries;
  return timings;
}

// Failed reads count as missing values: no newest time, creation at 0, no messages, not read.
BackfillStart BackfillStart::of(const BackfillRun& run) {
  BackfillStart start;
  start.group_id = run.group_id;
  start.reason = run.reason;
  start.started_at = run.started_at;
  start.window = run.window;
  if (auto newest = get_latest_message_timestamp(*run.store, run.group_id)) start.newest_local = *newest;
  // Read for a fill from scratch alone, since set_up_windows uses the read position for no other
  // reason.
  if (std::holds_alternative<reason::FillFromScratch>(run.reason)) start.read_ts = read_position(*run.store, run.group_id);
  if (auto group = get_group(*run.store, run.group_id); group && *group) start.created_at = (*group)->created_at;
  start.local_count = group_message_count(*run.store, run.group_id);
  start.host = run.host;
  start.store = run.store;
  start.refusals = run.refusals;
  // The callback holds its own copies of the host handle and the group id, so it does not refer to
  // `run` after this returns.
  start.standing = [host = run.host, group_id = run.group_id](const p2p::PeerId& peer) {
    return host->source_standing(group_id, peer);
  };
  return start;
}

// A run without host or store: no source events are noted, no saturated second is recorded and no
// window waits for a scroll. The override sets the first request whatever the reason is, and the
// greatest small_total leaves no total above it.
BackfillStart BackfillStart::single_pass(std::string group_id, std::int64_t first_after) {
  BackfillStart start;
  start.group_id = std::move(group_id);
  start.window.small_total = std::numeric_limits<std::int64_t>::max();
  start.first_after_override = first_after;
  return start;
}

// first_after_of reads the member start_, because the parameter has been moved from by then;
// start_ must therefore stay declared before first_after_. Without streaks from outside the run
// counts refusals in its own.
BackfillDriver::BackfillDriver(BackfillStart start, BackfillTimings timings)
    : start_(std::move(start)),
      timings_(timings),
      first_after_(first_after_of(start_)),
      refusals_(start_.refusals ? start_.refusals : std::make_shared<RefusalStreaks>()) {
  progress_.cursor = first_after_;
  progress_.local_count = start_.local_count;
  // The run is over before its first poll: that poll returns nothing, and the caller finds in
  // nerve_delta_ the time from which the nerves are to be asked.
  if (auto at = switch_time_of(start_)) {
    nerve_delta_ = NerveDeltaAsk{*at, "Switch-into"};
    finish(BackfillOutcome::Done);
  }
}

BackfillDriver::BackfillDriver(std::string group_id, std::int64_t first_after, BackfillTimings timings)
    : BackfillDriver(BackfillStart::single_pass(std::move(group_id), first_after), timings) {}

// The sibling's page replaces the switch to the nerves: with it there is history to page.
BackfillDriver::BackfillDriver(BackfillStart start, BackfillTimings timings, const SiblingFirstPage& first,
                               p2p::Instant now)
    : start_(std::move(start)),
      timings_(timings),
      first_after_(first_after_of(start_)),
      refusals_(start_.refusals ? start_.refusals : std::make_shared<RefusalStreaks>()),
      sibling_(first.sibling) {
  progress_.cursor = first_after_;
  progress_.local_count = start_.local_count;
  // No source was polled for this page, hence 0 asked. The run may already be finished on return,
  // when the page is of no use or completes the ladder.
  begin_windows(first.sibling, first.page, 0, now);
  // The sibling is not one of the polled sources: the next page goes to the first of them.
  progress_.source.reset();
}

bool BackfillDriver::is_preview() const { return std::holds_alternative<reason::Preview>(start_.reason); }

// Returns the requests the caller must send now, often none. Each call does at most one step of
// the current phase, and losing the token stops the run in whichever phase it is.
std::vector<PageRequest> BackfillDriver::poll(p2p::Instant now, const std::vector<p2p::PeerId>& sources,
                                              bool holds_token) {
  if (phase_ == Phase::Finished) return {};
  if (!holds_token) {
    finish(BackfillOutcome::Stopped);
    return {};
  }
  // Kept because close_contact and hands_over_short_end run on answers too, when no source list is
  // passed in.
  last_sources_ = sources;
  switch (phase_) {
    case Phase::Pause:
      // The pause is tested first, so the foreground gate is not consulted while there is nothing
      // to ask anyway.
      if (now < pause_until_ || !may_ask(now, holds_token)) return {};
      return start_contact(now, sources);
    case Phase::Contact:
      if (contact_over(now)) close_contact(now);
      return {};
    case Phase::Paging:
      if (in_flight_) {
        // A request without an answer is failed here under its own id, taking the same path as a
        // failure reported from outside. The next page is not asked in this call but after the
        // pause that the failure sets.
        if (now >= in_flight_deadline_) on_failure(in_flight_->id, HistoryRequestError::AskerDeadline, now);
        return {};
      }
      // Set when a finished window waits for a scroll. The release may also end the run, which
      // returns false as well, so nothing is asked in either case.
      if (scroll_recheck_ && !scroll_released(now)) return {};
      if (now < pause_until_ || !may_ask(now, holds_token)) return {};
      return ask_page(now, sources);
    case Phase::Finished: break;
  }
  return {};
}

// Until this is called there is no gate and may_ask lets every request through.
void BackfillDriver::hold_in_background(std::function<bool()> is_foreground, p2p::Duration recheck) {
  is_foreground_ = std::move(is_foreground);
  gate_.emplace(start_.group_id, recheck);
}

// scroll_recheck_ is set only when these pushes are present, which is why scroll_released can use
// scroll_ without a test.
void BackfillDriver::wait_for_scroll_pushes(ScrollPushes pushes) { scroll_ = std::move(pushes); }

// A push that came while the network was not metered asked for nothing this run still owes:
// it goes, so that it cannot release a later wait.
bool BackfillDriver::window_waits_for_scroll(std::uint64_t local_count) {
  if (!start_.host || !start_.host->is_metered()) {
    scroll_->registry->clear_scroll_push(group_id());
    return false;
  }
  // The first window's worth comes without waiting. With per_window 500, a local count of 300 goes
  // on and 500 waits; a negative setting counts as 0, so every window waits.
  return local_count >= static_cast<std::uint64_t>(std::max<std::int64_t>(start_.window.per_window, 0));
}

bool BackfillDriver::scroll_released(p2p::Instant now) {
  // Asking the registry comes before the time test, so a push releases the window at once instead
  // of at the next recheck.
  switch (scroll_->registry->take_scroll_push(group_id(), scroll_->token, scroll_->wake)) {
    case ScrollPushWait::Pushed: scroll_recheck_.reset(); return true;
    case ScrollPushWait::Lost: finish(BackfillOutcome::Stopped); return false;
    case ScrollPushWait::Waiting: break;
  }
  if (now < *scroll_recheck_) return false;
  // While no push comes, the network is looked at again at each recheck, so a run held on a
  // metered network goes on by itself once it is no longer metered.
  if (!window_waits_for_scroll(progress_.local_count)) {
    scroll_recheck_.reset();
    return true;
  }
  scroll_recheck_ = now + scroll_->recheck;
  return false;
}

// False means either wait or stopped; after a stop the phase is already Finished, so the caller
// can return nothing in both cases.
bool BackfillDriver::may_ask(p2p::Instant now, bool holds_token) {
  if (!gate_) return true;
  switch (gate_->check(now, is_foreground_(), holds_token)) {
    case ForegroundGate::Verdict::Go: return true;
    case ForegroundGate::Verdict::Wait: return false;
    case ForegroundGate::Verdict::Stop: break;
  }
  finish(BackfillOutcome::Stopped);
  return false;
}

// Every source that has not failed this run is asked at once.
std::vector<PageRequest> BackfillDriver::start_contact(p2p::Instant now, const std::vector<p2p::PeerId>& sources) {
  // When every source has given up this has already finished the run, so there is nothing left to
  // set here.
  if (all_given_up(sources)) return {};
  const auto pick = [&](bool passing_left_out) {
    std::vector<p2p::PeerId> picked;
    for (const auto& peer : sources) {
      if (!refusals_->given_up(group_id(), peer) && !(passing_left_out && left_out_.contains(peer))) {
        picked.push_back(peer);
      }
    }
    return picked;
  };
  auto asked = pick(true);
  // When all usable sources were left out, the marks are dropped and they are asked again; those
  // given up stay excluded in the second pick too.
  if (asked.empty() && !sources.empty()) {
    left_out_.clear();
    asked = pick(false);
  }
  // Reached only with no sources connected, since a list with a usable one gives a pick above. A
  // preview ends here, while a fill looks again after idle_recheck without counting a failure.
  if (asked.empty()) {
    if (is_preview()) {
      spdlog::debug("[HIST] {}: vista previa sin fuentes conectadas; se reintenta más tarde", group_short(group_id()));
      finish(BackfillOutcome::NoSource);
      return {};
    }
    spdlog::debug("[HIST] {}: sin fuentes conectadas; se vuelve a mirar", group_short(group_id()));
    pause_until_ = now + timings_.idle_recheck;
    return {};
  }
  phase_ = Phase::Contact;
  slots_.clear();
  contact_grace_.reset();
  contact_deadline_ = now + timings_.request_deadline;
  std::vector<PageRequest> requests;
  for (const auto& peer : asked) {
    // Each source gets the same starting time, which makes the answers comparable. The standing is
    // read once, so the ranking does not shift while the answers come in.
    slots_.push_back(Slot{PageRequest{next_id_++, peer, first_after_}, std::nullopt, false, standing_of(peer)});
    // Kept after the slots are cleared, so that an answer arriving once the contact is closed can
    // still be traced to its source.
    contact_asked_.insert_or_assign(slots_.back().request.id, peer);
    requests.push_back(slots_.back().request);
    note_source(peer, {SourceEvent::Kind::Asked});
  }
  return requests;
}

// The current source keeps paging while it is connected; one that went away is replaced by the
// first connected source without counting a failure.
std::vector<PageRequest> BackfillDriver::ask_page(p2p::Instant now, const std::vector<p2p::PeerId>& sources) {
  if (sources.empty()) {
    if (is_preview()) {
      spdlog::debug("[HIST] {}: vista previa sin fuentes conectadas a mitad; se rehace más tarde",
                    group_short(group_id()));
      finish(BackfillOutcome::NoSource);
      return {};
    }
    // The phase and the cursor stay, so paging goes on from the same place when a source returns.
    pause_until_ = now + timings_.idle_recheck;
    return {};
  }
  // From here at least one listed source can still be asked, so next_source finds one and the
  // dereferences below have a value.
  if (all_given_up(sources)) return {};
  const auto given_up = [this](const p2p::PeerId& peer) { return refusals_->given_up(group_id(), peer); };
  const auto& source = progress_.source;
  if (rotate_from_) {
    // Taking the value out makes the rotation happen once; the next page stays with the source
    // chosen here.
    const auto failed = *std::exchange(rotate_from_, std::nullopt);
    progress_.source = next_source(sources, failed, left_out_, given_up);
    // The source that takes over from a failed principal leads the fill from now on.
    if (progress_.principal == failed) progress_.principal = progress_.source;
  } else if (!source || std::find(sources.begin(), sources.end(), *source) == sources.end()) {
    auto replacement = next_source(sources, std::nullopt, left_out_, given_up);
    // `source` is a reference to progress_.source, so the log has to name the old one before the
    // assignment below replaces it. At the very start of paging after a sibling page there is no
    // old one and nothing to log.
    if (source) {
      spdlog::info("[HIST] {}: la fuente {} ya no está conectada; sigue con {} desde after={}",
                   group_short(group_id()), source->to_base58(), replacement->to_base58(), progress_.cursor);
    }
    progress_.source = replacement;
  } else if (given_up(*source)) {
    // Given up by another ask of the group (the node's catch-ups count in the same streaks).
    progress_.source = next_source(sources, source, left_out_, given_up);
  }
  auto start = start_for(*progress_.source);
  // The only place where a page goes in flight; poll asks no other until an answer, a failure or
  // the deadline clears it.
  in_flight_ = PageRequest{next_id_++, *progress_.source, start.after, std::move(start.row)};
  in_flight_deadline_ = now + timings_.request_deadline;
  note_source(in_flight_->peer, {SourceEvent::Kind::Asked});
  return {*in_flight_};
}

// A row names a place in the order of the responder that gave it: any other is asked from the
// start of that second, which the saver takes again without doubling a row.
PageStart BackfillDriver::start_for(const p2p::PeerId& peer) const {
  // With the cursor at 700 and a row given by one peer, that peer is asked after 700 from the row
  // on, and another after 699 without a row. With no row, 700 holds for anyone.
  if (!progress_.cursor_row || peer == cursor_from_) return {progress_.cursor, progress_.cursor_row};
  return {minus_one(progress_.cursor), std::nullopt};
}

bool BackfillDriver::contact_over(p2p::Instant now) const {
  // A contact closes when each slot has a page or a failure, when the grace has run out, or at the
  // deadline, whichever comes first.
  const bool all_in = std::all_of(slots_.begin(), slots_.end(), [](const Slot& s) { return s.page || s.failed; });
  return all_in || (contact_grace_ && now >= *contact_grace_) || now >= contact_deadline_;
}

std::uint8_t BackfillDriver::standing_of(const p2p::PeerId& peer) const {
  // A lower number is a better standing. Without a callback all peers share 0, and the ranking
  // rests on usefulness and total.
  return start_.standing ? start_.standing(peer) : 0;
}

// An answer from a peer of worse standing starts no grace while a better one may still answer:
// a copy-holder that answers first does not cut the wait for a member short.
void BackfillDriver::start_grace_when_due(p2p::Instant now) {
  // The first useful answer that qualifies fixes the end of the grace; later ones do not extend
  // it.
  if (contact_grace_) return;
  std::optional<std::uint8_t> best_open;
  for (const auto& slot : slots_) {
    // Slots with a page count as well as those still waiting; only failures drop out. With
    // standings 0 and 1, the answer of 1 starts no grace until 0 fails, which is why on_failure
    // calls this too. If 0 answers with an empty page, it still holds back the grace for 1.
    if (!slot.failed) best_open = std::min(best_open.value_or(slot.standing), slot.standing);
  }
  for (const auto& slot : slots_) {
    if (slot.page && useful(*slot.page) && best_open && slot.standing <= *best_open) {
      contact_grace_ = now + timings_.first_contact_grace;
      return;
    }
  }
}

// The principal is the useful page of the best standing with the greatest total; a later one
// replaces it only when it ranks strictly higher, so ties go to the source listed first.
void BackfillDriver::close_contact(p2p::Instant now) {
  const Slot* principal = nullptr;
  // Pairs compare by their first part, and false sorts before true: a useful page of standing 1
  // ranks above an empty one of standing 0. It reads the page, so it may be called only for slots
  // that have one.
  const auto rank = [](const Slot& slot) { return std::pair(!useful(*slot.page), slot.standing); };
  for (const auto& slot : slots_) {
    if (slot.failed) continue;
    if (!slot.page) {
      spdlog::info(
          "[HIST] {}: {} no contestó en la gracia ({}ms); se sigue sin ella (si contesta, se guarda igual y cuenta "
          "para el veredicto)",
          group_short(group_id()), slot.request.peer.to_base58(),
          std::chrono::duration_cast<std::chrono::milliseconds>(timings_.first_contact_grace).count());
      continue;
    }
    // Totals of the sources not chosen are kept too: hands_over_short_end compares them with the
    // end of whichever source is paged.
    note_reported(slot.request.peer, slot.page->total);
    const bool higher = principal && (rank(slot) < rank(*principal) ||
                                      (rank(slot) == rank(*principal) && slot.page->total > principal->page->total));
    if (!principal || higher) principal = &slot;
  }
  // A source that only said "not now" is waited out, not counted as failed: an empty answer
  // from another is no proof that the history is empty while it may still have some.
  const bool refused = std::any_of(slots_.begin(), slots_.end(), [](const Slot& slot) { return slot.refused; });
  if (!principal || (refused && !useful(*principal->page))) {
    slots_.clear();
    phase_ = Phase::Pause;
    if (refused) {
      // The phase is back at Pause, so after this wait the contact is made anew with the sources
      // connected then, and no failure is counted.
      pause_until_ = now + kRefusalPause;
      return;
    }
    // Ends the run as Failed at once, without using up the remaining tries, when there is nobody
    // left to ask.
    if (all_given_up(last_sources_)) return;
    return count_failure(now);
  }
  // Copied because `principal` points into slots_, which is cleared before the page is used; the
  // number asked is taken before that for the same reason.
  const Slot chosen = *principal;
  const auto asked = slots_.size();
  slots_.clear();
  begin_windows(chosen.request.peer, *chosen.page, asked, now);
}

void BackfillDriver::begin_windows(const p2p::PeerId& principal, const HistoryPageAnswer& page, std::size_t asked,
                                   p2p::Instant now) {
  // Both the principal and the current source start as the chosen peer. They part when a source
  // drops out or fails, and the summary keeps the peer that started the run.
  progress_.principal = principal;
  progress_.source = principal;
  progress_.summary.source = principal;
  progress_.summary.total_at_start = page.total;
  progress_.summary.total_at_end = page.total;
  set_up_windows(page);
  // set_up_windows finishes the run when there is nothing to fetch; going on would take a page
  // into a finished run.
  if (phase_ == Phase::Finished) return;
  spdlog::info("[HIST] {}: {} con {} fuente(s); principal {} total={} suelo={} primera página after={}",
               group_short(group_id()), backfill_reason_label(start_.reason), asked, principal.to_base58(),
               ladder_->total, ladder_->floor, progress_.cursor);
  // A probe brought no rows: the loop asks the first page itself. Any other first answer is
  // the first page of the loop.
  if (first_after_ != kProbe) take_page(principal, page, now);
}

// The window ladder sized by the principal's total. A resumed fill pages up from the newest
// local message, then climbs down from its floor; a preview with a cursor pages up from it.
void BackfillDriver::set_up_windows(const HistoryPageAnswer& page) {
  progress_.failures = 0;
  const auto& s = start_;
  const std::int64_t total = page.total;
  // The first time the request covers: an `after` of 699 begins at 700. For a probe it stays the
  // probe value.
  const std::int64_t first = plus_one(first_after_);
  const auto resumed = [&](std::int64_t floor) {
    return history_round_init(s.window, total, s.created_at, floor, first, s.local_count, s.started_at);
  };
  // A preview covers everything only when it has no cursor or the principal reports no messages;
  // the resumed and delta runs start from a known point and do not claim it.
  progress_.summary.covers_all = std::visit(
      Overloaded{
          [](const reason::FillFromScratch&) { return true; },
          [&](const reason::Preview& r) { return r.cursor < 1 || total < 1; },
          [](const auto&) { return false; },
      },
      s.reason);
  ladder_ = std::visit(
      Overloaded{
          [&](const reason::FillFromScratch&) {
            // With an overridden start the read position is left out, so the windows are laid
            // without regard to what was read.
            return s.first_after_override ? history_round_init_fresh(s.window, total, s.created_at, std::nullopt, s.started_at)
                                          : history_round_init_fresh(s.window, total, s.created_at, s.read_ts, s.started_at);
          },
          [&](const reason::FillResumed& r) { return resumed(std::min(s.started_at, r.floor)); },
          [&](const reason::Preview& r) {
            // The cursor serves as both the floor and the first time. With a cursor below 1 or an
            // empty total, the preview is laid out like a fresh fill.
            if (r.cursor >= 1 && total >= 1) {
              return history_round_init(s.window, total, s.created_at, r.cursor, r.cursor, s.local_count, s.started_at);
            }
            return history_round_init_fresh(s.window, total, s.created_at, std::nullopt, s.started_at);
          },
          [&](const reason::DeltaWithSibling&) { return resumed(0); },
          [&](const reason::EnterGroup&) { return resumed(0); },
          [&](const reason::ResumeSiblingCut& r) { return resumed(r.cut_at); },
      },
      s.reason);
  progress_.cursor = ladder_->after;
  progress_.cursor_row = ladder_->after_row;
  // A ladder that is done before any page, or an answer with neither rows nor total, ends the run
  // as Done rather than Failed: nothing_to_fetch tells the two kinds of Done apart.
  if (!useful(page) || history_round_done(*ladder_)) {
    spdlog::info("[HIST] {}: la fuente principal no tiene mensajes: nada que bajar", group_short(group_id()));
    progress_.nothing_to_fetch = true;
    return finish(BackfillOutcome::Done);
  }
  phase_ = Phase::Paging;
}

void BackfillDriver::note_source(const p2p::PeerId& source, SourceEvent event) const {
  if (start_.host) start_.host->note_source_event(start_.group_id, source, event);
}

void BackfillDriver::note_reported(const p2p::PeerId& source, std::int64_t total) {
  auto& reported = reported_[source];
  // Keeps the greatest total each source has named, so a lower figure later does not take back
  // what it said before.
  reported = std::max(reported, total);
}

namespace {
SourceEvent answered(const HistoryPageAnswer& answer) {
  return SourceEvent{SourceEvent::Kind::Answered, answer.total, answer.local_count};
}
}  // namespace

void BackfillDriver::on_page(std::uint64_t id, const HistoryPageAnswer& answer, p2p::Instant now) {
  if (phase_ == Phase::Contact) {
    for (auto& slot : slots_) {
      // An unknown id or a second answer to the same slot changes nothing, so a duplicate can
      // neither replace the page nor reach the streaks again.
      if (slot.request.id != id || slot.page || slot.failed) continue;
      slot.page = answer;
      refusals_->answered(group_id(), slot.request.peer);
      note_source(slot.request.peer, answered(answer));
    }
    start_grace_when_due(now);
    // The last missing answer closes the contact in this same call, without waiting for the next
    // poll.
    if (contact_over(now)) close_contact(now);
    return;
  }
  // An answer to a first contact that came after it closed still says what its source holds.
  if (auto late = contact_asked_.find(id); late != contact_asked_.end()) note_reported(late->second, answer.total);
  if (phase_ != Phase::Paging || !in_flight_ || in_flight_->id != id) return;  // abandoned: the saver kept it
  // The peer is copied and the request cleared before the page is taken, because taking it may
  // finish the run, rotate the source or set a pause, none of which may find a page still in
  // flight.
  const auto responder = in_flight_->peer;
  in_flight_.reset();
  refusals_->answered(group_id(), responder);
  note_source(responder, answered(answer));
  take_page(responder, answer, now);
}

void BackfillDriver::on_failure(std::uint64_t id, HistoryRequestError error, p2p::Instant now) {
  if (phase_ == Phase::Contact) {
    for (auto& slot : slots_) {
      if (slot.request.id != id || slot.page || slot.failed) continue;
      slot.failed = true;
      note_source(slot.request.peer, {SourceEvent::Kind::Failed});
      spdlog::info("[HIST] {}: {} no contestó al primer contacto: {}", group_short(group_id()),
                   slot.request.peer.to_base58(), history_request_error_text(error));
      // The streak is raised only for errors that mean "not now"; others skip the call. A source
      // whose streak has reached its limit here counts as failed instead of refused.
      slot.refused = refused_for_now(error) &&
                     refusals_->unanswered(group_id(), slot.request.peer) == RefusalStreaks::Verdict::AskAgain;
      if (slot.refused) {
        spdlog::info("[HIST] {}: si nadie más da una página, a {} se le pide otra vez en {} s ({} de {})",
                     group_short(group_id()), slot.request.peer.to_base58(),
                     std::chrono::duration_cast<std::chrono::seconds>(kRefusalPause).count(),
                     refusals_->count(group_id(), slot.request.peer), kMaxRefusals);
      } else {
        // Only a real failure leaves the source out of the next contact; one that refused is asked
        // again then.
        left_out_.insert(slot.request.peer);
      }
    }
    start_grace_when_due(now);
    if (contact_over(now)) close_contact(now);
    return;
  }
  if (phase_ != Phase::Paging || !in_flight_ || in_flight_->id != id) return;
  // A copy, since the reset on the next line destroys the request that the rest still reads.
  const auto request = *in_flight_;
  in_flight_.reset();
  note_source(request.peer, {SourceEvent::Kind::Failed});
  // A refusal is handled before the failure count, so a source that is merely busy uses up no try.
  // When it has just given up this returns false, and the request goes on as an ordinary failure.
  if (pause_for_refusal(request, error, now)) return;
  spdlog::warn("[HIST] {}: la página after={} de {} falló ({}); fallo {} de {}", group_short(group_id()),
               request.after, request.peer.to_base58(), history_request_error_text(error), progress_.failures + 1,
               failure_limit(timings_));
  source_failed(request.peer, now);
}

// A page whose every row the checks refused comes from a source that cannot be trusted with the
// rest: it fails like a request that brought nothing.
void BackfillDriver::take_page(const p2p::PeerId& responder, const HistoryPageAnswer& answer, p2p::Instant now) {
  progress_.local_count = answer.local_count;
  // Of 50 rows, 50 unsaved fail the page and 49 do not. An empty page is exempt, as it may simply
  // be the end.
  if (!answer.timestamps.empty() && answer.unsaved_rows >= answer.timestamps.size()) {
    spdlog::warn("[HIST] {}: ninguna de las {} filas de {} pasó las comprobaciones", group_short(group_id()),
                 answer.timestamps.size(), responder.to_base58());
    return source_failed(responder, now);
  }
  // Counted before the ladder judges the page, so a stalled page still adds to the pages, rows and
  // bytes received.
  sum_up(responder, answer);
  // The second before the advance: leave_overstayed_second needs both ends to tell whether the
  // page moved on.
  const auto from = ladder_->after;
  auto step = history_round_advance(*ladder_, ladder_page_of(answer));
  // The ladder gained nothing, and progress_ keeps the last accepted cursor because after_advance
  // is not reached.
  if (step.stalled) {
    spdlog::warn("[HIST] {}: {} da una página que no avanza; fallo {} de {}", group_short(group_id()),
                 responder.to_base58(), progress_.failures + 1, failure_limit(timings_));
    return source_failed(responder, now);
  }
  // Must come before after_advance, which copies the ladder's row into progress_ and records the
  // saturated second from this step.
  leave_overstayed_second(responder, answer, from, step);
  after_advance(step, answer, responder, now);
}

// The cursor stays in the second; without its row the next page starts past it.
void BackfillDriver::leave_overstayed_second(const p2p::PeerId& responder, const HistoryPageAnswer& answer,
                                             std::int64_t from, LadderStep& step) {
  // Copied first because second_overstays updates within_second_, while the log adds this page to
  // the counts from before it.
  const auto watched = within_second_;
  if (!second_overstays(within_second_, from, ladder_->after, ladder_->after_row.has_value(), answer.timestamps.size(),
                        answer.saved_rows, answer.total, answer.last_second_count)) {
    return;
  }
  spdlog::warn("[HIST] {}: {} no sale del segundo {} ({} filas en él, {} aquí; {} páginas seguidas sin nada nuevo; "
               "cuenta {}): se salta lo que queda de ese segundo",
               group_short(group_id()), responder.to_base58(), ladder_->after, watched.rows + answer.timestamps.size(),
               answer.last_second_count, answer.saved_rows == 0 ? watched.idle + 1 : 0, answer.total);
  ladder_->after_row.reset();
  // Marks the skipped second so that after_advance lists it and, when there is a store, records it
  // with its responder.
  step.saturated = true;
  step.after = ladder_->after;
  step.after_row.reset();
}

// Takes a further page of the sibling outside the request cycle, so it needs a run in Paging that
// began with one. A stall returns false without counting a failure or rotating the source, though
// the local count and the summary have been updated by then.
bool BackfillDriver::take_sibling_page(const HistoryPageAnswer& answer, p2p::Instant now) {
  if (phase_ != Phase::Paging || !sibling_) return false;
  progress_.local_count = answer.local_count;
  sum_up(*sibling_, answer);
  const auto step = history_round_advance(*ladder_, ladder_page_of(answer));
  if (step.stalled) return false;
  after_advance(step, answer, *sibling_, now);
  return true;
}

// The run's own counters leave out what a sibling brought; the summary takes every page.
void BackfillDriver::sum_up(const p2p::PeerId& responder, const HistoryPageAnswer& answer) {
  // Without a sibling the optional is empty and equals no peer, so each page counts.
  if (responder != sibling_) {
    ++progress_.pages;
    progress_.rows += answer.timestamps.size();
    progress_.bytes += answer.bytes;
  }
  auto& summary = progress_.summary;
  if (responder != summary.source) summary.several_sources = true;
  // An unsigned sum that wraps comes out smaller than its first operand; the counter then stays at
  // its maximum instead of starting again near 0.
  summary.unsaved_rows = summary.unsaved_rows + answer.unsaved_rows < summary.unsaved_rows
                             ? std::numeric_limits<std::uint64_t>::max()
                             : summary.unsaved_rows + answer.unsaved_rows;
  // A total of 0 does not overwrite the last one known.
  if (answer.total > 0) summary.total_at_end = answer.total;
  if (!answer.timestamps.empty()) {
    const auto newest = *std::max_element(answer.timestamps.begin(), answer.timestamps.end());
    summary.newest_at = std::max(summary.newest_at.value_or(newest), newest);
  }
}

void BackfillDriver::after_advance(const LadderStep& step, const HistoryPageAnswer& answer,
                                   const p2p::PeerId& responder, p2p::Instant now) {
  // Any accepted page starts the count anew, so the limit applies to failures in a row and not to
  // those of the whole run.
  progress_.failures = 0;
  progress_.cursor = ladder_->after;
  progress_.cursor_row = ladder_->after_row;
  // Goes with the row just stored: start_for gives the row back only to the peer that issued it.
  cursor_from_ = responder;
  if (step.saturated) {
    progress_.saturated_seconds.push_back(step.after);
    if (start_.store) record_saturated_second(*start_.store, group_id(), step.after, responder);
  }
  if (history_round_done(*ladder_)) {
    // Asked before `completed` is set, because a source that ends early may hand the run to
    // another, and then the run goes back to a contact instead of finishing.
    if (hands_over_short_end(responder, answer, now)) return;
    progress_.completed = true;
    spdlog::info("[HIST] {} completo {}/{} págs={} filas={}", group_short(group_id()), answer.local_count,
                 ladder_->total, progress_.pages, progress_.rows);
    return finish(BackfillOutcome::Done);
  }
  // The ladder counts the windows it has closed; a higher count means that this page closed one,
  // and the preview and scroll checks below belong to that moment only.
  if (ladder_->windows > progress_.windows) {
    progress_.windows = ladder_->windows;
    if (progress_.windows > 1) {
      spdlog::info("[HIST] {}: ventana completa; suelo={} local={} de {}", group_short(group_id()), ladder_->upper,
                   answer.local_count, ladder_->total);
    }
    // A preview is the first window and nothing more.
    if (is_preview()) {
      spdlog::info("[HIST] {}: vista previa hecha: local={} de {}; suelo={}", group_short(group_id()),
                   answer.local_count, ladder_->total, ladder_->upper);
      return finish(BackfillOutcome::Previewed);
    }
    if (scroll_ && window_waits_for_scroll(answer.local_count)) {
      spdlog::info("[HIST] {}: red medida: la ventana {} espera un empujón del scroll", group_short(group_id()),
                   progress_.windows);
      scroll_recheck_ = now + scroll_->recheck;
    }
  }
  // An empty page cost the responder little, so the next request may go at the next poll; after
  // rows the usual pause applies.
  pause_until_ = answer.timestamps.empty() ? now : now + timings_.page_pause;
}

// Each source hands over once: one that every other source outdoes in turn cannot keep the run
// going round them.
bool BackfillDriver::hands_over_short_end(const p2p::PeerId& responder, const HistoryPageAnswer& answer,
                                          p2p::Instant now) {
  // The sibling's end is final here, as is the second end of a source that has handed over before,
  // which is what stops the run from circling.
  if (responder == sibling_ || handed_over_.contains(responder)) return false;
  note_reported(responder, answer.total);
  const auto standing = standing_of(responder);
  // The count from before this run, limited to the signed range so that it can be compared with a
  // total.
  const auto local = static_cast<std::int64_t>(std::min<std::uint64_t>(start_.local_count, INT64_MAX));
  const bool below_own = answer.total < local;
  std::optional<p2p::PeerId> next;
  std::int64_t most = answer.total;
  for (const auto& peer : last_sources_) {
    if (peer == responder || left_out_.contains(peer) || refusals_->given_up(group_id(), peer)) continue;
    const auto found = reported_.find(peer);
    // `most` grows with each match, so the last match is the greatest total: after an end at 80,
    // one source that said 120 beats another that said 100. Sources of worse standing than the
    // responder do not count here.
    const bool said_more = found != reported_.end() && found->second > most && standing_of(peer) <= standing;
    if (said_more) most = found->second;
    // When the responder names fewer messages than were already here, even a source that has
    // reported nothing will do; the first such one is kept unless a reported total beats it.
    if (said_more || (below_own && !next)) next = peer;
  }
  if (!next) return false;
  const bool outdone = most > answer.total;
  spdlog::info("[HIST] {}: {} da su historial por acabado con total={}, por debajo de {} ({}): se sigue con {}",
               group_short(group_id()), responder.to_base58(), answer.total, outdone ? most : local,
               outdone ? "lo que dijo otra fuente" : "lo que ya hay aquí", next->to_base58());
  handed_over_.insert(responder);
  // Keeps the responder out of the coming contact, so that it is not picked again at once while
  // others can be asked.
  left_out_.insert(responder);
  // The next poll makes a new contact from first_after_, not from the cursor, and the ladder is
  // built again from the new principal's total. `next` only shows that someone is worth asking;
  // the contact makes the choice.
  phase_ = Phase::Pause;
  pause_until_ = now;
  return true;
}

// True means that the refusal is dealt with and the caller must count no failure. Both other
// cases, another kind of error and a source that has now given up, return false.
bool BackfillDriver::pause_for_refusal(const PageRequest& request, HistoryRequestError error, p2p::Instant now) {
  if (!refused_for_now(error)) return false;
  if (refusals_->unanswered(group_id(), request.peer) == RefusalStreaks::Verdict::GivenUp) {
    spdlog::info("[HIST] {}: {} dejó {} peticiones seguidas sin contestar: no se le pide más en este relleno",
                 group_short(group_id()), request.peer.to_base58(), kMaxRefusals);
    return false;
  }
  // Neither the cursor nor the source moves, so the same source is asked for the same page.
  pause_until_ = now + kRefusalPause;
  spdlog::info("[HIST] {}: {} no contestó la página after={} (sus límites): se le pide otra vez en {} s ({} de {})",
               group_short(group_id()), request.peer.to_base58(), request.after,
               std::chrono::duration_cast<std::chrono::seconds>(kRefusalPause).count(),
               refusals_->count(group_id(), request.peer), kMaxRefusals);
  return true;
}

bool BackfillDriver::all_given_up(const std::vector<p2p::PeerId>& sources) {
  // Having no sources is a reason to wait, not to fail, so it must not pass for "all have given
  // up".
  if (sources.empty()) return false;
  for (const auto& peer : sources) {
    if (!refusals_->given_up(group_id(), peer)) return false;
  }
  spdlog::warn("[HIST] {}: ninguna fuente contestó {} veces seguidas: relleno parado", group_short(group_id()),
               kMaxRefusals);
  // Finishing is part of the test: callers have to return at once when this is true.
  finish(BackfillOutcome::Failed);
  return true;
}

void BackfillDriver::source_failed(const p2p::PeerId& peer, p2p::Instant now) {
  // The mark lasts until next_source or start_contact finds all the others left out too and clears
  // the set.
  left_out_.insert(peer);
  if (phase_ != Phase::Paging) {
    phase_ = Phase::Pause;
    return count_failure(now);
  }
  ++progress_.failures;
  // With a limit of 3, the first and second failures in a row set a pause and the third ends the
  // run. The check comes before the rotation, so no new source is chosen for a finished run.
  if (progress_.failures >= failure_limit(timings_)) return finish(BackfillOutcome::Failed);
  rotate_from_ = peer;  // the next source is chosen from the sources connected then
  pause_until_ = now + timings_.failure_pause;
}

// For a contact that brought no usable page: it uses the same counter as a failed page, but goes
// back to Pause so that the next poll contacts the sources anew.
void BackfillDriver::count_failure(p2p::Instant now) {
  ++progress_.failures;
  if (progress_.failures >= failure_limit(timings_)) {
    spdlog::warn("[HIST] {}: ninguna fuente contestó {} veces seguidas: relleno parado", group_short(group_id()),
                 progress_.failures);
    return finish(BackfillOutcome::Failed);
  }
  phase_ = Phase::Pause;
  pause_until_ = now + timings_.failure_pause;
}

// The end of the pause, or the gate's next look at the application when that is later.
p2p::Instant BackfillDriver::next_ask() const {
  const auto gate = gate_ ? gate_->next_check() : std::nullopt;
  return gate ? std::max(pause_until_, *gate) : pause_until_;
}

// The one way into Finished. Clearing the request and the slots makes on_page and on_failure
// ignore what still arrives, apart from the reported totals, and poll returns nothing from then
// on. Cursor, summary and counters stay for the caller to read.
void BackfillDriver::finish(BackfillOutcome outcome) {
  phase_ = Phase::Finished;
  in_flight_.reset();
  slots_.clear();
  outcome_ = outcome;
}

std::optional<p2p::Instant> BackfillDriver::next_deadline() const {
  switch (phase_) {
    case Phase::Pause: return next_ask();
    // Before a useful answer starts the grace only the deadline counts; afterwards whichever is
    // earlier.
    case Phase::Contact: return contact_grace_ ? std::min(*contact_grace_, contact_deadline_) : contact_deadline_;
    case Phase::Paging:
      // The same order as in poll: a page in flight first, then the scroll wait, then the pause.
      // If the two differed, the caller could wake at a time when poll has nothing to do.
      if (in_flight_) return in_flight_deadline_;
      return scroll_recheck_ ? *scroll_recheck_ : next_ask();
    case Phase::Finished: break;
  }
  return std::nullopt;
}

}  // namespace corvetail::core
