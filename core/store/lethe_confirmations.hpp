#pragma once
// Which storage node confirmed holding which content id, and when (`lethe_confirmations`).
#include <cstdint>
#include <string_view>

#include "core/store/sqlite/sqlite_store.hpp"

namespace corvetail::core {

/// Records (or refreshes) the node's confirmation of the id at `at` (Unix seconds).
Result<void> upsert_lethe_confirmation(SqliteStore& store, std::string_view peer_id, std::string_view cid,
                                       std::int64_t at);

/// Forgets every node's confirmation of the id.
Result<void> delete_lethe_confirmation(SqliteStore& store, std::string_view cid);

}  // namespace corvetail::core
