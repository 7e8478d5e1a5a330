#pragma once
// A vault file's bytes sealed convergently and kept as an object of this node: the sealed
// bytes in data/"media"/"_shared" under the content id (whatever the custom media folder is),
// the ".mime" side file, the media key with the plaintext digest, and the media-index path.
// Blocking.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <tl/expected.hpp>

#include "core/store/sqlite/sqlite_store.hpp"
#include "p2p/util/bytes.hpp"

namespace corvetail::app {

struct SealedVaultObject {
  std::string cid;
  std::uint64_t sealed_size = 0;
};

/// Fails with "Error guardando pieza sellada: " and the system's text when the object cannot
/// be written (nothing is then recorded); the key and path records are best effort.
tl::expected<SealedVaultObject, std::string> seal_vault_object(core::SqliteStore& store,
                                                               const std::filesystem::path& data_folder, ByteView plain,
                                                               std::string_view mime_type);

}  // namespace corvetail::app
