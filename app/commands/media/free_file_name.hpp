#pragma once
// Putting a file under a name of the user's folder without ever replacing what is there: the
// name itself, then "{stem}_{first 8 of the content id}.{ext}", then with "_2", "_3", ... before
// the extension, each tried by an operation that refuses an existing name (so a file that
// appears meanwhile is not replaced either). Blocking (disk).
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <system_error>

#include <tl/expected.hpp>

namespace corvetail::app {

/// The name of the `attempt`-th try (0: the name itself).
std::string candidate_name(std::string_view name, std::string_view cid, unsigned attempt);

/// Calls `place` with folder/candidate until it answers anything but "file exists"; the path
/// placed, or that answer.
tl::expected<std::filesystem::path, std::error_code> place_under_free_name(
    const std::filesystem::path& folder, std::string_view name, std::string_view cid,
    const std::function<std::error_code(const std::filesystem::path&)>& place);

/// Renames `from` to `to` unless `to` exists (then "file exists"); where the file system has no
/// such rename, by a hard link and the removal of `from`.
std::error_code rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace corvetail::app
