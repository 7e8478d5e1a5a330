#pragma once
// The vault's thumbnails that only the network can give: neither the media file (from which the
// thumbnail could be made here) nor the thumbnail's own file is on this machine, and the
// thumbnail is not parked as not found. Blocking (store and disk): for the blocking-work pool.
#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

#include "app/downloads/sources/not_found_park.hpp"
#include "core/store/sqlite/sqlite_store.hpp"

namespace corvetail::app::downloads {

inline constexpr std::size_t kVaultThumbnailsToFetchMax = 400;

/// Thumbnail ids in vault order, each once, at most 400. A store read that fails counts as an
/// empty vault, or as a file without a thumbnail.
std::vector<std::string> vault_thumbnails_to_fetch(core::SqliteStore& store, const std::filesystem::path& data_folder,
                                                   NotFoundPark& park);

}  // namespace corvetail::app::downloads
