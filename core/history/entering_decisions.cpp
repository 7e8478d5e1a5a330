/*
 * Maps stop codes and follow-up bytes to the next step of a run, with no state and no store
 * access. window_end_code translates a sibling window's end into the ComparisonStop that the later
 * decisions take. decide_after_pass and next_step_after_comparison share refuses_recon, so they
 * agree on which stops lead to classic paging.
 */
#include "core/history/entering_decisions.hpp"


namespace corvetail::core {
namespace {

// Stops that mean the sibling will not reconcile with this device.
bool refuses_recon(ComparisonStop code) {
  return code == ComparisonStop::NoRecon || code == ComparisonStop::NotMyAccount ||
         code == ComparisonStop::OffProtocol || code == ComparisonStop::BrokenAnswer;
}

}  // namespace

FollowUp follow_up_reason(const backfill_reason::EnterGroup& entering, std::int64_t since_now) {
  switch (entering.follow_up) {
    case 0: return {backfill_reason::DeltaWithSibling{since_now}, false};
    case 1: return {backfill_reason::ResumeSiblingCut{entering.at}, true};
    case 2: return {backfill_reason::FillResumed{entering.at}, true};
    // Any value above 2 becomes a fill from scratch, which needs no starting time.
    default: return {backfill_reason::FillFromScratch{}, true};
  }
}

ComparisonStop window_end_code(SiblingEnd end) {
  switch (end) {
    case SiblingEnd::NoAnswer: return ComparisonStop::NoAnswer;
    case SiblingEnd::Empty: return ComparisonStop::NothingForMe;
    case SiblingEnd::Disconnected: return ComparisonStop::Disconnected;
    case SiblingEnd::Metered: return ComparisonStop::Metered;
    // These share the general failure code; naming them keeps the switch complete without a
    // default.
    case SiblingEnd::Failure:
    case SiblingEnd::NoProgress:
    case SiblingEnd::Open: break;
  }
  return ComparisonStop::Failure;
}

PassDecision decide_after_pass(std::optional<ComparisonStop> stopped, std::uint8_t follow_up) {
  if (!stopped) return PassDecision::Confirmed;
  if (refuses_recon(*stopped)) return PassDecision::ClassicWithSibling;
  if (*stopped == ComparisonStop::LeftGroup) return PassDecision::LeftGroup;
  // The follow-up matters only here: after NoAnswer, 2 continues the fill and 1 gives DeltaAfter.
  return follow_up == 2 ? PassDecision::FillFromFloor : PassDecision::DeltaAfter;
}

std::uint8_t plan_state_after(ComparisonStop code) {
  switch (code) {
    case ComparisonStop::NoAnswer: return 0;
    case ComparisonStop::Failure: return 2;
    case ComparisonStop::Disconnected: return 3;
    case ComparisonStop::Metered: return 4;
    // The refusals, NothingForMe and LeftGroup all share this byte.
    default: return 1;
  }
}

EnteringStart entering_start(bool has_recon_plan, bool has_classic_plan, std::uint8_t follow_up) {
  if (has_recon_plan) return EnteringStart::SiblingPass;
  if (has_classic_plan) return EnteringStart::ClassicDriver;
  // An unlisted follow-up goes to the driver, in line with follow_up_reason, which makes it a
  // fill.
  return follow_up <= 1 ? EnteringStart::NerveDelta : EnteringStart::Driver;
}

NextStep next_step_after_comparison(std::optional<ComparisonStop> stopped) {
  if (!stopped) return NextStep::DeltaAfter;
  if (refuses_recon(*stopped)) return NextStep::ClassicWithSibling;
  if (*stopped == ComparisonStop::LeftGroup) return NextStep::DeltaOnly;
  return NextStep::DeltaAfterStopped;
}

}  // namespace corvetail::core
