/*
 * Turns siblings' answers into changes of a `SiblingPlan` and drives the requests that bring them.
 * The step functions judge one answer: they update the plan's counters, bounds and state, and say
 * whether to continue, try the next candidate or end. `SiblingPass` adds the timing: `poll` goes
 * through the foreground gate, hands out one request at a time and consumes the reply that
 * `on_page` or `on_failure` stored. The plan is the caller's and carries over from a first contact
 * to later pages, so its state decides which step may run.
 */
#include "core/history/sibling_pass.hpp"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <chrono>
#include <limits>

#include "core/history/fill_end.hpp"
#include "core/history/history_settings.hpp"

namespace corvetail::core {
namespace {

constexpr std::int64_t kSiblingProbe = std::numeric_limits<std::int64_t>::max();
constexpr std::uint8_t kFirstContact = 6;
constexpr std::uint8_t kPaging = 7;

bool has_rows(const SiblingAnswer& answer) { return answer.kind == SiblingAnswer::Kind::Rows; }
// Relies on the order of `Kind`: Empty and Rows come before the two failures.
bool is_page(const SiblingAnswer& answer) { return answer.kind <= SiblingAnswer::Kind::Rows; }

SiblingStep ended(SiblingPlan& plan, SiblingEnd reason) {
  plan.state = static_cast<std::uint8_t>(reason);
  return {SiblingStep::Kind::Ended, reason};
}

// A plan in the wrong state for the step: one that already ended keeps its reason; any other
// state is a failure.
SiblingStep misplaced(const SiblingPlan& plan) {
  if (plan.state <= 5) return {SiblingStep::Kind::Ended, static_cast<SiblingEnd>(plan.state)};
  return {SiblingStep::Kind::Ended, SiblingEnd::Failure};
}

SiblingStep failed(SiblingPlan& plan, const SiblingAnswer& answer) {
  return ended(plan, answer.kind == SiblingAnswer::Kind::Late ? SiblingEnd::NoAnswer : SiblingEnd::Failure);
}

// Counts a useful page and moves the bounds: the newest row up, else the cursor it was asked
// after down (a probe moves nothing).
SiblingStep took(SiblingPlan& plan, p2p::Duration elapsed, std::int64_t after, const SiblingAnswer& answer) {
  plan.rows += answer.rows;
  plan.bytes += answer.bytes;
  if (has_rows(answer)) {
    // The two bounds move apart from each other: pages whose newest rows are 500 and then 300
    // leave `first_bound` at 500, while empty pages asked after 200 and then 100 leave
    // `second_bound` at 100.
    plan.first_bound = std::max(plan.first_bound.value_or(answer.newest), answer.newest);
  } else if (after != kSiblingProbe) {
    plan.second_bound = std::min(plan.second_bound.value_or(after), after);
  }
  // Read before the state changes below, so that the time is taken for the first useful page and
  // later pages leave it alone.
  if (plan.state == kFirstContact) plan.first_page_after = elapsed;
  plan.state = kPaging;
  return {SiblingStep::Kind::Continue};
}

std::int64_t sibling_millis(p2p::Duration d) { return std::chrono::duration_cast<std::chrono::milliseconds>(d).count(); }

}  // namespace

SiblingAnswer SiblingAnswer::of_page(const HistoryPageAnswer& page) {
  SiblingAnswer answer;
  answer.kind = page.timestamps.empty() ? Kind::Empty : Kind::Rows;
  // An empty page keeps `oldest` and `newest` at 0, which are not times; check `kind` before
  // reading them. The timestamps may come in any order.
  if (!page.timestamps.empty()) {
    const auto [low, high] = std::minmax_element(page.timestamps.begin(), page.timestamps.end());
    answer.oldest = *low;
    answer.newest = *high;
  }
  answer.rows = page.timestamps.size();
  answer.bytes = page.bytes;
  answer.total = page.total;
  answer.page = page;
  return answer;
}

SiblingAnswer SiblingAnswer::of_failure(HistoryRequestError error) {
  SiblingAnswer answer;
  answer.kind = error == HistoryRequestError::AskerDeadline ? Kind::Late : Kind::Failed;
  return answer;
}

SiblingStep step_first_contact(SiblingPlan& plan, p2p::Duration elapsed, std::int64_t after,
                               const SiblingAnswer& answer) {
  if (plan.state != kFirstContact) return misplaced(plan);
  if (!is_page(answer)) return failed(plan, answer);
  ++plan.pages;
  // An empty page with a total above 0 still counts as contact: the sibling has the group, just
  // nothing on this page.
  if (has_rows(answer) || answer.total > 0) return took(plan, elapsed, after, answer);
  // This sibling does not have the group.
  plan.bytes += answer.bytes;
  // The cursor stays on the last candidate when none is left, so that `end` can still name it.
  // With two candidates, the first empty answer moves it from 0 to 1 and the second ends the plan.
  if (plan.cursor + 1 < plan.candidates.size()) {
    ++plan.cursor;
    return {SiblingStep::Kind::NextCandidate};
  }
  return ended(plan, SiblingEnd::Empty);
}

SiblingStep step_next_page(SiblingPlan& plan, p2p::Duration elapsed, std::int64_t after, const SiblingAnswer& answer) {
  if (plan.state != kPaging) return misplaced(plan);
  if (!is_page(answer)) return failed(plan, answer);
  ++plan.pages;
  // An empty page asked after a positive value does not end the paging: asked after 100, it lowers
  // `second_bound` to at most 100 and continues. An empty page asked after 0 or less leaves
  // nothing further to ask for, and the plan ends as Empty.
  if (after > 0 || has_rows(answer)) return took(plan, elapsed, after, answer);
  plan.bytes += answer.bytes;
  return ended(plan, SiblingEnd::Empty);
}

p2p::Duration sibling_timeout(const SiblingPlan& plan) {
  // The cursor test also keeps the lookup below within the candidates.
  if (plan.state != kFirstContact || plan.cursor >= plan.candidates.size()) return plan.timings.third;
  return plan.candidates[plan.cursor].link == 0 ? plan.timings.second : plan.timings.first;
}

std::string_view sibling_link_text(std::uint8_t link) {
  switch (link) {
    case 1: return "directa";
    case 2: return "lan";
    default: return "relay";
  }
}

void log_sibling_end(std::string_view group_id, const p2p::PeerId& sibling, SiblingEnd reason, std::int64_t after) {
  spdlog::info("[HIST] {} hermano {} {} → nerves desde {}", group_short(group_id), peer_short(sibling),
               sibling_end_text(reason), after == kSiblingProbe ? std::string("la sonda") : fmt::format("ts={}", after));
}

SiblingPass::SiblingPass(const BackfillRun& run, std::uint64_t token, p2p::Instant started, std::int64_t after,
                         std::optional<std::string> after_row, bool first)
    : run_(run),
      token_(token),
      started_(started),
      after_(after),
      after_row_(std::move(after_row)),
      first_(first),
      gate_(run.group_id, run.background_recheck) {}

SiblingPass SiblingPass::first_contact(const BackfillRun& run, std::uint64_t token, p2p::Instant started,
                                       std::int64_t after) {
  return SiblingPass(run, token, started, after, std::nullopt, true);
}

SiblingPass SiblingPass::next_page(const BackfillRun& run, std::uint64_t token, p2p::Instant started,
                                   const PageStart& start) {
  return SiblingPass(run, token, started, start.after, start.row, false);
}

std::vector<PageRequest> SiblingPass::poll(p2p::Instant now, SiblingPlan& plan, bool holds_token) {
  if (phase_ == Phase::Finished) return {};
  // Checked before any phase runs: without the token a stored answer is dropped and the plan stays
  // as it was.
  if (!holds_token) {
    stop();
    return {};
  }
  switch (phase_) {
    case Phase::Ready: {
      // Reports the end without going through `end`, so no second end line is written and the
      // opening's resume is not spent again.
      if (first_ && (plan.state <= 5 || plan.cursor >= plan.candidates.size())) {
        // Nothing left to contact: the pass had already ended.
        phase_ = Phase::Finished;
        result_ = SiblingPassResult{SiblingPassResult::Kind::Ended, std::nullopt,
                                    static_cast<SiblingEnd>(plan.state <= 5 ? plan.state : 1)};
        return {};
      }
      const auto verdict = gate_.check(now, run_.host->is_foreground(), holds_token);
      if (verdict == ForegroundGate::Verdict::Stop) stop();
      // Any verdict but Go sends nothing. Unless it was Stop, the phase remains Ready and the gate
      // is asked again at the next poll.
      if (verdict != ForegroundGate::Verdict::Go) return {};
      return ask(now, plan);
    }
    case Phase::Asked:
      // The deadline is raised here, not by the sender. `on_failure` retries closed connections
      // alone, so a timeout becomes an answer at once and the next line consumes it in this same
      // poll.
      if (now >= deadline_) on_failure(asked_->id, HistoryRequestError::AskerDeadline, now);
      if (phase_ == Phase::Answered) take_answer(now, plan);
      return {};
    case Phase::RetryPause:
      if (now < deadline_) return {};
      retry_or_answer(now, plan);
      if (phase_ == Phase::Answered) take_answer(now, plan);
      // The retry either sent a new request, which must be returned to go out, or gave up, in
      // which case the answer has already been taken above.
      return phase_ == Phase::Asked ? std::vector<PageRequest>{*asked_} : std::vector<PageRequest>{};
    case Phase::Answered: take_answer(now, plan); return {};
    case Phase::Finished: break;
  }
  return {};
}

// The reasons not to ask, in order: a metered network, a sibling that went away, a plan with no
// candidate left, a fill mark that could not be turned vouched.
std::optional<SiblingEnd> SiblingPass::cannot_ask(const SiblingPlan& plan) {
  if (run_.host->is_metered()) return SiblingEnd::Metered;
  // Tested before the plan's own state, so a plan that already ended reports Disconnected if its
  // sibling is gone too; `end` still leaves the recorded reason in the plan.
  if (plan.cursor < plan.candidates.size() && !still_connected(plan)) return SiblingEnd::Disconnected;
  if (plan.state <= 5) return static_cast<SiblingEnd>(plan.state);
  if (plan.cursor >= plan.candidates.size()) return SiblingEnd::Failure;
  // Left for last, so that the mark is not touched for a request that another reason already rules
  // out.
  if (!ensure_sibling_mark(run_)) return SiblingEnd::Failure;
  return std::nullopt;
}

bool SiblingPass::still_connected(const SiblingPlan& plan) {
  const auto siblings = run_.host->connected_siblings();
  return std::find(siblings.begin(), siblings.end(), plan.candidates[plan.cursor].peer) != siblings.end();
}

std::vector<PageRequest> SiblingPass::ask(p2p::Instant now, SiblingPlan& plan) {
  if (first_) announce(plan);
  if (auto reason = cannot_ask(plan)) {
    end(plan, *reason, true);
    return {};
  }
  // Each candidate starts with a fresh count of attempts, while request ids keep rising through
  // the whole pass.
  attempts_ = 1;
  asked_ = PageRequest{next_id_++, plan.candidates[plan.cursor].peer, after_, after_row_};
  deadline_ = now + sibling_timeout(plan);
  phase_ = Phase::Asked;
  return {*asked_};
}

void SiblingPass::announce(const SiblingPlan& plan) {
  // The flag outlives a change of candidate, so one pass announces its choice once, even though
  // each new candidate comes through `ask` again.
  if (std::exchange(announced_, true) || plan.cursor >= plan.candidates.size()) return;
  const auto& candidate = plan.candidates[plan.cursor];
  spdlog::info("[HIST] {} motivo=entrar elige=hermano:{}({}) alternativas={}", group_short(run_.group_id),
               peer_short(candidate.peer), sibling_link_text(candidate.link),
               plan.candidates.size() - plan.cursor - 1);
}

void SiblingPass::on_page(std::uint64_t id, const HistoryPageAnswer& answer, p2p::Instant) {
  // Drops a reply that comes during the retry pause, after the deadline was handled, or for an
  // earlier request, whose id no longer matches.
  if (phase_ != Phase::Asked || asked_->id != id) return;
  answer_ = SiblingAnswer::of_page(answer);
  phase_ = Phase::Answered;
}

// A connection that closed is asked again after `failure_pause`, up to `max_unanswered_tries`
// attempts, while the sibling stays connected.
void SiblingPass::on_failure(std::uint64_t id, HistoryRequestError error, p2p::Instant now) {
  if (phase_ != Phase::Asked || asked_->id != id) return;
  // A setting of 0 still means one attempt. With 3, the first and second closed connections lead
  // to a pause and the third is final.
  const auto most = std::max<std::uint32_t>(1, run_.max_unanswered_tries);
  if (error == HistoryRequestError::ConnectionClosed && attempts_ < most) {
    // Kept for `retry_or_answer`, which reports this error if the conditions no longer allow a
    // retry once the pause is over.
    closed_ = error;
    deadline_ = now + run_.failure_pause;
    phase_ = Phase::RetryPause;
    return;
  }
  answer_ = SiblingAnswer::of_failure(error);
  phase_ = Phase::Answered;
}

void SiblingPass::retry_or_answer(p2p::Instant now, SiblingPlan& plan) {
  // Looked at again because the network and the sibling may have changed during the pause. Giving
  // up here ends the plan with Failure, even when the cause is a metered network or a sibling that
  // left.
  const bool may_retry = !run_.host->is_metered() && plan.cursor < plan.candidates.size() && still_connected(plan);
  if (!may_retry) {
    answer_ = SiblingAnswer::of_failure(*closed_);
    phase_ = Phase::Answered;
    return;
  }
  ++attempts_;
  spdlog::info(
      "[HIST] {} hermano {}: se cerró la conexión de la página after={} y sigue conectado: se le vuelve a pedir "
      "({}/{})",
      group_short(run_.group_id), peer_short(asked_->peer), after_, attempts_,
      std::max<std::uint32_t>(1, run_.max_unanswered_tries));
  // The same page under a new id, so a late reply to the closed attempt cannot be taken for this
  // one. The timeout starts over in full.
  asked_ = PageRequest{next_id_++, asked_->peer, after_, after_row_};
  deadline_ = now + sibling_timeout(plan);
  phase_ = Phase::Asked;
}

void SiblingPass::take_answer(p2p::Instant now, SiblingPlan& plan) {
  // Emptied as it is read, so one answer cannot be counted twice in the plan.
  const auto answer = *std::exchange(answer_, std::nullopt);
  // Taken from the request, not from the plan: the step below may move the cursor to the next
  // candidate before the log lines name who answered.
  const auto sibling = asked_->peer;
  // Measured from the start given to the pass, so it includes earlier candidates, pauses and time
  // spent at the gate.
  const auto elapsed = now - started_;
  const auto step = first_ ? step_first_contact(plan, elapsed, after_, answer)
                           : step_next_page(plan, elapsed, after_, answer);
  switch (step.kind) {
    case SiblingStep::Kind::Continue:
      if (first_) {
        spdlog::info("[HIST] {} hermano {} 1.ª página en {} ms n={} total={}", group_short(run_.group_id),
                     peer_short(sibling), sibling_millis(elapsed), answer.rows, answer.total);
        run_.registry->set_run_flag(run_.group_id, token_, 1);
      }
      phase_ = Phase::Finished;
      result_ = SiblingPassResult{SiblingPassResult::Kind::Page, SiblingFirstPage{sibling, answer.page}, {}};
      return;
    case SiblingStep::Kind::NextCandidate: {
      const auto& next = plan.candidates[plan.cursor];
      spdlog::info("[HIST] {} hermano {} no tiene el grupo → hermano {}({})", group_short(run_.group_id),
                   peer_short(sibling), peer_short(next.peer), sibling_link_text(next.link));
      // The next candidate goes through the gate and the checks of `cannot_ask` like the first;
      // its request leaves with a later poll.
      phase_ = Phase::Ready;
      return;
    }
    case SiblingStep::Kind::Ended: end(plan, step.end, true); return;
  }
}

// The first contact writes the end line and spends the opening's resume for a sibling that went
// silent, failed or left; a later page leaves both to its caller.
void SiblingPass::end(SiblingPlan& plan, SiblingEnd reason, bool holds_token) {
  // A step that ended the plan has already written its reason. This covers ends found before
  // asking, when the state is still 6 or 7, and keeps the first reason otherwise.
  if (plan.state > 5) plan.state = static_cast<std::uint8_t>(reason);
  phase_ = Phase::Finished;
  result_ = SiblingPassResult{SiblingPassResult::Kind::Ended, std::nullopt, reason};
  if (!first_) return;
  if (plan.cursor < plan.candidates.size()) log_sibling_end(run_.group_id, plan.candidates[plan.cursor].peer, reason, after_);
  const bool went_away =
      reason == SiblingEnd::NoAnswer || reason == SiblingEnd::Failure || reason == SiblingEnd::Disconnected;
  if (went_away && holds_token) run_.host->take_sibling_cut(run_.group_id);
}

void SiblingPass::stop() {
  // The plan is not touched, so a pass stopped midway leaves it in its first contact or paging
  // state, not ended.
  phase_ = Phase::Finished;
  result_ = SiblingPassResult{SiblingPassResult::Kind::Stopped, std::nullopt, {}};
}

std::optional<p2p::Instant> SiblingPass::next_deadline() const {
  switch (phase_) {
    // A default instant means there is nothing to wait for: the caller can poll right away. The
    // same holds for a stored answer below, while a finished pass has no deadline.
    case Phase::Ready: return gate_.next_check().value_or(p2p::Instant{});
    case Phase::Asked:
    case Phase::RetryPause: return deadline_;
    case Phase::Answered: return p2p::Instant{};
    case Phase::Finished: break;
  }
  return std::nullopt;
}

}  // namespace corvetail::core
