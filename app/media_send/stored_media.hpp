#pragma once
// The first stretch of a send: the picked file read and screened, a photo decoded (bytes that
// are no picture we read go out as a plain file, which no side then tries to show as a photo),
// the file sealed convergently in pieces, a video in its fast-start order, and stored once in
// its group's folder with its index row and key. Only a picture is held whole; any other file
// is read twice, by pieces. Blocking. Whatever it stored stays when a later step fails.
//
// A photo's send holds its file (at most `kPictureReadLimit`) and one decoded picture at a
// time, within the bounds of image_decode.hpp: first the content filter's, of the whole
// picture, then the photo's for its pictures. A JPEG or an 8-bit PNG of up to 50 megapixels
// holds at most 150 MB above its file (its 8-bit rows, read where they lie); a JPEG in one scan
// of any size is decoded for its pictures reduced (108 megapixels: 5 MB) and is not decoded
// whole. The deepest picture let through (16-bit RGBA) holds at most its file twice (libav's
// copy, while it decodes), then its frame of 400 MB with the filter's 8-bit copy of 150 MB:
// about 620 MB with a file of 64 MiB. No frame passes 512 MiB.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <tl/expected.hpp>

#include "app/media_send/media_send_request.hpp"
#include "app/thumbnails/image_decode.hpp"
#include "core/media/range_read.hpp"
#include "core/store/sqlite/sqlite_store.hpp"

namespace corvetail::app {

/// A picture file above this is not read whole: it is neither decoded nor given to the
/// perceptual hash, and goes out as a plain file.
inline constexpr std::uint64_t kPictureReadLimit = std::uint64_t{64} << 20;

/// The type a sent photo takes when its bytes are no picture we can read.
inline constexpr const char* kPlainFileType = "application/octet-stream";

/// The longest side a photo's pictures are made at (its inline thumbnail): it is decoded no
/// larger.
inline constexpr std::uint32_t kPhotoDecodeSide = 400;

/// Why a photo went out as a file without a thumbnail, for the user: its name, its size and
/// the limit it passes (of pixels, or of a decoded frame's memory). Empty for bytes that are
/// no picture we read.
std::string undecoded_photo_notice(const std::string& filename, const DecodeRefusal& refusal);

/// A photo whose file is over `kPictureReadLimit`, told by its name and the limit.
std::string photo_file_too_large_notice(const std::string& filename);

inline constexpr const char* kFileChanged = "El archivo cambió mientras se enviaba: vuelve a adjuntarlo.";

struct StoredMedia {
  std::string mime_type;     ///< the request's, or `kPlainFileType` for a photo that is none
  std::uint64_t plain_size = 0;  ///< the bytes sent (a video's fast-start form); the message's size
  std::optional<DecodedImage> photo;  ///< a photo, decoded for its pictures
  std::string key_hex;
  std::string plain_sha256;  ///< hex
  std::filesystem::path media_root;
  std::string cid;
  std::string folder;     ///< the group's folder in the media root
  std::string file_name;  ///< inside the group's folder
  std::uint64_t sealed_size = 0;
  /// What the user is told about how the file went out (a photo of too many pixels), or empty.
  std::string notice;

  std::filesystem::path file() const { return media_root / folder / file_name; }
};

/// The plaintext of the stored object, read by ranges from its sealed file and decrypted as it
/// is read (windows of 1 MiB), for the steps that need to look about in it; no plain copy of it
/// is written anywhere. Fails when the file cannot be measured.
tl::expected<core::RangeRead, std::string> stored_plain_reader(const StoredMedia& media);

/// Ends with the reading's text, "Archivo vacío", "UPLOAD_CANCELLED", the screen's refusal, the
/// media volume's text, `kFileChanged` or "Error guardando: {}".
tl::expected<StoredMedia, std::string> seal_and_store_media(core::SqliteStore& store,
                                                            const std::filesystem::path& data_folder,
                                                            const MediaSendRequest& request, const MediaScreen& screen);

}  // namespace corvetail::app
