/*
 * Writes a sealed piece under the media root, then records its key and its path in the store, both
 * under the piece's CID.
 */
#include "app/thumbnails/store_thumbnail.hpp"

#include "core/media/object_writers.hpp"
#include "core/store/media_index.hpp"
#include "core/store/media_keys.hpp"
#include "p2p/util/hex.hpp"

namespace corvetail::app {

tl::expected<void, std::string> store_thumbnail(core::SqliteStore& store, const std::filesystem::path& media_root,
                                                const ThumbPiece& piece) {
  // The object comes first: if writing fails, the function returns before adding a key or path for
  // it.
  if (auto written = core::store_fragment_object(media_root, piece.sealed, "image/jpeg"); !written) {
    return tl::unexpected("Error guardando la miniatura: " + written.error().message);
  }
  (void)core::upsert_media_key(store, piece.cid, piece.key_hex, hex_encode(piece.plain_sha256), 1);
  (void)core::put_media_path(store, piece.cid, "_fragments/" + piece.cid);
  return {};
}

}  // namespace corvetail::app
