#pragma once
// The decisions of a run that starts when the user opens a group screen: the account's other
// devices get their turn first (a sibling pass, a page-by-page delta, a comparison of the two
// message sets), and only then does the run turn into what its follow-up says. Pure functions:
// the per-group task asks them at each fork and does what they say.
#include <cstdint>
#include <optional>

#include "core/history/backfill_run.hpp"
#include "core/history/comparison_session.hpp"
#include "core/history/cut_rules.hpp"
#include "core/history/history_settings.hpp"

namespace corvetail::core {

struct FollowUp {
  BackfillReason reason;
  bool promote = false;  // the open run becomes a fill
};

/// What an opening becomes once the siblings had their turn. Follow-up 0 is a delta with a
/// sibling from `since_now` (the opening's `since` before the pass, the newest local message
/// time after it); 1 resumes the cut at `at`; 2 a fill resumed from `at`; 3 a fill from scratch.
FollowUp follow_up_reason(const backfill_reason::EnterGroup& entering, std::int64_t since_now);

/// The comparison code a sibling window that ended with `end` hands to the decision.
ComparisonStop window_end_code(SiblingEnd end);

/// What the run does after the siblings' pass.
enum class PassDecision : std::uint8_t {
  Confirmed = 0,           // the history matches the sibling's: only the delta after it
  FillFromFloor = 2,       // the fill goes on with the nerves from its floor
  DeltaAfter = 3,          // the delta after the sibling, nothing cleared
  ClassicWithSibling = 4,  // the sibling does not reconcile with us: page it like any source
  LeftGroup = 5,           // the run left the screen: the nerve delta after leaving
};
/// `stopped`: absent when the comparison confirmed the history.
PassDecision decide_after_pass(std::optional<ComparisonStop> stopped, std::uint8_t follow_up);

/// The plan's state byte once a comparison that stopped with `code` hands over to the fill.
std::uint8_t plan_state_after(ComparisonStop code);

/// How an opening starts, from what plans the connected siblings allow.
enum class EnteringStart : std::uint8_t {
  SiblingPass,     // some sibling reconciles: its pass first
  ClassicDriver,   // siblings, none reconciling: the follow-up with the classic sibling plan
  NerveDelta,      // no usable sibling, follow-up 0 or 1: the delta from `since`, nothing more
  Driver,          // no usable sibling, follow-up 2 or 3: the follow-up's fill from the nerves
};
EnteringStart entering_start(bool has_recon_plan, bool has_classic_plan, std::uint8_t follow_up);

/// The next step a fill's comparison after the pass leads to, for the summary line.
NextStep next_step_after_comparison(std::optional<ComparisonStop> stopped);

}  // namespace corvetail::core
