#pragma once
// The vault's file rows (`shared_files`), one per content id. Every write is a plain INSERT,
// UPDATE or DELETE so that the account-change and album-card triggers record it; nothing here
// does that bookkeeping itself. Synchronous; callers on the runtime use the blocking pool.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/store/sqlite/sqlite_store.hpp"

namespace corvetail::core {

struct SharedFileRow {
  std::string cid;
  std::string filename;
  std::string mime_type;
  std::int64_t size = 0;
  std::int64_t added_at = 0;
  std::string origin_group_id;
  bool is_own_media = true;
  std::int64_t media_ts = 0;
  bool operator==(const SharedFileRow&) const = default;
};

/// Adds the file, or refreshes an existing row's name, type and size and fills its origin
/// while that is empty; `added_at`, the own flag, `media_ts` and the thumbnail stay. Not
/// atomic: a later statement's failure leaves the earlier ones done.
Result<void> add_shared_file(SqliteStore& store, std::string_view cid, std::string_view filename,
                             std::string_view mime_type, std::int64_t size, std::string_view origin_group_id,
                             bool is_own_media);

/// `add_shared_file` with no origin group and the own flag set.
Result<void> add_own_shared_file(SqliteStore& store, std::string_view cid, std::string_view filename,
                                 std::string_view mime_type, std::int64_t size);

/// A row from the account's other devices: inserted, or its descriptive columns and origin
/// replaced (the origin even by ''); `added_at`, `media_ts` and the thumbnail stay.
Result<void> upsert_shared_file(SqliteStore& store, const SharedFileRow& row);

Result<std::optional<SharedFileRow>> get_shared_file(SqliteStore& store, std::string_view cid);

/// Moves a re-sealed file to its new content id in one transaction: the row (without its
/// thumbnail), its memberships with their times, and a marker "vault-resealed:<old>:<new>";
/// the old row, memberships and HLS row go. Absent, with nothing changed, when a message still
/// carries the old id, the old id has no row, or both ids are equal; else the album ids.
Result<std::optional<std::vector<std::string>>> rekey_shared_file(SqliteStore& store, std::string_view old_cid,
                                                                  std::string_view new_cid, std::int64_t new_size);

/// Removes the file's row, its memberships and its media-index path, in that order; the first
/// failure stops the rest. The file on disk, its key and its messages stay.
Result<void> delete_shared_file_rows(SqliteStore& store, std::string_view cid);

/// Files that belong to a followed album stop counting as the user's own media.
Result<void> unmark_own_media_in_foreign_albums(SqliteStore& store);

/// The settings marker the re-seal leaves, and the range that lists the new ids of `old_cid`.
std::string resealed_marker_key(std::string_view old_cid, std::string_view new_cid);

}  // namespace corvetail::core
