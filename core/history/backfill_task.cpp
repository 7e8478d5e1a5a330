/*
 * Carries one claimed run from its first request to its release as a polled state machine. `poll`
 * runs the current stage and hands out page requests; answers return through `on_page`,
 * `on_failure` and `on_comparison`. A fill contacts a sibling and pages from it while its pass
 * lasts, otherwise from the nerves; an opening contacts a sibling, pages a window, has it
 * compared, then finishes or becomes a fill. `next_machine` marks a change of step, which gives
 * `poll` another turn and drops the old request ids. `finish` fixes the outcome, and the group is
 * released there or in the destructor.
 */
#include "core/history/backfill_task.hpp"

#include <spdlog/spdlog.h>

#include <chrono>
#include <limits>
#include <utility>

#include "core/history/entering_decisions.hpp"
#include "core/history/fill_end.hpp"
#include "core/history/history_settings.hpp"
#include "core/store/messages_read.hpp"
#include "core/store/settings.hpp"

namespace corvetail::core {
namespace {

namespace reason = backfill_reason;
// Stands for "no time to ask from". `leave` passes it through `after_leaving`; if it comes back
// unchanged, the plan had no bound and the nerves are not asked.
constexpr std::int64_t kTaskProbe = std::numeric_limits<std::int64_t>::max();
// A poll follows the run through as many hand-overs as happen at once, and no further.
constexpr int kMaxHandOvers = 16;

SiblingEntry entry_of(const SiblingCandidate& candidate) {
  // Clamped so that a larger number from the host, say 7, becomes 2 and not a value outside the
  // known links.
  return {candidate.peer, static_cast<LinkKind>(std::min<std::uint8_t>(candidate.link, 2))};
}

std::optional<ComparisonStop> stop_of(const ComparisonResult& result) {
  if (!result.stopped) return std::nullopt;
  return result.stop_reason;
}

// The cast truncates: 1999 microseconds count as 1 millisecond.
std::int64_t millis(p2p::Duration d) { return std::chrono::duration_cast<std::chrono::milliseconds>(d).count(); }

void log_summary(const std::string& group_id, const ComparedSibling& with, NextStep next) {
  const auto& result = with.result;
  spdlog::info("{}", history_exact_note(group_id, ExactCheck{with.sibling, stop_of(result), result.sibling_total},
                                        result.stats, millis(result.elapsed), next));
}

}  // namespace

// No clock is at hand here, so `started_` waits for the first `poll`. The task can already be
// finished when construction ends: an opening with no sibling and a `follow_up` of 0 or 1 goes
// straight to `finish`.
BackfillTask::BackfillTask(ClaimedRun claimed, BackfillTimings timings)
    : claimed_(std::move(claimed)), timings_(timings) {
  auto& run = claimed_.run;
  if (const auto* opening = std::get_if<reason::EnterGroup>(&run.reason)) {
    // Kept as a copy because `turn_into` rewrites `run.reason` later, while the opening's `since`
    // and `at` are still needed.
    entering_ = *opening;
    prepare_entering(*entering_);
    return;
  }
  run.speaks_recon = any_sibling_speaks_recon(run);
  start_fill(build_sibling_plan(run));
}

// After a `finish` that already released the group this does nothing, even if a new run has
// claimed it since: the old token matches no holder.
BackfillTask::~BackfillTask() {
  // A moved-from task holds no registry any more.
  if (claimed_.run.registry) claimed_.run.registry->release_run(claimed_.run.group_id, claimed_.token);
}

// ---- opening a group screen --------------------------------------------------------------------

void BackfillTask::prepare_entering(const reason::EnterGroup& opening) {
  auto& run = claimed_.run;
  // Assumed for the opening's own pass, which takes siblings that reconcile; the classic branch
  // below asks the host again.
  run.speaks_recon = true;
  plan_ = build_recon_sibling_plan(run);
  std::optional<SiblingPlan> classic;
  // Built just when no sibling reconciles, so the plain plan serves as the second choice and its
  // metered-network line is not logged for nothing.
  if (!plan_) classic = build_sibling_plan(run);
  switch (entering_start(plan_.has_value(), classic.has_value(), opening.follow_up)) {
    case EnteringStart::SiblingPass: stage_ = Stage::Contact; return;
    case EnteringStart::ClassicDriver: {
      spdlog::info("[HIST] {}: ningún hermano habla ya la reconciliación: lo del D7 con los hermanos",
                   group_short(run.group_id));
      run.speaks_recon = any_sibling_speaks_recon(run);
      const auto follow = follow_up_reason(opening, opening.since);
      // The reason is rewritten before `start_fill`, because the contact and the driver take their
      // starting point from the run.
      turn_into(follow.reason, follow.promote);
      return start_fill(std::move(classic));
    }
    case EnteringStart::NerveDelta:
    // Both cases share one path, since `switch_into_follow_up` tells them apart again by
    // `follow_up`.
    case EnteringStart::Driver: return switch_into_follow_up();
  }
}

// No sibling to take the opening's turn: a delta from `since`, or the follow-up's fill.
void BackfillTask::switch_into_follow_up() {
  const auto& opening = entering();
  // For 0 and 1 no fill is started: the task ends at once and leaves the nerves a request after
  // `since`. With `follow_up` 2 and `at` 700 it becomes instead a fill resumed from 700, and 3 one
  // from scratch.
  if (opening.follow_up <= 1) return finish(BackfillOutcome::Done, NerveDeltaAsk{opening.since, "Switch-into"});
  if (opening.follow_up == 2) {
    turn_into(reason::FillResumed{opening.at}, true);
  } else {
    turn_into(reason::FillFromScratch{}, true);
  }
  start_fill(std::nullopt);
}

// The lower edge `minus_one(since) + 1` is `since` itself when that is 1 or more, and 0 otherwise:
// 500 gives 499 + 1 = 500, and -3 gives -1 + 1 = 0.
void BackfillTask::start_window(const SiblingFirstPage& first) {
  const auto start = BackfillStart::of(claimed_.run);
  // As the driver pages an opening: from the first message after the one asked after.
  window_ = history_round_init(start.window, first.page.total, start.created_at, 0,
                               minus_one(entering().since) + 1, start.local_count, start.started_at);
  sibling_ = first.sibling;
  progress_.principal = first.sibling;
  progress_.source = first.sibling;
  // The contact's answer doubles as the window's first page. `next_machine` below makes the same
  // `poll` take it up without a new request.
  page_at_hand_ = first.page;
  stage_ = Stage::Window;
  next_machine();
}

// The order matters: a lost token ends the run before more is stored, a page at hand is taken
// before the window is judged done, and the pause holds back just the next request.
std::vector<PageRequest> BackfillTask::poll_window(p2p::Instant now, bool holds_token) {
  const auto since = entering().since;
  if (!holds_token) {
    leave(since);
    return {};
  }
  if (page_at_hand_) {
    // Emptied before the page is handled, so it cannot be counted twice if handling it ends the
    // window.
    take_window_page(*std::exchange(page_at_hand_, std::nullopt), now);
    // A stalled page has already gone through `end_window`, which chose the next stage; going on
    // here would work on a window that is over.
    if (stage_ != Stage::Window) return {};
  }
  if (history_round_done(*window_)) {
    // A finished window still needs a sibling to compare with. If the plan's current one ran out
    // or was left out, the pass counts as failed.
    if (const auto* paged = plan_->current()) {
      compare(*paged, CompareFor::Entering);
    } else {
      end_window(SiblingEnd::Failure, now);
    }
    return {};
  }
  if (now < pause_until_) return {};
  if (!pass_) {
    // The cursor is a second plus a row, so paging can go on in the middle of a second.
    pass_ = SiblingPass::next_page(claimed_.run, claimed_.token, *started_, {window_->after, window_->after_row});
  }
  auto asked = outward(pass_->poll(now, *plan_, holds_token));
  if (const auto result = pass_->result()) {
    // Copied, because resetting `pass_` destroys the result it points into.
    const auto over = *result;
    pass_.reset();
    next_machine();
    switch (over.kind) {
      // Just kept here; the changed generation lets the next turn of the same `poll` handle it.
      case SiblingPassResult::Kind::Page: page_at_hand_ = over.page->page; break;
      case SiblingPassResult::Kind::Ended: end_window(over.end, now); break;
      case SiblingPassResult::Kind::Stopped: leave(since); break;
    }
  }
  return asked;
}

void BackfillTask::take_window_page(const HistoryPageAnswer& page, p2p::Instant now) {
  // An empty page brings no rows to digest, so the next request may follow at once; otherwise it
  // waits `page_pause`, 500 ms unless the run sets another.
  pause_until_ = page.timestamps.empty() ? now : now + claimed_.run.page_pause;
  ++progress_.pages;
  progress_.rows += page.timestamps.size();
  progress_.local_count = page.local_count;
  const auto step = history_round_advance(*window_, ladder_page_of(page));
  if (step.saturated) {
    // Noted both in the progress and in the store, so the second stays on record after this task
    // is gone.
    progress_.saturated_seconds.push_back(step.after);
    record_saturated_second(*claimed_.run.store, claimed_.run.group_id, step.after, *sibling_);
  }
  // Left before the cursor is copied: the stalled page counts in `pages` and `rows`, but
  // `progress_` keeps the position of the last step that advanced.
  if (step.stalled) return end_window(SiblingEnd::NoProgress, now);
  progress_.cursor = window_->after;
  progress_.cursor_row = window_->after_row;
  progress_.windows = window_->windows;
}

void BackfillTask::end_window(SiblingEnd end, p2p::Instant now) {
  auto& run = claimed_.run;
  // 6 and 7 mean a pass not yet over, so they become 5; a state of 5 or below already tells how it
  // ended and is kept.
  if (plan_->state > 5) plan_->state = 5;
  run.registry->set_run_flag(run.group_id, claimed_.token, 0);
  log_sibling_end(run.group_id, *sibling_, end, window_->after);
  // Has to precede `decide`, which may finish the task and release the group; the token check
  // inside would then fail and the opening's resume would stay unspent.
  end_sibling_pass(run, claimed_.token, static_cast<std::uint8_t>(end));
  // A broken-off window is dressed up as a stopped comparison, so that `decide` has one path for
  // both. It carries no sibling total, hence the window's is passed along.
  ComparisonResult result;
  result.stopped = true;
  result.stop_reason = window_end_code(end);
  result.elapsed = elapsed(now);
  decide(ComparedSibling{*sibling_, result}, window_->total, now, still_holds());
}

// The comparison is not run here: the stage waits with `wanted_` set until the caller delivers a
// result through `on_comparison`.
void BackfillTask::compare(const SiblingCandidate& sibling, CompareFor purpose) {
  wanted_ = ComparisonWanted{entry_of(sibling), purpose == CompareFor::Entering ? "entrar" : "tras el pase"};
  compare_for_ = purpose;
  stage_ = Stage::Comparing;
  next_machine();
}

void BackfillTask::compared(p2p::Instant now, bool holds_token) {
  // Taken out of the member, so that after a move to the next candidate the stage waits for that
  // one's own result.
  const auto result = *std::exchange(comparison_result_, std::nullopt);
  const ComparedSibling with{wanted_->sibling.peer, result};
  if (compare_for_ == CompareFor::AfterPass) {
    wanted_.reset();
    return finish_fill(now, holds_token, with);
  }
  const auto stopped = stop_of(result);
  // A sibling with nothing for us hands the comparison to the next candidate.
  if (stopped == ComparisonStop::NothingForMe && plan_->cursor + 1 < plan_->candidates.size()) {
    log_summary(group_id(), with, NextStep::NextSibling);
    // With two candidates and the cursor at 0, the second is tried; at cursor 1 there is no next,
    // and the answer goes on to `decide`. The stage stays Comparing.
    ++plan_->cursor;
    wanted_->sibling = entry_of(plan_->candidates[plan_->cursor]);
    return;
  }
  wanted_.reset();
  auto& run = claimed_.run;
  // Stop reasons from 3 up leave the opening's automatic resume unspent, and so does a run that no
  // longer holds the group.
  if (stopped && static_cast<std::uint8_t>(*stopped) < 3 && holds_token) run.host->take_sibling_cut(run.group_id);
  if (entering_->follow_up == 2) {
    // The fill that follows resumes from where an earlier fill got, when that is lower.
    if (auto floor = fill_floor(*run.registry, *run.store, run.group_id); floor && *floor <= entering_->at) {
      // With `at` 900, a floor of 600 moves it to 600, while a floor of 950 leaves it at 900.
      entering_->at = *floor;
    }
  }
  // A comparison that stopped reported no total of its own: the window's stands.
  const auto total = result.stopped ? window_->total : static_cast<std::int64_t>(result.sibling_total);
  decide(with, total, now, holds_token);
}

void BackfillTask::decide(const ComparedSibling& with, std::int64_t total, p2p::Instant now, bool holds_token) {
  auto& run = claimed_.run;
  const auto opening = entering();
  const auto stopped = stop_of(with.result);
  const auto decision = decide_after_pass(stopped, opening.follow_up);
  // The cast needs `PassDecision` and `NextStep` to number their shared steps alike; otherwise the
  // log names the wrong step.
  log_summary(run.group_id, with, static_cast<NextStep>(decision));
  switch (decision) {
    case PassDecision::Confirmed: {
      // Checked before the deletions below, because the mark, floor and cut may by now belong to
      // another run.
      if (!holds_token) return leave(opening.since);
      (void)delete_config(*run.store, fill_mark_key(run.group_id));
      // The stored mark and the registry's floor go together: `fill_floor` falls back from one to
      // the other, so a leftover would bring the finished fill back.
      run.registry->clear_fill_floor(run.group_id);
      drop_preview_mark(run);
      close_cut_by_ids(CutScope{*run.store, run.group_id, run.speaks_recon}, with.sibling, with.result.sibling_total);
      return delta_after_sibling(total, now);
    }
    case PassDecision::FillFromFloor:
      if (plan_->state > 5) plan_->state = plan_state_after(*stopped);
      run.registry->set_run_flag(run.group_id, claimed_.token, 0);
      turn_into(reason::FillResumed{opening.at}, true);
      // The plan is kept although its pass ended, so the fill goes through the contact stage with
      // it, and its bounds remain for a later `leave`.
      return start_fill(std::move(plan_));
    case PassDecision::DeltaAfter: return delta_after_sibling(total, now);
    case PassDecision::ClassicWithSibling: {
      // The sibling will not reconcile with us: it is paged like any source, alone in its plan.
      run.excluded_sibling = with.sibling;
      // Together with the exclusion, this keeps the sibling out of `reconciles`, and so out of
      // later reconciliation plans of this run.
      run.speaks_recon = false;
      run.registry->set_run_flag(run.group_id, claimed_.token, 0);
      // An empty group has no newest message and starts from 0.
      const auto newest = get_latest_message_timestamp(*run.store, run.group_id).value_or(0);
      const auto follow = follow_up_reason(opening, newest);
      turn_into(follow.reason, follow.promote);
      // A fresh plan, since the old one carries the cursor and state of the pass that ended; this
      // one starts at cursor 0 and state 6.
      SiblingPlan alone;
      alone.timings = run.sibling_timings;
      SiblingCandidate candidate{with.sibling};
      candidate.link = run.host->sibling_link(with.sibling);
      alone.candidates.push_back(candidate);
      return start_fill(std::move(alone));
    }
    case PassDecision::LeftGroup: return leave(opening.since);
  }
}

void BackfillTask::turn_into(const BackfillReason& rewritten, bool promote) {
  claimed_.run.reason = rewritten;
  // A refused promotion is not reported: the run has lost the group or is a fill already. A loss
  // shows at the next check of the token.
  if (promote) promote_to_fill(claimed_.run, claimed_.token);
}

void BackfillTask::delta_after_sibling(std::int64_t sibling_total, p2p::Instant now) {
  const auto* plan = plan_ ? &*plan_ : nullptr;
  finish(BackfillOutcome::Done,
         after_sibling_done(claimed_.run, claimed_.token, entering().since, sibling_total, plan, elapsed(now)));
}

// ---- the fill -----------------------------------------------------------------------------------

void BackfillTask::start_fill(std::optional<SiblingPlan> plan) {
  // From here on `poll_contact` and `contact_over` treat the contact as the fill's, with its own
  // starting point and endings, and no longer as the opening's.
  filling_ = true;
  plan_ = std::move(plan);
  next_machine();
  // Without siblings there is nobody to contact, so the driver starts in this very call.
  if (!plan_) return drive_from_nerves();
  stage_ = Stage::Contact;
}

void BackfillTask::drive_from_nerves() {
  stage_ = Stage::Driving;
  next_machine();
  driver_.emplace(BackfillStart::of(claimed_.run), timings_);
  hold_driver_in_background();
}

// The sibling that gave the first page goes on giving the fill's pages while its pass runs.
void BackfillTask::start_driver(const SiblingFirstPage& first, p2p::Instant now) {
  first_page_ = first;
  next_machine();
  driver_.emplace(BackfillStart::of(claimed_.run), timings_, first, now);
  hold_driver_in_background();
  // State 7 alone is not enough: the current candidate may have been left out, and
  // `poll_sibling_fill` dereferences `current()`.
  const bool sibling_pages = plan_ && plan_->state == 7 && plan_->current();
  stage_ = sibling_pages ? Stage::SiblingFill : Stage::Driving;
  // The driver was given a page on construction, so its floor has to be marked, and a possible
  // outcome handled, without waiting for another poll.
  after_driver_step(now, still_holds());
}

std::vector<PageRequest> BackfillTask::poll_sibling_fill(p2p::Instant now, bool holds_token) {
  // No sources are passed: this poll is for ending the run, not for asking the nerves.
  if (!holds_token || driver_->outcome()) return poll_driver(now, {}, holds_token);
  if (!pass_) {
    // The driver sets the pace even though the pass does the asking, so its pauses hold for
    // sibling pages as well.
    if (const auto at = driver_->next_deadline(); at && now < *at) return {};
    // The fill began on the plan's current sibling, and nothing moves the plan off it while
    // the fill lasts.
    pass_ = SiblingPass::next_page(claimed_.run, claimed_.token, *started_,
                                   driver_->start_for(plan_->current()->peer));
  }
  auto asked = outward(pass_->poll(now, *plan_, holds_token));
  const auto result = pass_->result();
  if (!result) return asked;
  const auto over = *result;
  pass_.reset();
  next_machine();
  switch (over.kind) {
    case SiblingPassResult::Kind::Page:
      // The driver refuses a page that brings it no further. The sibling is then dropped as for a
      // failure, and the driver goes on with what it has.
      if (driver_->take_sibling_page(over.page->page, now)) {
        after_driver_step(now, holds_token, true);
      } else {
        if (plan_->state > 5) plan_->state = 5;
        sibling_fill_ended(SiblingEnd::NoProgress, now);
      }
      break;
    case SiblingPassResult::Kind::Ended: sibling_fill_ended(over.end, now); break;
    // Polled as a run without its token, so that the ending goes through `after_driver_step` like
    // the driver's other endings.
    case SiblingPassResult::Kind::Stopped: poll_driver(now, {}, false); break;
  }
  return asked;
}

// The sibling went silent, failed, left or stalled: its cut is noted and the nerves take over,
// or, for a run that only followed the sibling, the nerves are asked for the rest.
void BackfillTask::sibling_fill_ended(SiblingEnd end, p2p::Instant now) {
  auto& run = claimed_.run;
  const auto cursor = driver_->progress().cursor;
  run.registry->set_run_flag(run.group_id, claimed_.token, 0);
  log_sibling_end(run.group_id, first_page_->sibling, end, cursor);
  // Done before a possible `finish`, which may release the group and so make the token check
  // inside fail.
  end_sibling_pass(run, claimed_.token, static_cast<std::uint8_t>(end));
  // The cut lies at the last marked floor, or at the window's upper edge when no mark was set, as
  // in a delta run.
  note_cut_after_sibling(CutScope{*run.store, run.group_id, run.speaks_recon}, cut_, end,
                         mark_floor_.value_or(driver_->ladder()->upper));
  if (const auto* delta = std::get_if<reason::DeltaWithSibling>(&run.reason)) {
    return finish(BackfillOutcome::Done, after_sibling_done(run, claimed_.token, delta->since,
                                                            driver_->ladder()->total, &*plan_, elapsed(now)));
  }
  // The same driver goes on, with its cursor and counts, so the nerves continue below what the
  // sibling brought. The changed generation lets `poll` ask them in the same call.
  stage_ = Stage::Driving;
  next_machine();
}

void BackfillTask::hold_driver_in_background() {
  // The lambda holds the host itself rather than `this`, because the task can be moved while the
  // driver keeps the callback.
  driver_->hold_in_background([host = claimed_.run.host] { return host->is_foreground(); },
                              claimed_.run.background_recheck);
  driver_->wait_for_scroll_pushes(
      {claimed_.run.registry, claimed_.token, claimed_.run.host->run_waker(), claimed_.run.scroll_recheck});
}

// Once the windows are set up, the fill mark records where the fill stands; a fill that starts
// from a sibling's page notes the sibling's cut as well.
void BackfillTask::mark_fill_start() {
  const auto& run = claimed_.run;
  // A preview and a delta do not work down from the top as a fill does, so their windows must not
  // overwrite the mark a fill resumes from.
  const bool keeps_mark = !std::holds_alternative<reason::Preview>(run.reason) &&
                          !std::holds_alternative<reason::DeltaWithSibling>(run.reason);
  // Runs once per task: `mark_floor_` stays set afterwards. Before the driver has its ladder there
  // is no floor to record, and the next step tries again.
  if (mark_floor_ || !keeps_mark || !driver_->ladder()) return;
  mark_floor_ = fill_mark_floor();
  set_run_fill_mark(run, claimed_.token, *mark_floor_, first_page_.has_value());
  if (first_page_) note_cut_at_start(*first_page_);
}

// Every completed window moves the confirmed floor down; the mark follows it, vouched when the
// window came from a sibling, whose cut note then moves down with it.
void BackfillTask::follow_fill_mark(bool from_sibling) {
  // A completed round is left to `finish_fill`, which settles the mark and the cut together.
  if (!mark_floor_ || history_round_done(*driver_->ladder())) return;
  const auto floor = fill_mark_floor();
  // The mark moves just downwards: from 800, a floor of 600 is stored, while 800 or 850 changes
  // nothing.
  if (floor >= *mark_floor_) return;
  mark_floor_ = floor;
  const auto& run = claimed_.run;
  lower_run_fill_mark(run, claimed_.token, floor, from_sibling);
  // A window from the nerves proves nothing about the sibling, so its cut stays where the sibling
  // left off; a cut that is no longer open stays as well.
  if (!from_sibling || !cut_ || !cut_->floor || cut_->state != SiblingEnd::Open || floor >= *cut_->floor) return;
  // Kept for the note, which reports the move from the old floor to the new one.
  const auto previous = *cut_->floor;
  cut_->floor = floor;
  update_cut_note(CutScope{*run.store, run.group_id, run.speaks_recon}, *cut_, CutChange::moved(previous, floor), false);
}

// The window floor, or lower where a resumed fill had already got.
std::int64_t BackfillTask::fill_mark_floor() const {
  const auto floor = driver_->ladder()->upper;
  // With a fill resumed from 300 and a window floor of 900 the mark stays at 300 until the windows
  // get below it; otherwise a restart would lose the ground already covered.
  if (const auto* resumed = std::get_if<reason::FillResumed>(&claimed_.run.reason)) return std::min(floor, resumed->floor);
  return floor;
}

// The mark is set before it is followed, and both come before `driver_ended`, which may release
// the group and with it the right to write them.
void BackfillTask::after_driver_step(p2p::Instant now, bool holds_token, bool from_sibling) {
  mark_fill_start();
  follow_fill_mark(from_sibling);
  if (driver_->outcome()) driver_ended(now, holds_token);
}

void BackfillTask::note_cut_at_start(const SiblingFirstPage& first) {
  const auto& run = claimed_.run;
  // Requires `mark_floor_`, which `mark_fill_start` sets just before the call.
  const auto floor = *mark_floor_;
  std::optional<std::int64_t> previous;
  // A run that resumes a cut carries its position; the others look for an earlier note in the
  // store.
  if (const auto* resume = std::get_if<reason::ResumeSiblingCut>(&run.reason)) {
    previous = resume->cut_at;
  } else {
    previous = cut_note_floor(*run.store, run.group_id);
  }
  if (previous && !std::holds_alternative<reason::FillFromScratch>(run.reason)) {
    spdlog::info("[HIST] {} se retoma del hermano desde ts={}", group_short(run.group_id), floor);
  }
  // A sibling excluded from reconciling counts as not exact even if the host says that it speaks
  // it.
  const bool exact = first.sibling != run.excluded_sibling && run.host->sibling_speaks_recon(first.sibling);
  cut_ = SiblingCut{floor, first.sibling, exact ? CutExact::Yes : CutExact::No, first.page.total, run.started_at,
                    SiblingEnd::Open};
  update_cut_note(CutScope{*run.store, run.group_id, run.speaks_recon}, *cut_,
                  previous ? CutChange::moved(*previous, floor) : CutChange::noted(floor), true);
}

void BackfillTask::driver_ended(p2p::Instant now, bool holds_token) {
  const auto& run = claimed_.run;
  const auto outcome = *driver_->outcome();
  if (outcome == BackfillOutcome::Stopped) {
    // Without a switch time the probe goes in, so the nerves are asked just if the plan has a
    // bound.
    return leave(switch_time_of(BackfillStart::of(run)).value_or(kTaskProbe));
  }
  // A preview brought its first window: the chat is no longer only previewed, and a later fill
  // goes on below that window.
  if (outcome == BackfillOutcome::Previewed && holds_token) {
    drop_preview_mark(run);
    set_run_fill_mark(run, claimed_.token, driver_->ladder()->upper, false);
  }
  // Nothing to preview either: left in place, the mark would start a run at every opening.
  if (driver_->progress().nothing_to_fetch && holds_token) drop_preview_mark(run);
  // A fill that ended early, or a preview, skips the closing steps below and passes on whatever
  // request the driver left for the nerves.
  if (outcome != BackfillOutcome::Done || !driver_->progress().completed) {
    return finish(outcome, driver_->nerve_delta());
  }
  const auto* plan = plan_ ? &*plan_ : nullptr;
  if (const auto* delta = std::get_if<reason::DeltaWithSibling>(&run.reason)) {
    return finish(BackfillOutcome::Done, after_sibling_done(run, claimed_.token, delta->since,
                                                            driver_->ladder()->total, plan, elapsed(now)));
  }
  // The fill is not closed yet in this case: `compared` calls `finish_fill` with the result once
  // it arrives.
  if (auto sibling = comparison_after_pass(run, plan)) return compare(*sibling, CompareFor::AfterPass);
  finish_fill(now, holds_token, std::nullopt);
}

void BackfillTask::finish_fill(p2p::Instant now, bool holds_token, std::optional<ComparedSibling> with) {
  const auto& done = driver_->progress();
  FillEnd fill;
  fill.window_total = driver_->ladder()->total;
  fill.windows = driver_->ladder()->windows;
  // The last source used, or the principal one when none is recorded.
  fill.current_source = done.source ? done.source : done.principal;
  fill.summary = done.summary;
  fill.plan = plan_ ? &*plan_ : nullptr;
  fill.pages = done.pages;
  fill.rows = done.rows;
  fill.bytes = done.bytes;
  fill.elapsed = elapsed(now);
  // `fill` points into `plan_` and is used before `finish`; what remains for the nerves comes back
  // as `end.delta`.
  auto end = finish_pass(claimed_.run, claimed_.token, holds_token, fill, cut_, with);
  finish(end.outcome, std::move(end.delta));
}

// ---- driving ------------------------------------------------------------------------------------

std::vector<PageRequest> BackfillTask::poll(p2p::Instant now, const std::vector<p2p::PeerId>& sources,
                                            bool holds_token) {
  if (!started_) started_ = now;
  std::vector<PageRequest> asked;
  // One call can thus take a contact's page, open the window and store the page. The loop ends
  // when a step leaves the generation alone, when there is an outcome, or after 16 turns, the rest
  // waiting for the next poll.
  for (int turn = 0; turn < kMaxHandOvers && !outcome_; ++turn) {
    const auto generation = generation_;
    auto more = step(now, sources, holds_token);
    asked.insert(asked.end(), more.begin(), more.end());
    if (generation_ == generation) break;
  }
  return asked;
}

std::vector<PageRequest> BackfillTask::step(p2p::Instant now, const std::vector<p2p::PeerId>& sources,
                                            bool holds_token) {
  switch (stage_) {
    case Stage::Contact: return poll_contact(now, holds_token);
    case Stage::Window: return poll_window(now, holds_token);
    case Stage::Comparing:
      // Without a result the step does nothing, and the generation stays the same, so `poll`
      // returns.
      if (comparison_result_) compared(now, holds_token);
      return {};
    case Stage::SiblingFill: return poll_sibling_fill(now, holds_token);
    case Stage::Driving: return poll_driver(now, sources, holds_token);
    case Stage::Finished: break;
  }
  return {};
}

std::vector<PageRequest> BackfillTask::poll_contact(p2p::Instant now, bool holds_token) {
  if (!pass_) {
    // The opening asks after `since` less one, so that messages of that very second are included:
    // 500 asks after 499.
    const auto after = filling_ ? first_after_of(BackfillStart::of(claimed_.run)) : minus_one(entering().since);
    pass_ = SiblingPass::first_contact(claimed_.run, claimed_.token, *started_, after);
  }
  auto asked = outward(pass_->poll(now, *plan_, holds_token));
  if (const auto result = pass_->result()) {
    const auto over = *result;
    pass_.reset();
    next_machine();
    contact_over(over, now);
  }
  return asked;
}

void BackfillTask::contact_over(const SiblingPassResult& result, p2p::Instant now) {
  using Kind = SiblingPassResult::Kind;
  // For a fill, a contact without a page means the nerves; for an opening it means the follow-up,
  // which may need no fill at all.
  if (filling_) {
    if (result.kind == Kind::Page) return start_driver(*result.page, now);
    if (result.kind == Kind::Ended) return drive_from_nerves();
    const auto switch_time = switch_time_of(BackfillStart::of(claimed_.run));
    return leave(switch_time.value_or(kTaskProbe));
  }
  if (result.kind == Kind::Stopped) return leave(entering().since);
  // A page counts just while the pass is unfinished and on a candidate; otherwise there is no
  // sibling to page the window from.
  const bool paging = plan_->state >= 6 && plan_->current();
  if (result.kind == Kind::Page && paging) return start_window(*result.page);
  switch_into_follow_up();
}

std::vector<PageRequest> BackfillTask::poll_driver(p2p::Instant now, const std::vector<p2p::PeerId>& sources,
                                                   bool holds_token) {
  // The ids are mapped before `after_driver_step`, which may end the stage and clear them; the
  // requests are returned all the same.
  auto asked = outward(driver_->poll(now, sources, holds_token));
  after_driver_step(now, holds_token);
  return asked;
}

// The id the current step gave its request; none for a step already over (the saver kept the
// page all the same).
std::optional<std::uint64_t> BackfillTask::take_inner_id(std::uint64_t id) {
  const auto inner = inner_ids_.find(id);
  if (inner == inner_ids_.end()) return std::nullopt;
  const auto inner_id = inner->second;
  // Erased on first use, so a second answer to the same request finds nothing and is ignored.
  inner_ids_.erase(inner);
  return inner_id;
}

void BackfillTask::on_page(std::uint64_t id, const HistoryPageAnswer& answer, p2p::Instant now) {
  const auto inner = take_inner_id(id);
  if (!inner) return;
  // While a pass exists the requests are its own, in the sibling fill too; the driver hears
  // answers directly just in the Driving stage.
  if (pass_) return pass_->on_page(*inner, answer, now);
  if (stage_ != Stage::Driving) return;
  driver_->on_page(*inner, answer, now);
  // The token is looked up afresh, since an answer arrives between polls and the group may have
  // changed hands.
  after_driver_step(now, still_holds());
}

void BackfillTask::on_failure(std::uint64_t id, HistoryRequestError error, p2p::Instant now) {
  const auto inner = take_inner_id(id);
  if (!inner) return;
  // Routed like a page: the pass first, then the driver.
  if (pass_) return pass_->on_failure(*inner, error, now);
  if (stage_ != Stage::Driving) return;
  driver_->on_failure(*inner, error, now);
  after_driver_step(now, still_holds());
}

void BackfillTask::on_comparison(const ComparisonResult& result) {
  // Stored for the next poll, which does the deciding; a result that comes after the stage has
  // moved on is dropped.
  if (stage_ == Stage::Comparing && wanted_) comparison_result_ = result;
}

// A default `Instant` asks for a poll at once, because something is ready or a pass has yet to be
// created. None means that the clock brings nothing and an outside event is awaited.
std::optional<p2p::Instant> BackfillTask::next_deadline() const {
  switch (stage_) {
    case Stage::Contact: return pass_ ? pass_->next_deadline() : p2p::Instant{};
    case Stage::Window:
      if (page_at_hand_) return p2p::Instant{};
      return pass_ ? pass_->next_deadline() : pause_until_;
    case Stage::Comparing:
      if (comparison_result_) return p2p::Instant{};
      return std::nullopt;
    case Stage::SiblingFill:
      if (driver_->outcome()) return p2p::Instant{};
      return pass_ ? pass_->next_deadline() : driver_->next_deadline();
    case Stage::Driving: return driver_->next_deadline();
    case Stage::Finished: break;
  }
  return std::nullopt;
}

// Once a driver exists its own counts are shown, and those of the opening's window no longer are.
const BackfillProgress& BackfillTask::progress() const { return driver_ ? driver_->progress() : progress_; }

// Valid just for a task built from an opening; for others `entering_` is empty and must not be
// dereferenced.
const reason::EnterGroup& BackfillTask::entering() const { return *entering_; }

bool BackfillTask::still_holds() const {
  return claimed_.run.registry->is_current_run(claimed_.run.group_id, claimed_.token);
}

// The user left the group screen: the nerves are asked for what the pass did not bring.
void BackfillTask::leave(std::int64_t after_ts) {
  const auto after = after_leaving(claimed_.run, after_ts, plan_ ? &*plan_ : nullptr);
  // The plan had no bound, so there is no time to ask from and the run ends without a request to
  // the nerves.
  if (after == kTaskProbe) return finish(BackfillOutcome::Stopped);
  finish(BackfillOutcome::Stopped, NerveDeltaAsk{after, "Tras salir del grupo"});
}

void BackfillTask::finish(BackfillOutcome outcome, std::optional<NerveDeltaAsk> delta) {
  // Ends the task from any stage: the pass goes, late answers lose their ids, and `outcome_` stops
  // the loop in `poll`. Without a request for the nerves the group stays held until the destructor
  // runs.
  stage_ = Stage::Finished;
  pass_.reset();
  wanted_.reset();
  next_machine();
  outcome_ = outcome;
  nerve_delta_ = std::move(delta);
  // The entry is released before the nerves are asked, so that a new run may start meanwhile.
  if (nerve_delta_) claimed_.run.registry->release_run(claimed_.run.group_id, claimed_.token);
}

std::vector<PageRequest> BackfillTask::outward(std::vector<PageRequest> inner) {
  for (auto& request : inner) {
    // Passes and drivers number their requests separately, so their ids may coincide. If a pass's
    // request 1 went out as 7, a later driver's request 1 goes out as 8, and a late answer to 7
    // cannot reach the driver.
    const auto id = next_id_++;
    inner_ids_.emplace(id, request.id);
    request.id = id;
  }
  return inner;
}

void BackfillTask::next_machine() {
  ++generation_;
  // `next_id_` is not reset, so an id given out earlier is not used again for a new request.
  inner_ids_.clear();
}

}  // namespace corvetail::core
