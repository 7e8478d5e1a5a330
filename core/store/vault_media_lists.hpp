#pragma once
// Reads over many vault rows at once: lookups by lists of content ids, whole-vault lists and
// totals, per-album and per-origin counts, and the lists of the user's own media that the
// sealing, backup, backup tray and thumbnail work go through. Media means types image/, video/ and
// audio/ (LIKE, so in any letter case) unless an operation says otherwise; the totals and counts
// the Baúl shows go over the files it shows (`kVaultShownFilter`: all but the albums' manifests). Each operation uses
// one read connection for all its statements, not in one transaction.
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/store/sqlite/sqlite_store.hpp"

namespace corvetail::core {

struct VaultFileBrief {
  std::string cid;
  std::string filename;
  std::string mime_type;
  std::int64_t size = 0;
  bool operator==(const VaultFileBrief&) const = default;
};

struct VaultMediaCounts {
  std::int64_t file_count = 0;
  std::int64_t total_size = 0;
  std::int64_t image_count = 0;
  std::int64_t video_count = 0;  ///< audio counts in the first two only
  std::vector<std::string> cids;
};

/// Those of `cids` with a vault row, each once, in no defined order; one statement, so the list
/// is bounded by SQLite's parameter limit.
Result<std::vector<VaultFileBrief>> get_shared_files_by_cids(SqliteStore& store, const std::vector<std::string>& cids);
/// cid -> the vault row's thumbnail id, for those of `cids` whose row names one; one statement.
Result<std::map<std::string, std::string>> get_vault_thumb_cids(SqliteStore& store, const std::vector<std::string>& cids);
/// Those of `cids` with a vault row; statements of at most 500 ids.
Result<std::set<std::string>> find_vault_cids(SqliteStore& store, const std::vector<std::string>& cids);
/// Every media file of the vault. Skips unreadable rows.
Result<std::vector<std::string>> list_vault_media_cids(SqliteStore& store);
/// The totals of the files the Baúl shows, and their ids.
Result<VaultMediaCounts> get_vault_media_counts(SqliteStore& store);
/// (origin group, files shown) for files with an origin, largest count first, a tie by group id.
Result<std::vector<std::pair<std::string, std::int64_t>>> count_vault_media_by_origin(SqliteStore& store);
/// (album, members shown with a vault row); albums without any are left out.
Result<std::vector<std::pair<std::string, std::int64_t>>> count_album_media(SqliteStore& store);
/// (album, the media member that entered the vault last), one per album with media.
Result<std::vector<std::pair<std::string, std::string>>> list_album_newest_media(SqliteStore& store);

struct OwnMediaItem {
  std::string cid;
  std::string mime_type;
  std::int64_t size = 0;  ///< filled by `list_own_keyed_media` only
  bool operator==(const OwnMediaItem&) const = default;
};

/// Own files from no group that are sealed (a media key is known), manifests left out. Skips.
Result<std::vector<OwnMediaItem>> list_own_keyed_media(SqliteStore& store);
/// Own files from no group not yet sealed, manifests left out, oldest first: the re-seal work
/// list. Skips.
Result<std::vector<OwnMediaItem>> list_own_unkeyed_media(SqliteStore& store);
/// Own files from no group, sealed or not, manifests left out, in the order they entered the
/// vault: the vault's part of the backup tray. Skips.
Result<std::vector<VaultFileBrief>> list_own_vault_files(SqliteStore& store);
/// Own sealed photos and videos of this account without a vault thumbnail and without a
/// message that carries one, newest first. Skips.
Result<std::vector<OwnMediaItem>> list_own_media_without_thumb(SqliteStore& store);

}  // namespace corvetail::core
