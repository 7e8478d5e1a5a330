#pragma once
// The media index: per content id, where its file lies relative to the media root. Paths are
// stored with "/" between components; a "\" given by a caller becomes "/". Readers accept both,
// since rows of older versions may hold either. The files themselves belong to their writers;
// these operations touch only the table. Synchronous; callers on the runtime use the blocking
// pool.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/store/sqlite/sqlite_store.hpp"

namespace corvetail::core {

/// Records the path of `cid`, replacing the one it had.
Result<void> put_media_path(SqliteStore& store, std::string_view cid, std::string_view relative_path);

/// The path recorded for `cid`, absent when none is.
Result<std::optional<std::string>> get_media_path(SqliteStore& store, std::string_view cid);

/// What a presence check of one object reads from the store, each absent when unset.
struct MediaPlace {
  /// The media folder the user chose ("media:custom_path").
  std::optional<std::string> custom_path;
  /// The path recorded for the object.
  std::optional<std::string> relative_path;
};

/// The custom media folder and the path recorded for `cid`, in one read: a save checks
/// presence on every arrival, and each read on its own takes SQLite's locks again.
Result<MediaPlace> get_media_place(SqliteStore& store, std::string_view cid);

/// Forgets `cid`'s path; succeeds whether or not one was recorded.
Result<void> delete_media_path(SqliteStore& store, std::string_view cid);

/// Every (cid, path), in no defined order. A row that cannot be read as text is skipped; a
/// failure part-way returns the rows read before it.
Result<std::vector<std::pair<std::string, std::string>>> list_media_paths(SqliteStore& store);

/// Moves the rows of folder `old_folder` to `new_folder`: every path whose first component is
/// exactly `old_folder` (case-sensitive, followed by "/" or "\") gets `new_folder` as its first
/// component and "/" after it; deeper components are left alone. The number of rows changed.
Result<std::uint64_t> rewrite_media_paths(SqliteStore& store, std::string_view old_folder, std::string_view new_folder);

}  // namespace corvetail::core
