#pragma once
// The objects storage clean-ups removed, kept from the background lane until the user opens
// one: stored so that a restart does not hand them back to the lanes and the prefetches. At most
// `kKeptFromBackgroundMax` are kept, the latest marked; marking one again dates it anew.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/store/sqlite/sqlite_store.hpp"

namespace corvetail::core {

inline constexpr std::size_t kKeptFromBackgroundMax = 65'536;

/// Marks the objects at `at` (seconds), all or none; the oldest marks beyond the bound go.
Result<void> keep_from_background(SqliteStore& store, const std::vector<std::string>& cids, std::int64_t at);

/// Every mark, the latest first (equal times: the last written first).
Result<std::vector<std::string>> list_kept_from_background(SqliteStore& store);

/// The user opened the object: its mark goes.
Result<void> release_from_background(SqliteStore& store, std::string_view cid);

}  // namespace corvetail::core
