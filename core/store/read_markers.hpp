#pragma once
// Read markers: per group, the message time up to which the user has read it, kept as the
// setting "read_ts:" + group id. "read_auto:" + group id marks a marker filled in automatically
// that nobody has read yet; the triggers of `config` remove it on any real write of the marker.
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/store/settings.hpp"
#include "core/store/sqlite/sqlite_store.hpp"
#include "p2p/util/bytes.hpp"
#include "p2p/util/result.hpp"

namespace corvetail::core {

using ReadMarkers = std::map<std::string, std::int64_t>;

/// Markers from settings pairs: keys that begin with exactly "read_ts:" and whose value is a
/// signed decimal (no blanks); other pairs are dropped, a later pair replaces an earlier one.
ReadMarkers collect_read_markers(const std::vector<ConfigPair>& pairs);

/// Every group's marker whose value is an integer.
Result<ReadMarkers> get_read_ts(SqliteStore& store);

/// Gives every group without a marker one at its newest message time (0 without messages),
/// marked provisional; all in one transaction.
Result<void> ensure_read_cursors(SqliteStore& store);

/// Moves a marker up to the group's newest message when everything newer was sent by the user
/// (`own_peer_id` in byte form), all in one transaction; a marker changed meanwhile is left
/// alone. The number moved.
Result<std::int64_t> advance_read_markers(SqliteStore& store, ByteView own_peer_id);

/// Moves a group's marker to `timestamp` arriving from the account state: creates it, moves it
/// forward, or moves it anywhere while it is still provisional. True when it wrote.
Result<bool> merge_read_cursor(SqliteStore& store, std::string_view group_id, std::int64_t timestamp);

/// True when the group's provisional mark holds exactly `timestamp` (blanks around it allowed).
Result<bool> get_read_auto(SqliteStore& store, std::string_view group_id, std::int64_t timestamp);

}  // namespace corvetail::core
