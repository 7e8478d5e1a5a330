#pragma once
// The rules that write, move and close a group's cut note while fills take history from a
// sibling (another device of the account). The note says that history below its floor is not
// confirmed yet; it closes once the group holds as many messages (counted up to `measured_at`)
// as the sibling said it had, or once a comparison by ids with that sibling confirms it. An
// exact note survives every count-based rule while the account's siblings reconcile: only the
// same sibling's comparison closes it.
//
// Every count that fails counts as 0 (it keeps the note); a total below 0 counts as 0. Writes
// and deletes that fail are not retried; the log line is written all the same. Synchronous
// store users: run them on a blocking worker.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/history/cut_note.hpp"
#include "core/store/sqlite/sqlite_store.hpp"
#include "p2p/identity/peer_id.hpp"

namespace corvetail::core {

/// How the sibling pass ended; 6 (`Open`) while it goes on.
enum class SiblingEnd : std::uint8_t {
  NoAnswer = 0,
  Failure = 1,
  Empty = 2,
  Disconnected = 3,
  Metered = 4,
  NoProgress = 5,
  Open = 6,
};
std::string_view sibling_end_text(SiblingEnd end);

enum class CutExact : std::uint8_t { No = 0, Yes = 1, Unknown = 2 };

/// The cut a run keeps in memory while its pass involves a sibling.
struct SiblingCut {
  std::optional<std::int64_t> floor;
  p2p::PeerId sibling;
  CutExact exact = CutExact::Unknown;
  std::int64_t sibling_total = 0;
  std::int64_t measured_at = 0;
  SiblingEnd state = SiblingEnd::Open;
};

/// The note a cut with a floor is written as: without a sibling while exactness is unknown.
CutNote cut_note_of(const SiblingCut& cut);

enum class CutClose : std::uint8_t {
  ReachedTotal = 0,
  PassComplete = 1,
  Empty = 2,
  NoProgress = 3,
  OnOpening = 4,
  CheckedByIds = 5,
};
std::string_view cut_close_text(CutClose reason);

struct CutChange {
  enum class Kind : std::uint8_t { Noted, Moved, Unchanged, Closed };
  Kind kind = Kind::Unchanged;
  std::int64_t previous_floor = 0;  // Moved
  std::int64_t floor = 0;           // Noted and Moved
  CutClose reason = CutClose::ReachedTotal;  // Closed
  static CutChange noted(std::int64_t floor) { return {Kind::Noted, 0, floor, {}}; }
  static CutChange moved(std::int64_t previous, std::int64_t floor) { return {Kind::Moved, previous, floor, {}}; }
  static CutChange closed(CutClose reason) { return {Kind::Closed, 0, 0, reason}; }
};

/// The group a cut rule acts on, as the run sees it.
struct CutScope {
  SqliteStore& store;
  std::string group_id;
  /// Whether some connected sibling reconciles: exact notes are then left to a comparison.
  bool speaks_recon = false;
};

/// The group's messages up to `up_to`, or none when the count fails.
std::optional<std::uint64_t> count_up_to_or_none(SqliteStore& store, std::string_view group_id, std::int64_t up_to);
/// The floor of the stored note; none when absent or unreadable.
std::optional<std::int64_t> cut_note_floor(SqliteStore& store, std::string_view group_id);

/// `at_start`: the fill notes the cut as it begins from a sibling's page.
void update_cut_note(const CutScope& scope, const SiblingCut& cut, const CutChange& change, bool at_start);
/// The sibling pass ended with `end`; `window_floor` is the fill's current floor.
void note_cut_after_sibling(const CutScope& scope, std::optional<SiblingCut>& cut, SiblingEnd end,
                            std::int64_t window_floor);
/// The fill completed: the note closes when the count reached the sibling's total, or when the
/// pass was still open.
void close_cut_when_complete(const CutScope& scope, std::optional<SiblingCut>& cut);
/// Closes a stored note whose total the local count reached; an exact one stays when `keep_exact`.
void close_cut_if_reached(SqliteStore& store, std::string_view group_id, CutClose reason, bool keep_exact);
/// A comparison by ids with `sibling`, which reported `sibling_total`, was not stopped.
void close_cut_by_ids(const CutScope& scope, const p2p::PeerId& sibling, std::uint64_t sibling_total);

}  // namespace corvetail::core
