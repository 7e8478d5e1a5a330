#pragma once
// The history fill's small per-group bookkeeping in the settings table, and the texts it logs.
// Keys are "hist:" + family + ":" + the full group id. Numbers stored as text are read leniently
// (`parse_i64_text`) where an unreadable value must never stop a fill, and strictly where an
// unreadable value must read as no value at all (the cut note, `parse_cut_note`).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/history/comparison_session.hpp"
#include "core/store/sqlite/sqlite_store.hpp"
#include "p2p/identity/peer_id.hpp"

namespace corvetail::core {

/// At most this many saturated seconds are kept per group (the newest).
inline constexpr std::size_t kSaturatedSecondsKept = 16;

std::string saturated_key(std::string_view group_id);
std::string gap_key(std::string_view group_id);

/// Adds `second` to a stored list ("s1,s2,…", ascending): the new text, or nothing when the list
/// already held it or it is older than every one of the 16 kept. Unreadable parts are dropped.
std::optional<std::string> add_saturated_second(std::string_view current, std::int64_t second);
/// A responder cut a whole page of one second: says so, and adds the second to the group's
/// list so that later fills skip it too. A store error leaves the list as it was.
void record_saturated_second(SqliteStore& store, std::string_view group_id, std::int64_t second,
                             const p2p::PeerId& responder);

/// Absent text: absent. Any text that is not a signed decimal (blanks around it allowed) reads as
/// the largest value, so that a damaged counter never looks smaller than it is.
std::optional<std::int64_t> parse_i64_text(const std::optional<std::string_view>& text);

/// Whether a remote peer is ahead of the local count by more than the gap seen last time plus
/// the slack of one per 200 messages (at least 2). Never when `skip` is set.
bool gap_exceeds(bool skip, std::int64_t remote, std::int64_t local, bool has_gap, std::int64_t gap);

/// min(a − b, c − d), each difference saturating, never below 0.
std::int64_t min_of_two_gaps(std::int64_t a, std::int64_t b, std::int64_t c, std::int64_t d);

/// The last 8 characters of the peer's base58 text.
std::string peer_short(const p2p::PeerId& peer);
/// The group id cut to its first 8 bytes, moved back to a character boundary.
std::string_view group_short(std::string_view group_id);

/// " tras {the row's first 8 characters}" for a page asked after a row; empty without one.
std::string after_row_text(const std::optional<std::string>& row);

/// Rows and bytes one kind of source delivered during a fill.
struct SourceFigures {
  std::uint64_t pages = 0;
  std::uint64_t rows = 0;
  std::uint64_t bytes = 0;
};

/// "nerve" when siblings gave no rows, else "hermano" when nerves gave none, else "hermano+nerve".
std::string_view history_source_kind_label(const SourceFigures& sibling, const SourceFigures& nerve);

/// "[HIST] {group} completo {local}/{total} en {ms} ms por {kind} hermano págs=… · nerve págs=…".
std::string history_fill_done_line(std::string_view group_id, std::uint64_t local, std::int64_t total,
                                   std::int64_t elapsed_ms, const SourceFigures& sibling, const SourceFigures& nerve);

/// "[HIST] {group} corte del hermano {baja a|anotado en} ts={floor} ({local}/{total})": "baja a"
/// only when a previous floor counts and the new one is below it.
std::string history_ladder_note(std::string_view group_id, std::optional<std::int64_t> previous_floor,
                                 std::int64_t floor, std::uint64_t local, std::int64_t sibling_total);

/// How a comparison by ids with a sibling ended, for the summary line.
struct ExactCheck {
  p2p::PeerId sibling;
  std::optional<ComparisonStop> stopped;  // absent: confirmed
  std::uint64_t sibling_total = 0;
};

/// What the fill does after the comparison; its text ends the summary line.
enum class NextStep : std::uint8_t {
  DeltaAfter = 0,
  NextSibling = 1,
  FillFromFloor = 2,
  DeltaAfterStopped = 3,
  ClassicWithSibling = 4,
  DeltaOnly = 5,
};
std::string_view next_step_text(NextStep step);

/// The comparison's summary: "[HIST] {group} comprobado por identificadores con … → {next}".
std::string history_exact_note(std::string_view group_id, const ExactCheck& check, const ComparisonStats& stats,
                               std::int64_t elapsed_ms, NextStep next);

}  // namespace corvetail::core
