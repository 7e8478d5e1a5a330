#pragma once
// Walks over an album and the albums below it: its files (each once), its folder tree for a
// manifest, a copy of its sub-albums under another album, and its deletion with everything
// below it. Parent links may form a cycle (two moves on other devices, an old database), so
// every walk visits an album at most once. Not transactional: what was done before an error
// stays.
#include <optional>
#include <string_view>
#include <vector>

#include "core/media/album_manifest.hpp"
#include "core/store/albums.hpp"

namespace corvetail::core {

/// The album's own files newest first, then each sub-album's depth first (children oldest
/// first); every content id once, at its first appearance.
Result<std::vector<AlbumFileRow>> collect_album_files(SqliteStore& store, std::string_view album_id);

/// The album's tree, or none when it has no sub-album.
Result<std::optional<ManifestTree>> build_album_manifest(SqliteStore& store, std::string_view album_id);

/// Copies every sub-album of `source` under `target`, recursively, with new ids and the same
/// files.
Result<void> copy_album_subtree(SqliteStore& store, std::string_view source_id, std::string_view target_id);

/// Deletes every album below, level by level, then the album itself; the files stay.
Result<void> delete_album_tree(SqliteStore& store, std::string_view album_id);

}  // namespace corvetail::core
