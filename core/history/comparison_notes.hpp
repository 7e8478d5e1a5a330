#pragma once
// What a comparison with a sibling writes once it knows what to ask: the known-absent notes
// (items that will not be stored here, kept out of the next need lists for a while) and the
// sibling's excess notes, whoever holds the group; then, for the run that still holds it, the cut note
// (from where the sibling's history was found identical, before anything is asked), the switch
// of an opening to a fill when what is missing is older than anything held here, and the fill
// floor that the items asked by id prove. Only the run that still holds the group writes them.
// Synchronous store users: run them on a blocking worker.
#include <cstdint>
#include <map>
#include <optional>
#include <vector>

#include "core/history/backfill_run.hpp"
#include "core/history/comparison_session.hpp"
#include "core/history/cut_note.hpp"
#include "core/store/known_absent.hpp"

namespace corvetail::core {

/// The cut note to hold before asking for items down to `newest_asked` (the newest item asked).
/// A note of another sibling that is exact keeps that sibling; a note of this sibling, or of none
/// whose total this sibling's reaches, becomes this sibling's exact note.
CutNote cut_note_before_asking(const std::optional<CutNote>& current, const p2p::PeerId& sibling,
                               std::int64_t sibling_total, std::int64_t started_at, std::int64_t newest_asked,
                               bool converged);

/// The plan's known-absent notes grouped by the code written for them, invalid items left out.
std::map<std::int64_t, std::vector<StampedId>> known_absent_by_reason(const std::vector<KnownAbsentNote>& notes);

/// All the bookkeeping after a plan: the notes (a store failure is logged, never fatal), then
/// the group-level half below.
void record_comparison_notes(const BackfillRun& run, std::uint64_t token, const p2p::PeerId& sibling,
                             std::uint64_t sibling_total, const FetchPlan& plan,
                             std::optional<std::int64_t> oldest_local);

/// The group-level half of the bookkeeping after a plan: nothing when the run lost the group.
/// `oldest_local`: the group's oldest message time, given only after planning a need list.
void record_comparison_group_notes(const BackfillRun& run, std::uint64_t token, const p2p::PeerId& sibling,
                                   std::uint64_t sibling_total, const FetchPlan& plan,
                                   std::optional<std::int64_t> oldest_local);

/// Lowers the fill mark (vouched by a sibling) and the sibling's exact cut note to `floor`.
void lower_floor_by_ids(const BackfillRun& run, std::uint64_t token, const p2p::PeerId& sibling, std::int64_t floor);

}  // namespace corvetail::core
