#pragma once
// The order a group's messages are shown in. Timestamps have whole seconds, so a second needs an
// order of its own, and one that every member's screen agrees on as far as the ids allow:
//   1. the second (`timestamp`);
//   2. the order the writer wrote in, for rows whose id carries it (`writer_order`: a
//      time-ordered UUID, lower-cased, see core/util/uuid.hpp; '' for every other id, which so
//      come first);
//   3. the order the rows were stored here (`arrival_seq`, then `id`), which orders the ids that
//      carry no writer's order and breaks any tie between writers.
// `writer_order` is set from the id when a row is first stored; the index
// idx_messages_group_display holds each group's rows in this order. Pages of a peer's history
// fill keep their own order (time, then arrival), which the group-and-time index holds.
#include <string_view>

namespace corvetail::core {

inline constexpr std::string_view kDisplayOrderAscending = "timestamp ASC, writer_order ASC, arrival_seq ASC, id ASC";
inline constexpr std::string_view kDisplayOrderDescending =
    "timestamp DESC, writer_order DESC, arrival_seq DESC, id DESC";
/// Within one second.
inline constexpr std::string_view kSecondDisplayOrderDescending = "writer_order DESC, arrival_seq DESC, id DESC";

/// "Before the row ?3 within its second ?2" in display order, as one range of the display index.
/// The row's place is looked up by id; a row that is not there stands after the whole second
/// ('~' sorts after every writer's order), so a page repeats rather than skips.
inline constexpr std::string_view kBeforeRowInSecond =
    "(writer_order, arrival_seq, id) < ("
    "COALESCE((SELECT writer_order FROM messages WHERE group_id = ?1 AND timestamp = ?2 AND id = ?3), '~'), "
    "COALESCE((SELECT arrival_seq FROM messages WHERE group_id = ?1 AND timestamp = ?2 AND id = ?3), "
    "9223372036854775807), ?3)";

}  // namespace corvetail::core
