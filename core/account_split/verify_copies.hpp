#pragma once
// The check after the per-account copies are made: no row of the mixed database may be
// missing from every copy.
#include <filesystem>
#include <span>

#include "p2p/util/result.hpp"

namespace corvetail::core {

/// `copies` holds 1 to 8 paths. Every row of every known table of `mixed` (device-only marks
/// and SQLite's own tables aside) must have a row with equal key columns, NULL matching NULL,
/// in at least one copy.
Result<void> verify_split_copies(const std::filesystem::path& mixed, std::span<const std::filesystem::path> copies);

}  // namespace corvetail::core
