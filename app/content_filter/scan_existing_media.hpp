#pragma once
// The scan of stored media against the blocklist, run after an update stored entries: every
// file named by 64 hex digits directly in the account's "media" folder, in the media root (when
// that is another folder) and in each folder of the media root is looked up as a SHA-256 entry
// of the store, in the case it is written. A listed file is logged and recorded ("scan_existing"),
// never deleted or moved. Nothing is scanned when the account has no "media" folder. Blocking.
#include <cstdint>
#include <filesystem>

#include "core/store/sqlite/sqlite_store.hpp"

namespace corvetail::app {

/// The number of listed files found.
std::uint64_t scan_existing_media(core::SqliteStore& store, const std::filesystem::path& account_folder);

}  // namespace corvetail::app
