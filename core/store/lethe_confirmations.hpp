#pragma once
// Which storage node confirmed holding which content id, and when (`lethe_confirmations`).
// Times are whole Unix seconds supplied by the caller; bounds computed from them are floored
// at 0.
#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/store/sqlite/sqlite_store.hpp"

namespace corvetail::core {

/// Records (or refreshes) the node's confirmation of the id at `at` (Unix seconds).
Result<void> upsert_lethe_confirmation(SqliteStore& store, std::string_view peer_id, std::string_view cid,
                                       std::int64_t at);

/// Forgets one node's confirmation of the id.
Result<void> delete_lethe_confirmation_pair(SqliteStore& store, std::string_view peer_id, std::string_view cid);

/// Forgets every node's confirmation of the id.
Result<void> delete_lethe_confirmation(SqliteStore& store, std::string_view cid);

/// Each id confirmed at or after `now - window`, once, in no defined order.
Result<std::vector<std::string>> list_confirmed_cids_since(SqliteStore& store, std::uint64_t now,
                                                           std::uint64_t window);

/// (peer id, cid) of a confirmation.
using LetheConfirmationPair = std::pair<std::string, std::string>;

/// Deletes the confirmations older than `now - ttl` (one exactly at the bound stays), then
/// lists every confirmation left, under one hold of the writer lock.
Result<std::vector<LetheConfirmationPair>> prune_expired_confirmations(SqliteStore& store, std::uint64_t now,
                                                                       std::uint64_t ttl);

/// Deletes the confirmations of every id outside `wanted` (all of them for an empty set), in
/// one transaction; the number of rows deleted.
Result<std::int64_t> prune_lethe_confirmations(SqliteStore& store, const std::set<std::string>& wanted);

}  // namespace corvetail::core
