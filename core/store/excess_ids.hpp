#pragma once
// Per-device excess ids (tables `hist_excess` and `hist_excess_pairs`): the messages of a group
// that one of the account's other devices lacks, kept between two comparisons with that device
// so that the next one can leave them out. A set belongs to a (group, device) pair, the device
// being the base58 text of its peer id; its pair row says when it was last used and exists
// while the set is not empty. Which ids are excess is the comparison's business; the store
// keeps what it is given.
//
// Writes go in batches of at most 500 rows, each its own immediate transaction under a fresh
// hold of the writer lock, so other writers interleave with a long update; a failing batch
// rolls back and ends the call, the batches before it stay.
#include <cstdint>
#include <string_view>
#include <vector>

#include "core/store/known_absent.hpp"

namespace corvetail::core {

inline constexpr std::int64_t kExcessCapPerDevice = 20'000;
/// A set nobody used for this long is forgotten.
inline constexpr std::int64_t kExcessUnusedLifetime = 2'592'000;

/// Removals first, then additions (recording the use at `used_at`), then trims the set to the
/// cap, newest (stamp, id) first; an emptied set loses its pair row, any other has its use
/// recorded. `used_at` never moves back.
Result<void> record_excess_ids(SqliteStore& store, std::string_view group_id, std::string_view device,
                               const std::vector<StampedId>& added, const std::vector<StampedId>& removed,
                               std::int64_t used_at);

/// The set in (stamp, id) order. A set that is not empty has its use recorded at `now`; a
/// failure of that record is logged and the set is returned all the same.
Result<std::vector<StampedId>> list_excess_ids(SqliteStore& store, std::string_view group_id,
                                               std::string_view device, std::int64_t now);

/// Forgets every set last used at or before `now` − 30 days, 500 rows per immediate transaction;
/// a set used again between the listing and its batch stays. The `hist_excess` rows deleted.
Result<std::uint64_t> prune_excess_pairs(SqliteStore& store, std::int64_t now);

/// Deletes the group's sets and pair rows on a connection the caller holds; the set rows deleted.
Result<std::int64_t> delete_group_excess(Connection& connection, std::string_view group_id);

}  // namespace corvetail::core
