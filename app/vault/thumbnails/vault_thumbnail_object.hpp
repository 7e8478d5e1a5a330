#pragma once
// The thumbnail piece of a file brought into the vault: the small thumbnail sealed as an
// object of its own and kept in the media role's "_fragments" with its key and path. Blocking.
#include <filesystem>
#include <optional>

#include "app/thumbnails/sealed_thumbnail.hpp"
#include "core/store/sqlite/sqlite_store.hpp"

namespace corvetail::app {

/// Nothing (with a warning) when the thumbnail does not fit a piece or cannot be stored.
std::optional<ThumbPiece> make_upload_thumb_piece(core::SqliteStore& store, const std::filesystem::path& data_folder,
                                                  ByteView thumbnail);

}  // namespace corvetail::app
