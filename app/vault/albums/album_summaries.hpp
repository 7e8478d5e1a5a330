#pragma once
// Every album of the vault as the Baúl lists it: its file total (its own media files and those
// of every album below it), its cover (the media member that entered the vault last) with the
// cover's thumbnail, and its live state. A few grouped queries for all albums, one batched
// preview query for all covers, and one walk per album. Blocking.
#include <filesystem>
#include <vector>

#include "app/records/vault_records.hpp"
#include "core/store/sqlite/sqlite_store.hpp"

namespace corvetail::app {

/// Newest created first; a store error other than a failed walk below one album fails all.
Result<std::vector<AlbumInfo>> list_album_summaries(core::SqliteStore& store, const std::filesystem::path& data_folder);

}  // namespace corvetail::app
