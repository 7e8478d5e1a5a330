#pragma once
// Running per-group totals of stored messages and their media size.
#include <cstdint>
#include <optional>
#include <string_view>

#include "core/store/sqlite/sqlite_store.hpp"

namespace corvetail::core {

struct GroupStats {
  std::uint64_t message_count = 0;
  std::uint64_t total_size = 0;
  bool operator==(const GroupStats&) const = default;
};

/// (0, 0) for a group without a row; a negative stored value reads as 0.
Result<GroupStats> get_group_stats(SqliteStore& store, std::string_view group_id);
/// The same, none for a group without a row.
Result<std::optional<GroupStats>> find_group_stats(SqliteStore& store, std::string_view group_id);

/// Recomputes every group's totals from `messages` in one transaction; the number of rows written.
Result<std::int64_t> rebuild_group_stats(SqliteStore& store);

}  // namespace corvetail::core
