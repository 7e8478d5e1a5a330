#pragma once
// The cut note, setting "hist:cut:" + group id: where a sibling's history stopped during a fill.
// History below `floor` is still owed. Three text forms, fields joined by ",":
//   floor                                          a floor-only note
//   floor,sibling_total,measured_at                a note without a sibling
//   floor,sibling_total,measured_at,peer,1|0       a note with a sibling (base58), exact or not
// Blanks around the whole text are ignored, not around the commas. Any other shape reads as
// unreadable, which every reader treats as no note.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/store/sqlite/sqlite_store.hpp"
#include "p2p/identity/peer_id.hpp"

namespace corvetail::core {

struct CutNote {
  std::int64_t floor = 0;
  std::optional<std::int64_t> sibling_total;  // with `measured_at`; absent for a floor-only note
  std::int64_t measured_at = 0;               // the message time up to which the total was counted
  std::optional<p2p::PeerId> sibling;
  bool exact = false;  // with a sibling: only a comparison by ids with that sibling closes it
  bool operator==(const CutNote&) const = default;
};

std::string cut_note_key(std::string_view group_id);
std::optional<CutNote> parse_cut_note(std::string_view text);
std::string format_cut_note(const CutNote& note);

/// No note, an unreadable one or a failed read: absent.
std::optional<CutNote> read_cut_note(SqliteStore& store, std::string_view group_id);
Result<void> write_cut_note(SqliteStore& store, std::string_view group_id, const CutNote& note);

}  // namespace corvetail::core
