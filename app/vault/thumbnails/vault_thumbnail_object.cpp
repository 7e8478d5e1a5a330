/*
 * Seals the thumbnail, resolves the media volume and stores the piece there, in that order, so no
 * piece is stored when either of the first two steps fails. The caller gets the piece with its key
 * material only after the last step.
 */
#include "app/vault/thumbnails/vault_thumbnail_object.hpp"

#include <spdlog/spdlog.h>

#include "app/thumbnails/store_thumbnail.hpp"
#include "core/account_split/volume_resolution.hpp"

namespace corvetail::app {

std::optional<ThumbPiece> make_upload_thumb_piece(core::SqliteStore& store, const std::filesystem::path& data_folder,
                                                  ByteView thumbnail) {
  auto piece = seal_thumb_piece(thumbnail);
  if (!piece) {
    spdlog::warn("[THUMB] la miniatura de la subida directa no se pudo reducir a una pieza");
    return std::nullopt;
  }
  auto root = core::resolve_media_volume(store, data_folder);
  if (!root) {
    spdlog::warn("[THUMB] la subida directa se queda sin pieza de miniatura: {}", root.error().message);
    return std::nullopt;
  }
  // The piece is returned only past this point, so its cid names bytes the store has accepted.
  if (auto stored = store_thumbnail(store, *root, *piece); !stored) {
    spdlog::warn("[THUMB] la subida directa se queda sin pieza de miniatura: {}", stored.error());
    return std::nullopt;
  }
  spdlog::info("[THUMB] Vault thumbnail piece stored: {} ({} bytes ct)", piece->cid, piece->sealed.size());
  return piece;
}

}  // namespace corvetail::app
