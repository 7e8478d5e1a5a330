#pragma once
// The order a group's messages are shown in. Timestamps have whole seconds, so a second needs an
// order of its own, and one that every member's screen agrees on as far as the ids allow:
//   1. the second (`timestamp`);
//   2. the order the writer wrote in, for rows whose id carries it (`writer_order`): a
//      time-ordered UUID (core/util/uuid.hpp) whose time falls within the row's own second,
//      lower-cased. The id's time is the writer's word, as the timestamp is, and no more: a
//      writer can only claim a moment of the second its row already claims, so no made-up id
//      shows a text before the rest of its second that the timestamp of the second before would
//      not have shown there too. Every other row (a random id, an id whose time lies elsewhere,
//      a row stored before this rule) has `kNoWriterOrder`, which sorts after every id's text;
//   3. the order the rows were stored here (`arrival_seq`, then `id`), which orders the rows
//      without a writer's order and breaks any tie between writers.
// `writer_order` is set when a row is first stored, and again when an update moves it to another
// second; the index idx_messages_group_display holds each group's rows in this order. Pages of a
// peer's history fill keep their own order (time, then arrival), which the group-and-time index
// holds. The page's merge (ui/src/lib/message_list.js) follows the same rule, and both are tested
// against one table (tests/data/display_order/cases.json).
#include <cstdint>
#include <string>
#include <string_view>

namespace corvetail::core {

/// The `writer_order` of a row without one: after every id's text.
inline constexpr std::string_view kNoWriterOrder = "~";

/// The `writer_order` of a row with this id and second (Unix seconds).
std::string writer_order(std::string_view id, std::int64_t timestamp);

inline constexpr std::string_view kDisplayOrderAscending = "timestamp ASC, writer_order ASC, arrival_seq ASC, id ASC";
inline constexpr std::string_view kDisplayOrderDescending =
    "timestamp DESC, writer_order DESC, arrival_seq DESC, id DESC";
/// Within one second.
inline constexpr std::string_view kSecondDisplayOrderDescending = "writer_order DESC, arrival_seq DESC, id DESC";

/// "Before the row ?3 within its second ?2" in display order, as one range of the display index.
/// The row's place is looked up by id; a row that is not there stands after the whole second
/// (after every row's `writer_order` and `arrival_seq`), so a page repeats rather than skips.
inline constexpr std::string_view kBeforeRowInSecond =
    "(writer_order, arrival_seq, id) < ("
    "COALESCE((SELECT writer_order FROM messages WHERE group_id = ?1 AND timestamp = ?2 AND id = ?3), '~'), "
    "COALESCE((SELECT arrival_seq FROM messages WHERE group_id = ?1 AND timestamp = ?2 AND id = ?3), "
    "9223372036854775807), ?3)";

}  // namespace corvetail::core
