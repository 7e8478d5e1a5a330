#include "app/media_send/send_pictures.hpp"

#include <spdlog/spdlog.h>

#include <fstream>

#include "app/media_send/sent_plain.hpp"
#include "app/thumbnails/image_decode.hpp"
#include "app/thumbnails/jpeg_encode.hpp"
#include "app/thumbnails/store_thumbnail.hpp"
#include "app/thumbnails/sealed_thumbnail.hpp"
#include "app/thumbnails/video_thumbnail.hpp"
#include "core/media/mp4_tracks.hpp"

namespace corvetail::app {
namespace {

namespace fs = std::filesystem;

// The log lines of a photo's piece and of a video's; a photo's reports the plain JPEG's size,
// a video's the sealed piece's.
struct PieceKind {
  const char* no_fit;
  const char* store_failed;
  const char* stored;
  bool sealed_size;
};
constexpr PieceKind kImagePiece{"[THUMB] Image thumbnail does not fit in a thumbnail piece",
                                "[THUMB] Failed to store image thumbnail: {}",
                                "[THUMB] Image thumbnail stored: {} ({} bytes)", false};
constexpr PieceKind kVideoPiece{"[THUMB] Video thumbnail does not fit in a thumbnail piece",
                                "[THUMB] Failed to store video thumbnail: {}",
                                "[THUMB] Video thumbnail stored: {} ({} bytes ct)", true};

// Seals the JPEG as a thumbnail piece and keeps it as an object of this node.
void store_piece(core::SqliteStore& store, const fs::path& media_root, const Bytes& jpeg, const PieceKind& kind,
                 SendPictures& out) {
  auto piece = seal_thumb_piece(jpeg);
  if (!piece) {
    spdlog::warn(kind.no_fit);
    return;
  }
  if (auto stored = store_thumbnail(store, media_root, *piece); !stored) {
    spdlog::warn(fmt::runtime(kind.store_failed), stored.error());
    return;
  }
  spdlog::info(fmt::runtime(kind.stored), piece->cid, kind.sealed_size ? piece->sealed.size() : jpeg.size());
  out.thumb_cid = piece->cid;
  out.thumb_key = piece->key_hex;
  out.thumb_sealed_size = piece->sealed.size();
}

// Local previews are a convenience of this device: a failed write only means the media server
// makes them again on request.
void write_preview(const fs::path& folder, const std::string& cid, const Bytes& jpeg) {
  std::error_code ignored;
  fs::create_directories(folder, ignored);
  std::ofstream(folder / cid, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(jpeg.data()), static_cast<std::streamsize>(jpeg.size()));
}

std::optional<Bytes> thumbnail_of(const DecodedImage& image, std::uint32_t side, std::uint8_t quality) {
  auto picture = image.scaled(fit_enlarging(image.size(), side));
  if (!picture) return std::nullopt;
  auto jpeg = encode_jpeg(*picture, quality);
  if (!jpeg) return std::nullopt;
  return std::move(*jpeg);
}

// A photo is decoded once, as it was stored; its dimensions, the piece's 200-pixel thumbnail
// and the inline one all come from that decoding.
void image_pictures(core::SqliteStore& store, const StoredMedia& media, SendPictures& out) {
  constexpr std::uint32_t kPieceSide = 200, kInlineSide = kPhotoDecodeSide;
  if (!media.photo) return;
  const DecodedImage& image = *media.photo;
  out.width = image.size().width;
  out.height = image.size().height;
  if (auto jpeg = thumbnail_of(image, kPieceSide, 75)) store_piece(store, media.media_root, *jpeg, kImagePiece, out);
  if (auto inline_jpeg = thumbnail_of(image, kInlineSide, 55)) out.inline_thumb = std::move(*inline_jpeg);
}

// The video thumbnailer reads the stored object, decrypted as it reads: no plain copy of the
// video touches the disk, and none is held in memory. The inline thumbnail is the 200-pixel
// preview.
void video_pictures(core::SqliteStore& store, const fs::path& data_folder, const StoredMedia& media,
                    SendPictures& out) {
  auto sealed = SealedVideoFile::open(media.file(), media.key_hex);
  if (!sealed) {
    spdlog::warn("[THUMB] el vídeo guardado no se pudo abrir para sus miniaturas: {}", sealed.error());
    return;
  }
  if (auto jpeg = video_thumbnail_from_bytes(media.cid, *sealed, media.mime_type, 200, 75)) {
    write_preview(data_folder / "thumbs", media.cid, *jpeg);
    store_piece(store, media.media_root, *jpeg, kVideoPiece, out);
    out.inline_thumb = std::move(*jpeg);
  }
  if (auto large = video_thumbnail_from_bytes(media.cid, *sealed, media.mime_type, 500, 85)) {
    write_preview(data_folder / "thumbs_hq", media.cid, *large);
  }
  auto reader = stored_plain_reader(media);
  if (!reader) return;
  if (auto size = core::mp4_video_dimensions(media.plain_size, *reader, kSentIndexCap)) {
    out.width = size->width;
    out.height = size->height;
  }
}

}  // namespace

SendPictures make_send_pictures(core::SqliteStore& store, const std::filesystem::path& data_folder,
                                const StoredMedia& media) {
  SendPictures out;
  if (media.mime_type.starts_with("image/")) image_pictures(store, media, out);
  if (media.mime_type.starts_with("video/")) video_pictures(store, data_folder, media, out);
  if (!out.inline_thumb.empty()) {
    spdlog::info("[THUMB-INLINE] Generated inline thumbnail: {} bytes", out.inline_thumb.size());
  }
  return out;
}

}  // namespace corvetail::app
