#pragma once
// The end of a fill's pass, once the window ladder says the history is done: a run that only
// fetched a delta for a sibling hands over to the nerves after the sibling's bound; any other may
// first compare the group with the next sibling of its plan ("tras el pase"), then finishes the
// fill (fill mark, gap note, history complete, the nerve delta checking the top) and settles the
// sibling's cut note. The comparison is the only wait; its caller runs it and hands the result
// to `finish_pass`.
#include <cstdint>
#include <optional>

#include "core/history/backfill_driver.hpp"
#include "core/history/backfill_run.hpp"
#include "core/history/comparison_driver.hpp"
#include "core/history/cut_rules.hpp"
#include "core/history/fill_end.hpp"

namespace corvetail::core {

/// A comparison that ran, with the sibling it compared with.
struct ComparedSibling {
  p2p::PeerId sibling;
  ComparisonResult result;
};

/// The sibling the pass is compared with before the fill ends: the plan's current candidate
/// while its pass pages (state 7), unless excluded or not reconciling.
std::optional<SiblingCandidate> comparison_after_pass(const BackfillRun& run, const SiblingPlan* plan);

struct PassEnd {
  BackfillOutcome outcome = BackfillOutcome::Done;
  std::optional<NerveDeltaAsk> delta;  // the run's entry is already released when set
};

/// `cut`: the run's sibling cut, consumed when a sibling that stopped reconciling settles it.
PassEnd finish_pass(const BackfillRun& run, std::uint64_t token, bool holds_token, const FillEnd& fill,
                    std::optional<SiblingCut>& cut, const std::optional<ComparedSibling>& compared);

}  // namespace corvetail::core
