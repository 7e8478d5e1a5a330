/*
 * Closes a fill's pass, with what gets written depending on who holds the group. A run that
 * compared but no longer holds the token writes nothing of the fill and at most hands back a delta
 * for the nerves; any other run ends the fill first and then settles the sibling's cut. The
 * comparison's stop reason steers the cut, the logged next step and the outcome.
 */
#include "core/history/pass_end.hpp"

#include <spdlog/spdlog.h>

#include <chrono>

#include "core/history/entering_decisions.hpp"
#include "core/history/history_settings.hpp"
#include "core/store/messages_read.hpp"

namespace corvetail::core {
namespace {

std::optional<ComparisonStop> pass_stop_of(const ComparisonResult& result) {
  if (!result.stopped) return std::nullopt;
  return result.stop_reason;
}

void log_pass_summary(const BackfillRun& run, const ComparedSibling& compared, NextStep next) {
  const auto& result = compared.result;
  const auto elapsed_ms = std::chrono::duration_cast<std::chrono::milliseconds>(result.elapsed).count();
  spdlog::info("{}", history_exact_note(run.group_id, ExactCheck{compared.sibling, pass_stop_of(result), result.sibling_total},
                                        result.stats, elapsed_ms, next));
}

// A sibling that stopped reconciling with us leaves its cut only once the group holds as many
// messages as it said it had; short of that, only while its pass was still open.
void settle_refused_cut(const CutScope& scope, std::optional<SiblingCut>& cut) {
  if (!cut) return;
  // A count that cannot be had reads as 0, and so does a negative announced total. With a total of
  // 120 and 118 messages held up to `measured_at`, an open cut closes as PassComplete and one in
  // any other state stays as it is, note included; with 120 held it closes as ReachedTotal
  // whatever its state.
  const auto local = count_up_to_or_none(scope.store, scope.group_id, cut->measured_at).value_or(0);
  const auto total = static_cast<std::uint64_t>(std::max<std::int64_t>(0, cut->sibling_total));
  std::optional<CutClose> close;
  if (local >= total) {
    close = CutClose::ReachedTotal;
  } else if (cut->state == SiblingEnd::Open) {
    close = CutClose::PassComplete;
  }
  if (!close) return;
  update_cut_note(scope, *cut, CutChange::closed(*close), false);
  cut.reset();
}

// Only a comparison that ran to its end closes the cut by ids. A sibling to be paged the classic
// way is settled by counts, and every other stop gets the same completeness test as a pass without
// a comparison.
void settle_cut(const CutScope& scope, std::optional<SiblingCut>& cut, const std::optional<ComparedSibling>& compared) {
  if (!compared) return close_cut_when_complete(scope, cut);
  const auto stopped = pass_stop_of(compared->result);
  if (!stopped) return close_cut_by_ids(scope, compared->sibling, compared->result.sibling_total);
  if (next_step_after_comparison(stopped) == NextStep::ClassicWithSibling) return settle_refused_cut(scope, cut);
  close_cut_when_complete(scope, cut);
}

PassEnd ask_nerves(const BackfillRun& run, std::uint64_t token, BackfillOutcome outcome,
                   std::optional<NerveDeltaAsk> delta) {
  // Released before the delta is handed back, which `PassEnd` promises its reader; without a delta
  // the entry is left as it is.
  if (delta) run.registry->release_run(run.group_id, token);
  return PassEnd{outcome, std::move(delta)};
}

}  // namespace

std::optional<SiblingCandidate> comparison_after_pass(const BackfillRun& run, const SiblingPlan* plan) {
  if (!plan || plan->state != 7) return std::nullopt;
  const auto* candidate = plan->current();
  if (!candidate || candidate->peer == run.excluded_sibling) return std::nullopt;
  if (!run.host->sibling_speaks_recon(candidate->peer)) return std::nullopt;
  return *candidate;
}

PassEnd finish_pass(const BackfillRun& run, std::uint64_t token, bool holds_token, const FillEnd& fill,
                    std::optional<SiblingCut>& cut, const std::optional<ComparedSibling>& compared) {
  if (compared && !holds_token) {
    // The run lost the group during the comparison: nothing of the fill is written.
    log_pass_summary(run, *compared, NextStep::DeltaOnly);
    std::optional<NerveDeltaAsk> delta;
    if (fill.plan) {
      if (auto bound = nerve_delta_bound(*fill.plan)) {
        // The lower of the two bounds is asked: a bound of 1000 with our newest message at 800
        // gives 800, and if no newest message can be read the 0 wins.
        const auto newest = get_latest_message_timestamp(*run.store, run.group_id).value_or(0);
        delta = NerveDeltaAsk{std::min(*bound, newest), "Tras el hermano"};
      }
    }
    return ask_nerves(run, token, BackfillOutcome::Stopped, std::move(delta));
  }
  auto delta = end_of_fill(run, fill);
  const CutScope scope{*run.store, run.group_id, run.speaks_recon};
  auto outcome = BackfillOutcome::Done;
  if (compared) {
    const auto stopped = pass_stop_of(compared->result);
    if (stopped && static_cast<std::uint8_t>(*stopped) < 3 && holds_token) run.host->take_sibling_cut(run.group_id);
    log_pass_summary(run, *compared, next_step_after_comparison(stopped));
    // Leaving the group changes the outcome only: the fill has already been ended above, and the
    // cut is still settled below.
    if (stopped == ComparisonStop::LeftGroup) outcome = BackfillOutcome::Stopped;
  }
  settle_cut(scope, cut, compared);
  return ask_nerves(run, token, outcome, std::move(delta));
}

}  // namespace corvetail::core
