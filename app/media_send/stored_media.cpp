/*
 * Turns the picked file into a sealed object in its group's folder and gives back what the later
 * steps need to find and read it. The file is opened and sniffed for a picture, digested,
 * screened, decoded if it was sent as a photo, and only then sealed, so a cancelled or refused
 * send has written no object. The digest taken in the first reading gives the key for the second,
 * which checks it again. Later steps reach the plaintext through a reader that decrypts the stored
 * object.
 */
#include "app/media_send/stored_media.hpp"

#include <spdlog/spdlog.h>

#include <fmt/format.h>

#include "app/media_send/sent_plain.hpp"
#include "app/thumbnails/picture_header.hpp"
#include "app/thumbnails/video_bytes.hpp"
#include "core/account_split/volume_resolution.hpp"
#include "core/crypto/media_object.hpp"
#include "core/media/object_names.hpp"
#include "core/media/object_writers.hpp"
#include "core/store/groups.hpp"
#include "core/store/media_index.hpp"
#include "core/store/media_keys.hpp"
#include "p2p/util/hex.hpp"

namespace corvetail::app {
namespace {

// A failed lookup and an unknown group both give an empty name, so the folder is then named with
// the id and no name.
std::string group_folder(core::SqliteStore& store, const std::string& group_id) {
  auto group = core::get_group(store, group_id);
  const std::string name = group && *group ? (*group)->name : std::string();
  return core::group_folder_name(group_id, name);
}

// "/home/u/clip.mp4" gives "clip.mp4"; a text without a slash is returned whole.
std::string source_name(const std::string& path_text) {
  const auto slash = path_text.find_last_of('/');
  return slash == std::string::npos ? path_text : path_text.substr(slash + 1);
}

// What a send holds of a picture: the whole file when its first bytes are a picture's and it
// is small enough to decode (the perceptual hash and a photo's pictures need all of it).
struct HeldPicture {
  Bytes bytes;             ///< empty when the file is no picture, or one too large to hold
  bool too_large = false;  ///< a picture's first bytes, in a file over `kPictureReadLimit`
};

tl::expected<HeldPicture, std::string> picture_bytes(const SentFile& file) {
  // Sixteen bytes are enough to ask whether this is a picture; a shorter file gives a shorter
  // head, because a read must fill the whole span.
  Bytes head(static_cast<std::size_t>(std::min<std::uint64_t>(file.size(), 16)));
  if (auto read = file.read(0, head); !read) return tl::unexpected(read.error().message);
  if (!DecodedImage::recognises(head)) return HeldPicture{};
  // The size is tested only once the head is a picture's, so a large video or archive is never
  // marked too large. A file of exactly the limit is still held.
  if (file.size() > kPictureReadLimit) return HeldPicture{{}, true};
  Bytes whole(static_cast<std::size_t>(file.size()));
  if (auto read = file.read(0, whole); !read) return tl::unexpected(read.error().message);
  return HeldPicture{std::move(whole)};
}

// What is sealed: a video in its fast-start order, a picture from memory, anything else as it is.
tl::expected<SentPlain, std::string> plain_of(const MediaSendRequest& request, const SentFile& file,
                                              const Bytes& picture) {
  // The video test comes first, so a request marked as video is read from its file even when its
  // first bytes were a picture's.
  if (request.is_video()) return SentPlain::video(file);
  // Only a view of `picture` is kept, so the caller's buffer must outlive the returned value.
  if (!picture.empty()) return SentPlain::held(picture);
  return SentPlain::file(file);
}

struct SealedFile {
  core::StoredObject stored;
  std::string key_hex;
  std::uint64_t sealed_size = 0;
};

// The second reading: each piece sealed in place and written, and hashed again, so that a file
// changed since its digest was taken (its key would not be its own) is not stored.
tl::expected<SealedFile, std::string> seal_into_folder(const SentPlain& plain, const core::Sha256Digest& digest,
                                                       const std::filesystem::path& media_root,
                                                       const std::string& folder, const std::string& mime,
                                                       const std::string& file_name) {
  auto writer = core::ObjectFileWriter::open(media_root, folder);
  if (!writer) return tl::unexpected("Error guardando: " + writer.error().message);
  core::ConvergentSealer sealer(digest);
  core::Sha256 again;
  // `read_pieces` reports a failed read and a failed sink through the same result. The write's
  // message is kept apart here so that only it gets the "Error guardando" prefix.
  std::optional<std::string> write_failure;
  auto read = plain.read_pieces([&](std::span<std::uint8_t> piece) -> Result<void> {
    // The hash must come before the sealing, which overwrites the piece with its ciphertext.
    again.update(piece);
    sealer.update(piece, piece.data());
    if (auto wrote = writer->write(piece); !wrote) {
      write_failure = wrote.error().message;
      return fail(wrote.error().message);
    }
    return {};
  });
  if (write_failure) return tl::unexpected("Error guardando: " + *write_failure);
  if (!read) return tl::unexpected(read.error().message);
  const auto tag = sealer.finish();
  if (auto wrote = writer->write(tag); !wrote) return tl::unexpected("Error guardando: " + wrote.error().message);
  // Compared once every piece has been read but before `store`, the step that gives the object its
  // CID and name.
  if (again.finish() != digest) return tl::unexpected(std::string(kFileChanged));
  auto stored = std::move(*writer).store(mime, file_name);
  if (!stored) return tl::unexpected("Error guardando: " + stored.error().message);
  return SealedFile{std::move(*stored), sealer.key_hex(), plain.size() + core::kMediaTagSize};
}

}  // namespace

std::string undecoded_photo_notice(const std::string& filename, const DecodeRefusal& refusal) {
  const PictureSize size = refusal.size;
  switch (refusal.kind) {
    case DecodeRefusal::Kind::kTooManyPixels: {
      // The product is widened to 64 bits before multiplying, and the added half million rounds to
      // the nearest: 10000 × 5160 is 51,600,000 pixels and is shown as 52.
      const auto megapixels = (std::uint64_t{size.width} * size.height + 500'000) / 1'000'000;
      return fmt::format("«{}» tiene demasiados píxeles ({} × {}, unos {} megapíxeles; el máximo es {}): se envió "
                         "como archivo, sin miniatura.",
                         filename, size.width, size.height, megapixels, kPictureMaxPixels / 1'000'000);
    }
    case DecodeRefusal::Kind::kTooMuchMemory:
      return fmt::format("«{}» no se puede descodificar dentro del límite de memoria ({} × {} píxeles): se envió como "
                         "archivo, sin miniatura.",
                         filename, size.width, size.height);
    case DecodeRefusal::Kind::kNotAPicture:
      break;
  }
  return {};
}

std::string photo_file_too_large_notice(const std::string& filename) {
  // The shift turns bytes into MiB, so the limit is shown as 64.
  return fmt::format("«{}» pesa más de {} MiB: se envió como archivo, sin miniatura.", filename,
                     kPictureReadLimit >> 20);
}

tl::expected<core::RangeRead, std::string> stored_plain_reader(const StoredMedia& media) {
  auto sealed = SealedVideoFile::open(media.file(), media.key_hex);
  if (!sealed) return tl::unexpected(sealed.error());
  // The reader outlives this function, so it owns the opened file through a shared pointer; copies
  // of the reader share that one file.
  auto file = std::make_shared<SealedVideoFile>(std::move(*sealed));
  const std::uint64_t size = file->size();
  core::RangeRead exact = [file](std::uint64_t offset, std::span<std::uint8_t> out) -> Result<void> {
    for (std::size_t filled = 0; filled < out.size();) {
      auto got = file->read_at(offset + filled, out.subspan(filled));
      if (!got) return fail(got.error());
      // `read_at` may give fewer bytes than asked, hence the loop. Zero bytes with the span still
      // unfilled means the object ended early; without this failure the loop would never end.
      if (*got == 0) return fail("el objeto guardado es más corto de lo que se lee");
      filled += *got;
    }
    return {};
  };
  return core::windowed_range_read(std::move(exact), size, std::size_t{1} << 20);
}

tl::expected<StoredMedia, std::string> seal_and_store_media(core::SqliteStore& store,
                                                            const std::filesystem::path& data_folder,
                                                            const MediaSendRequest& request, const MediaScreen& screen) {
  auto file = SentFile::open(request.path);
  if (!file) return tl::unexpected(file.error());
  // Stopped before any reading, as an empty file has nothing to seal.
  if (file->size() == 0) return tl::unexpected(std::string("Archivo vacío"));
  auto held = picture_bytes(*file);
  if (!held) return tl::unexpected(held.error());
  // `plain` may be a view of these bytes, so `held` has to live until the sealing is done.
  const Bytes& picture = held->bytes;

  auto plain = plain_of(request, *file, picture);
  if (!plain) return tl::unexpected(plain.error());
  const auto digests = plain->digests();
  if (!digests) return tl::unexpected(digests.error().message);
  if (request.is_cancelled()) return tl::unexpected(std::string(kUploadCancelled));
  if (screen) {
    const std::string file_sha256 = hex_encode(digests->file);
    // The screen gets the digest of the file as picked, not of the fast-start order, and an empty
    // picture when the file is none or is too large to hold. Its refusal is returned as the send's
    // error.
    if (auto refusal = screen(ScreenedFile{file_sha256, picture})) return tl::unexpected(std::move(*refusal));
  }

  StoredMedia out;
  out.mime_type = request.mime_type;
  if (request.is_image()) {
    // The decoding the photo's pictures need tells whether it is a photo at all. One that
    // cannot be decoded within the bounds (of pixels, of memory, of the file held) goes out
    // as a file, and the user is told why.
    if (held->too_large) {
      out.notice = photo_file_too_large_notice(request.filename);
      spdlog::info("[MEDIA] Photo file over {} MiB: sent as a file without a thumbnail", kPictureReadLimit >> 20);
    } else if (!picture.empty()) {
      auto photo = DecodedImage::decode(picture, kPhotoDecodeSide);
      if (photo) {
        out.photo.emplace(std::move(*photo));
      } else if (photo.error().kind != DecodeRefusal::Kind::kNotAPicture) {
        out.notice = undecoded_photo_notice(request.filename, photo.error());
        spdlog::info("[MEDIA] Photo of {}x{} pixels is over the decoding limits: sent as a file without a thumbnail",
                     photo.error().size.width, photo.error().size.height);
      }
    }
    // Reached alike by a photo too large to hold, one over the decoding limits and bytes that are
    // no picture. The first two have set a notice; the last goes out without one.
    if (!out.photo) out.mime_type = kPlainFileType;
  }
  auto root = core::resolve_media_volume(store, data_folder);
  if (!root) return tl::unexpected(root.error().message);
  out.media_root = std::move(*root);
  out.folder = group_folder(store, request.group_id);
  // The type is settled by now, so a photo that was not decoded is stored as a plain file. The
  // name comes from the path, whereas the notices use the request's `filename`.
  auto sealed = seal_into_folder(*plain, digests->plain, out.media_root, out.folder, out.mime_type,
                                 source_name(request.path_text));
  if (!sealed) return tl::unexpected(sealed.error());
  // Taken from what was sealed, without the tag; `sealed_size` is this plus the tag.
  out.plain_size = plain->size();
  out.key_hex = std::move(sealed->key_hex);
  out.plain_sha256 = hex_encode(digests->plain);
  out.sealed_size = sealed->sealed_size;
  out.cid = std::move(sealed->stored.cid);
  out.file_name = std::move(sealed->stored.file_name);
  (void)core::put_media_path(store, out.cid, out.folder + "/" + out.file_name);
  (void)core::upsert_media_key(store, out.cid, out.key_hex, out.plain_sha256, 1);
  return out;
}

}  // namespace corvetail::app
