#pragma once
// Where the two storage roles keep their files, and the moves that bring the layouts of earlier
// versions into place: Lethe shards in a "_stash" folder, shard folders left in the base
// folder by a misconfigured custom path, and the legacy "stash" folder. Moves are renames
// (never copies across volumes); a folder of an earlier layout is removed only once nothing in
// it is missing from its new place, so no fragment is ever lost.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

namespace corvetail::app {

/// Copies the folder tree (symbolic links to folders are copied as files), replacing files in
/// `dst`; the first error ends the copy and is returned, what was copied stays.
std::error_code copy_dir_recursive(const std::filesystem::path& src, const std::filesystem::path& dst);

/// A folder named by exactly two characters, each 0-9 or a-f.
bool is_shard_folder_name(const std::string& name);

/// A set custom path as it is; else "lethe" beside a media root named "media", or inside it.
std::filesystem::path lethe_folder_path(const std::filesystem::path& media_root,
                                        const std::optional<std::string>& custom_path);

/// Shard folders directly inside `folder`; 0 when it cannot be listed.
std::size_t count_shard_dirs(const std::filesystem::path& folder);

/// Moves the shard files of `src` into `dst` (a file already in `dst` stays, it is the same
/// object), then removes `src` when everything it still holds is also in `dst`. The number of
/// files moved.
std::size_t migrate_stash_shards(const std::filesystem::path& src, const std::filesystem::path& dst);

/// Moves shard folders of `src` into `dst`, merging into folders that exist there. The number
/// of shard folders moved or merged.
std::size_t merge_orphan_shard_dirs(const std::filesystem::path& src, const std::filesystem::path& dst);

/// True when every file below `folder` has a counterpart at the same relative path below
/// `target` (an unreadable listing answers false).
bool contained_in(const std::filesystem::path& folder, const std::filesystem::path& target);

/// The Lethe root of the account, with the layouts of earlier versions brought into it (each
/// move logged under "[LETHE-PATH]"). `lethe_custom_path` may be corrected in place when it
/// points at the media root's parent; the caller stores the corrected value.
std::filesystem::path resolve_lethe_root(const std::filesystem::path& media_root,
                                         std::optional<std::string>& lethe_custom_path, bool& custom_path_corrected);

}  // namespace corvetail::app
