#pragma once
// The photos, videos and audio files the user sent into groups, taken into the personal vault
// incrementally behind a watermark, and the check whether the vault's own media was in fact sent
// by another identity (a database that served another account before).
#include <cstdint>
#include <optional>

#include "core/store/sqlite/sqlite_store.hpp"

namespace corvetail::core {

/// Adds to the vault the own media sent after the watermark (setting "vault:own_media_scan_ts") whose plaintext digest is known here
/// and that the user has not deleted from the vault; the number of files added.
Result<std::uint64_t> scan_own_media_into_vault(SqliteStore& store, ByteView own_peer_id);
/// The other sender behind most of the vault's own-media files, absent when there is none.
Result<std::optional<Bytes>> get_vault_file_sender(SqliteStore& store, ByteView own_peer_id);

}  // namespace corvetail::core
