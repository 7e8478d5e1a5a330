#pragma once
// Earlier versions kept every HLS piece as an object of its own in "_fragments"; pieces are now
// rebuilt from the whole video. Once per data folder, at start, the pieces the store still names
// are removed and the setting "hls:legacy_fragments_cleared" marks the work done.
#include <filesystem>

#include "core/store/sqlite/sqlite_store.hpp"

namespace corvetail::app {

/// Runs on the setup hook's thread; nothing to report.
void hls_legacy_cleanup(core::SqliteStore& store, const std::filesystem::path& account_folder);

}  // namespace corvetail::app
