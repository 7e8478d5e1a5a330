/*
 * Encrypts the bytes, writes the sealed object and then records its key and path under the id the
 * writer returned.
 */
#include "app/vault/publication/seal_vault_object.hpp"

#include "core/crypto/media_object.hpp"
#include "core/media/object_writers.hpp"
#include "core/store/media_index.hpp"
#include "core/store/media_keys.hpp"
#include "p2p/util/hex.hpp"

namespace corvetail::app {

tl::expected<SealedVaultObject, std::string> seal_vault_object(core::SqliteStore& store,
                                                               const std::filesystem::path& data_folder, ByteView plain,
                                                               std::string_view mime_type) {
  // Convergent sealing takes the key from the content, so the same plaintext gives the same sealed
  // object again and not a second one.
  core::SealedMedia sealed = core::encrypt_convergent(plain);
  auto stored = core::write_shared_media_file(data_folder, sealed.sealed, mime_type);
  if (!stored) return tl::unexpected("Error guardando pieza sellada: " + stored.error().message);
  (void)core::upsert_media_key(store, *stored, sealed.key_hex, hex_encode(sealed.plain_digest), 1);
  (void)core::put_media_path(store, *stored, "_shared/" + *stored);
  // The id is moved out here, so the key and path records have to be made before this line.
  return SealedVaultObject{std::move(*stored), sealed.sealed.size()};
}

}  // namespace corvetail::app
