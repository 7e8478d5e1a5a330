/*
 * Writes down what a comparison learned, after the plan is made and before the items are
 * requested. The per-item notes go first and need no ownership; the group notes follow only if the
 * run's token is still the current one. Among those, the cut note is written before the floor is
 * lowered, because the lowering step reads that note back from the store and may change it.
 */
#include "core/history/comparison_notes.hpp"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <limits>

#include "core/history/comparison_reads.hpp"
#include "core/history/cut_rules.hpp"
#include "core/history/history_settings.hpp"
#include "core/store/excess_ids.hpp"
#include "core/store/settings.hpp"

namespace corvetail::core {
namespace {

constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();

// Totals above the signed maximum become that maximum instead of turning negative.
std::int64_t capped(std::uint64_t value) { return value > static_cast<std::uint64_t>(kMax) ? kMax : static_cast<std::int64_t>(value); }

// Starts with a space, or is empty when the note has no sibling, so it can be joined straight onto
// a log message.
std::string device_part(const CutNote& note) {
  if (!note.sibling) return "";
  return (note.exact ? " exacta de " : " de ") + peer_short(*note.sibling);
}

std::vector<StampedId> valid_keys(const std::vector<ReconItem>& items) {
  std::vector<StampedId> keys;
  for (const auto& item : items) {
    if (auto key = stamped_id_of(item)) keys.push_back(std::move(*key));
  }
  return keys;
}

void record_item_notes(const BackfillRun& run, const p2p::PeerId& sibling, const FetchPlan& plan) {
  const auto group = group_short(run.group_id);
  for (const auto& [reason, items] : known_absent_by_reason(plan.known_absent)) {
    auto noted = record_known_absent(*run.store, run.group_id, items, reason, run.started_at);
    if (!noted) {
      spdlog::warn("[HIST] {}: no se pudo anotar lo que no se guarda ({})", group, noted.error().message);
      // Leaves only this loop: the excess notes below are still tried.
      break;
    }
  }
  if (plan.excess_additions.empty() && plan.excess_removals.empty()) return;
  auto updated = record_excess_ids(*run.store, run.group_id, sibling.to_base58(), valid_keys(plan.excess_additions),
                                   valid_keys(plan.excess_removals), run.started_at);
  if (!updated) {
    spdlog::warn("[HIST] {}: no se pudo anotar lo que sobra frente a {} ({})", group, peer_short(sibling),
                 updated.error().message);
  }
}

}  // namespace

std::map<std::int64_t, std::vector<StampedId>> known_absent_by_reason(const std::vector<KnownAbsentNote>& notes) {
  std::map<std::int64_t, std::vector<StampedId>> grouped;
  for (const auto& note : notes) {
    // The map entry is created only for a valid key, so a reason whose items are all invalid does
    // not appear.
    if (auto key = stamped_id_of(note.item)) grouped[static_cast<std::int64_t>(note.reason)].push_back(std::move(*key));
  }
  return grouped;
}

void record_comparison_notes(const BackfillRun& run, std::uint64_t token, const p2p::PeerId& sibling,
                             std::uint64_t sibling_total, const FetchPlan& plan,
                             std::optional<std::int64_t> oldest_local) {
  record_item_notes(run, sibling, plan);
  record_comparison_group_notes(run, token, sibling, sibling_total, plan, oldest_local);
}

CutNote cut_note_before_asking(const std::optional<CutNote>& current, const p2p::PeerId& sibling,
                               std::int64_t sibling_total, std::int64_t started_at, std::int64_t newest_asked,
                               bool converged) {
  // The floor sits just above the newest item asked, so that item stays below it; the maximum is
  // kept as it is because adding 1 would overflow.
  std::int64_t h = newest_asked == kMax ? kMax : newest_asked + 1;
  const auto full = [&](std::int64_t floor) { return CutNote{floor, sibling_total, started_at, sibling, true}; };
  // With 500 as the newest item asked and a run started at 900, the first note gets floor 501 if
  // the comparison converged and 900 if it did not.
  if (!current) return full(converged ? h : std::max(h, started_at));
  // Without convergence the floor can't go below the one already noted. A converged comparison may
  // lower it, but only in this sibling's own note.
  if (!converged) h = std::max(h, current->floor);
  if (current->sibling == sibling) return full(h);
  CutNote kept = *current;
  // From here the note belongs to another sibling or to none, so its floor may only rise, whether
  // the note is kept or taken over.
  kept.floor = std::max(current->floor, h);
  if (current->sibling && current->exact) return kept;
  // A note without a total can't be compared, so it is not taken over.
  if (current->sibling_total && sibling_total >= *current->sibling_total) return full(kept.floor);
  return kept;
}

void record_comparison_group_notes(const BackfillRun& run, std::uint64_t token, const p2p::PeerId& sibling,
                                   std::uint64_t sibling_total, const FetchPlan& plan,
                                   std::optional<std::int64_t> oldest_local) {
  const auto group = group_short(run.group_id);
  if (!run.registry->is_current_run(run.group_id, token)) {
    if (plan.requested_range || plan.pending_floor) {
      spdlog::debug("[HIST] {}: la comparación ya no es la dueña del grupo: ni la nota ni el suelo son suyos", group);
    }
    return;
  }
  if (plan.requested_range) {
    const auto [newest, oldest] = *plan.requested_range;
    const auto current = read_cut_note(*run.store, run.group_id);
    const auto note =
        cut_note_before_asking(current, sibling, capped(sibling_total), run.started_at, newest, plan.converged);
    // An unchanged note is neither written nor logged again; a missing one always differs.
    if (note != current) {
      (void)write_cut_note(*run.store, run.group_id, note);
      spdlog::info("[HIST] {} nota del corte{} anotada antes de pedir en ts={} (total={} medido en ts={})", group,
                   device_part(note), note.floor, note.sibling_total.value_or(0),
                   note.sibling_total ? note.measured_at : 0);
    }
    // The promotion comes last because it acts on the run. With 100 as the oldest local time, a
    // missing item at 40 triggers it and one at 100 does not; a group without a local time is left
    // alone.
    if (oldest_local && 0 <= oldest && oldest < *oldest_local && promote_to_fill(run, token)) {
      spdlog::info("[HIST] {}: lo que falta es más viejo que lo que hay en local: el grupo pasa a «rellenando»", group);
    }
  }
  // Must follow the cut note: if that was just set to 501 and the pending floor is 300, the call
  // finds the new note and lowers it to 300.
  if (plan.pending_floor) lower_floor_by_ids(run, token, sibling, *plan.pending_floor);
}

void lower_floor_by_ids(const BackfillRun& run, std::uint64_t token, const p2p::PeerId& sibling, std::int64_t floor) {
  const auto group = group_short(run.group_id);
  auto previous = lower_fill_mark(*run.store, run.group_id, floor, true);
  run.registry->lower_fill_floor(run.group_id, token, floor);
  if (previous && *previous) {
    spdlog::info("[HIST] {}: lo pedido por identificador baja el suelo del relleno a ts={} (antes ts={})", group,
                 floor, (*previous)->number);
  }
  auto note = read_cut_note(*run.store, run.group_id);
  // Only this sibling's exact note is moved, and only downwards.
  if (!note || note->sibling != sibling || !note->exact || note->floor <= floor) return;
  const auto before = note->floor;
  note->floor = floor;
  (void)write_cut_note(*run.store, run.group_id, *note);
  // Counts local messages up to the time the sibling's total was measured, so that the two numbers
  // in the log line can be compared. A failed count shows as 0.
  const auto local =
      note->sibling_total ? count_up_to_or_none(*run.store, run.group_id, note->measured_at).value_or(0) : 0;
  spdlog::info("{}{}", history_ladder_note(run.group_id, before, floor, local, note->sibling_total.value_or(0)),
               device_part(*note));
}

}  // namespace corvetail::core
