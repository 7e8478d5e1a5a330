/*
 * Keeps a group's stored cut note in step with the cut a run holds in memory, and logs the outcome
 * in most cases. A pass's end enters through note_cut_after_sibling, which changes the SiblingCut
 * first and then passes a CutChange to update_cut_note, where the note is written or deleted. A
 * completed fill enters through close_cut_when_complete. close_cut_if_reached and close_cut_by_ids
 * work from the stored note alone, so they also serve when no cut is in memory.
 */
#include "core/history/cut_rules.hpp"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <utility>

#include "core/history/history_settings.hpp"
#include "core/store/messages_read.hpp"
#include "core/store/settings.hpp"

namespace corvetail::core {
namespace {

// The clamp comes before the cast: -1 cast directly would become the largest 64-bit value, a total
// no group could reach.
std::uint64_t non_negative(std::int64_t total) { return total < 0 ? 0 : static_cast<std::uint64_t>(total); }

// A failed count becomes 0, which is below any positive total, so it cannot close a note that has
// one. Counting stops at measured_at because the sibling's total was taken then; later messages
// would inflate the local side.
std::uint64_t local_count(SqliteStore& store, std::string_view group_id, std::int64_t measured_at) {
  return count_up_to_or_none(store, group_id, measured_at).value_or(0);
}

// The decision is already made by the caller; local and total only feed the log line.
void delete_note(SqliteStore& store, std::string_view group_id, std::uint64_t local, std::int64_t total,
                 CutClose reason) {
  (void)delete_config(store, cut_note_key(group_id));
  spdlog::info("[HIST] {} corte del hermano cerrado ({}/{}): {}", group_short(group_id), local, total,
               cut_close_text(reason));
}

// Dereferences the floor, so callers must have checked that the cut has one.
void log_stays(const CutScope& scope, const SiblingCut& cut) {
  spdlog::info("[HIST] {} corte del hermano se queda en ts={} ({}/{})", group_short(scope.group_id), *cut.floor,
               local_count(scope.store, scope.group_id, cut.measured_at), cut.sibling_total);
}

// The text carries its own leading space so that it can follow a number or a word directly. While
// exactness is unknown the sibling is not named at all.
std::string exact_suffix(CutExact exact, const p2p::PeerId& sibling) {
  if (exact == CutExact::Unknown) return "";
  return (exact == CutExact::Yes ? " exacta de " : " de ") + peer_short(sibling);
}

// Closing consumes the cut's floor; the log line still shows the cut as it was.
void close_cut(const CutScope& scope, std::optional<SiblingCut>& cut, CutClose reason) {
  const SiblingCut before = *cut;
  // The cut object stays, with its state. A later close_cut_when_complete finds no floor and
  // returns, instead of taking its branch for a missing cut.
  cut->floor.reset();
  update_cut_note(scope, before, CutChange::closed(reason), false);
}

}  // namespace

// There is no default case, so a compiler can warn when a new enumerator lacks its text. Open, and
// any byte outside the enum, reach the final return.
std::string_view sibling_end_text(SiblingEnd end) {
  switch (end) {
    case SiblingEnd::NoAnswer: return "sin respuesta";
    case SiblingEnd::Failure: return "fallo";
    case SiblingEnd::Empty: return "vacío";
    case SiblingEnd::Disconnected: return "desconectado";
    case SiblingEnd::Metered: return "red medida";
    case SiblingEnd::NoProgress: return "no avanza";
    case SiblingEnd::Open: break;
  }
  return "abierto";
}

std::string_view cut_close_text(CutClose reason) {
  switch (reason) {
    case CutClose::ReachedTotal: return "llegó al total";
    case CutClose::PassComplete: return "pase completo";
    case CutClose::Empty: return "vacío";
    case CutClose::NoProgress: return "no avanza";
    case CutClose::OnOpening: return "al abrir";
    case CutClose::CheckedByIds: return "comprobado por identificadores";
  }
  return "llegó al total";
}

// Two fields hold three cases: no sibling means exactness unknown, a sibling with exact false
// means No, and a sibling with exact true means Yes. The 0 stands in for an absent floor;
// update_cut_note checks the floor before calling.
CutNote cut_note_of(const SiblingCut& cut) {
  CutNote note{cut.floor.value_or(0), cut.sibling_total, cut.measured_at, std::nullopt, false};
  if (cut.exact != CutExact::Unknown) {
    note.sibling = cut.sibling;
    note.exact = cut.exact == CutExact::Yes;
  }
  return note;
}

std::optional<std::uint64_t> count_up_to_or_none(SqliteStore& store, std::string_view group_id, std::int64_t up_to) {
  auto count = count_messages_up_to(store, group_id, up_to);
  // The error is dropped, but none still differs from a real count of 0.
  if (!count) return std::nullopt;
  return *count;
}

std::optional<std::int64_t> cut_note_floor(SqliteStore& store, std::string_view group_id) {
  auto note = read_cut_note(store, group_id);
  if (!note) return std::nullopt;
  return note->floor;
}

// What gets stored comes from the cut, while the change supplies the kind and the figures for the
// log. Callers must therefore update the cut's floor before calling.
void update_cut_note(const CutScope& scope, const SiblingCut& cut, const CutChange& change, bool at_start) {
  using Kind = CutChange::Kind;
  const auto group = group_short(scope.group_id);
  switch (change.kind) {
    case Kind::Unchanged: return;
    case Kind::Noted:
    case Kind::Moved: {
      if (cut.floor) (void)write_cut_note(scope.store, scope.group_id, cut_note_of(cut));
      const bool moved = change.kind == Kind::Moved;
      if (at_start) {
        // A move from 900 to 700 adds "; antes ts=900"; a move from 700 to 700 adds nothing.
        const auto before = moved && change.previous_floor != change.floor
                                ? fmt::format("; antes ts={}", change.previous_floor)
                                : std::string();
        spdlog::info("[HIST] {} corte del hermano anotado al empezar en ts={} (total={} medido en ts={}{}){}", group,
                     change.floor, cut.sibling_total, cut.measured_at, before, exact_suffix(cut.exact, cut.sibling));
        return;
      }
      // The previous floor is passed only for a move: a Noted change holds 0 there, which would
      // otherwise read as a real time.
      spdlog::info("{}", history_ladder_note(scope.group_id, moved ? std::optional(change.previous_floor) : std::nullopt,
                                             change.floor, local_count(scope.store, scope.group_id, cut.measured_at),
                                             cut.sibling_total));
      return;
    }
    case Kind::Closed:
      delete_note(scope.store, scope.group_id, local_count(scope.store, scope.group_id, cut.measured_at),
                  cut.sibling_total, change.reason);
      return;
  }
}

// A silent, failed, departed or metered sibling may still hold the older history: the cut stays
// and the fill below it is owed. A sibling that had nothing, or whose pages did not advance, told
// all it knows, unless an exact comparison must still confirm it.
void note_cut_after_sibling(const CutScope& scope, std::optional<SiblingCut>& cut, SiblingEnd end,
                            std::int64_t window_floor) {
  if (!cut) return;
  // The first end recorded wins. Later calls leave the state and the floor as they are and at most
  // log that the cut stays.
  if (cut->state != SiblingEnd::Open) {
    if (cut->floor) log_stays(scope, *cut);
    return;
  }
  cut->state = end;
  // An Unknown cut is dropped like a No one; only Yes outlives an empty or stalled sibling.
  const bool dropped = (end == SiblingEnd::Empty || end == SiblingEnd::NoProgress) && cut->exact != CutExact::Yes;
  if (dropped) {
    if (cut->floor) close_cut(scope, cut, end == SiblingEnd::Empty ? CutClose::Empty : CutClose::NoProgress);
    return;
  }
  if (!cut->floor) {
    cut->floor = window_floor;
    return update_cut_note(scope, *cut, CutChange::noted(window_floor), false);
  }
  // The floor only goes down. With a floor of 1000, a window floor of 800 moves it to 800, while
  // 1200 leaves it at 1000 and just logs.
  if (window_floor < *cut->floor) {
    const auto previous = *std::exchange(cut->floor, window_floor);
    return update_cut_note(scope, *cut, CutChange::moved(previous, window_floor), false);
  }
  log_stays(scope, *cut);
}

void close_cut_when_complete(const CutScope& scope, std::optional<SiblingCut>& cut) {
  // With no cut in memory, a note stored earlier may still be there, so it is measured against its
  // own total.
  if (!cut) return close_cut_if_reached(scope.store, scope.group_id, CutClose::ReachedTotal, scope.speaks_recon);
  if (cut->exact == CutExact::Yes || !cut->floor) return;
  // With a total of 500, a count of 500 closes the cut whatever its state. A count of 499 closes
  // it below only if the pass is still open; after NoAnswer, for example, the note stays.
  if (local_count(scope.store, scope.group_id, cut->measured_at) >= non_negative(cut->sibling_total)) {
    return close_cut(scope, cut, CutClose::ReachedTotal);
  }
  if (cut->state == SiblingEnd::Open) close_cut(scope, cut, CutClose::PassComplete);
}

void close_cut_if_reached(SqliteStore& store, std::string_view group_id, CutClose reason, bool keep_exact) {
  const auto note = read_cut_note(store, group_id);
  // A note without a total has nothing to be compared with, so it stays.
  if (!note || !note->sibling_total) return;
  if (keep_exact && note->sibling && note->exact) return;
  const auto local = local_count(store, group_id, note->measured_at);
  if (local >= non_negative(*note->sibling_total)) delete_note(store, group_id, local, *note->sibling_total, reason);
}

void close_cut_by_ids(const CutScope& scope, const p2p::PeerId& sibling, std::uint64_t sibling_total) {
  const auto note = read_cut_note(scope.store, scope.group_id);
  if (!note) return;
  // This compares the two siblings' totals, not the local count, which is read further down just
  // for the log.
  const bool reached = note->sibling_total && sibling_total >= non_negative(*note->sibling_total);
  bool closes = false;
  if (note->sibling) {
    // The named sibling closes its own note whatever total it reports. Another sibling closes it
    // only if the note is not exact and its total is at least as large: for an inexact note of
    // 800, a report of 800 closes and 799 does not.
    closes = *note->sibling == sibling || (!note->exact && reached);
  } else {
    closes = reached;
  }
  const auto total = note->sibling_total.value_or(0);
  const auto local = local_count(scope.store, scope.group_id, note->measured_at);
  if (closes) return delete_note(scope.store, scope.group_id, local, total, CutClose::CheckedByIds);
  const auto named = note->sibling ? exact_suffix(note->exact ? CutExact::Yes : CutExact::No, *note->sibling) : "";
  spdlog::info("[HIST] {}: la nota del corte{} se queda ({}/{}): no la cierra {} (total={})",
               group_short(scope.group_id), named, local, total, peer_short(sibling), sibling_total);
}

}  // namespace corvetail::core
