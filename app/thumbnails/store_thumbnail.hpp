#pragma once
// Keeping a thumbnail piece as an object of this node, so that the media server, the
// thumbnail protocol and the account's other devices find and open it like any other: the
// sealed bytes in media root/"_fragments" under the CID with the side file "image/jpeg", its
// key in the media-key table (scheme 1) and its place in the media index. Blocking, for the
// blocking-work pool; any number may run at once (a piece already on disk is not rewritten).
#include <filesystem>
#include <string>
#include <tl/expected.hpp>

#include "app/thumbnails/sealed_thumbnail.hpp"
#include "core/store/sqlite/sqlite_store.hpp"

namespace corvetail::app {

/// Fails with "Error guardando la miniatura: " and the error when the folder or a file cannot
/// be written; nothing is then recorded. The two records are best effort: the object is on
/// disk, and storing the same piece again repeats them.
tl::expected<void, std::string> store_thumbnail(core::SqliteStore& store, const std::filesystem::path& media_root,
                                                const ThumbPiece& piece);

}  // namespace corvetail::app
