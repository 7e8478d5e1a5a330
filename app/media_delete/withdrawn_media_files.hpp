#pragma once
// The local copy of a media object the user withdrew: its files go only when no remaining
// message or vault entry names the object (a reshare of the same photo keeps it; the vault
// entry that sending the photo made goes with its last message), and then all of them at once:
// the recorded file and the flat one under the media root with their MIME side files, the
// vault's copy, both thumbnails, the older flat copy of data/"media", the object's
// `media_index` row and the storage nodes' confirmations of it. Blocking (store and disk): for
// the blocking-work pool.
#include <filesystem>
#include <string_view>

#include "core/store/sqlite/sqlite_store.hpp"

namespace corvetail::app {

/// True when the object's files and row were removed; false when something still names it,
/// the look-up failed (which keeps everything) or the id is not a plain object id. Each
/// removal's own failure is ignored.
bool remove_withdrawn_media(core::SqliteStore& store, const std::filesystem::path& data_folder, std::string_view cid);

}  // namespace corvetail::app
