/*
 * Makes JPEG thumbnails in two sizes and keeps them as plain files named by content id, so the
 * presence of a file is the whole cache record. One function fills both folders from bytes in
 * memory, one answers from the large folder and fills it on a miss, and one only reads it. The id
 * becomes a file name, so all three check it before they build a path.
 */
#include "app/vault/thumbnails/vault_thumbnails.hpp"

#include <fstream>

#include "app/thumbnails/image_thumbnail.hpp"
#include "app/thumbnails/video_thumbnail.hpp"
#include "core/media/media_paths.hpp"
#include "core/store/media_index.hpp"
#include "core/util/media_names.hpp"
#include "core/util/standard_base64.hpp"

namespace corvetail::app {
namespace {

namespace fs = std::filesystem;

// The stream is a temporary closed at the end of the statement, so the file is written out before
// the caller goes on; an older thumbnail is replaced.
void write_thumb(const fs::path& folder, std::string_view cid, const Bytes& jpeg) {
  std::ofstream(folder / std::string(cid), std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(jpeg.data()), static_cast<std::streamsize>(jpeg.size()));
}

std::optional<Bytes> read_whole(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  Bytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  return bytes;
}

bool is_typed(std::string_view mime, std::string_view prefix) { return mime.size() > 5 && mime.starts_with(prefix); }

}  // namespace

std::optional<Bytes> make_vault_thumbnails(const fs::path& data_folder, ByteView plain, std::string_view cid,
                                           std::string_view mime_type) {
  const bool image = is_typed(mime_type, "image/");
  const bool video = is_typed(mime_type, "video/");
  if ((!image && !video) || !core::is_safe_media_name(cid)) return std::nullopt;
  std::error_code ignored;
  fs::create_directories(data_folder / "thumbs", ignored);
  fs::create_directories(data_folder / "thumbs_hq", ignored);
  // Past the check above, a type that is not an image is a video.
  auto make = [&](std::uint32_t side, std::uint8_t quality) {
    return image ? make_image_thumbnail(plain, side, quality)
                 : video_thumbnail_from_bytes(cid, plain, mime_type, side, quality);
  };
  auto small = make(200, 75);
  if (small) write_thumb(data_folder / "thumbs", cid, *small);
  // Tried even when the small one failed; its own failure does not change the result.
  if (auto large = make(500, 85)) write_thumb(data_folder / "thumbs_hq", cid, *large);
  return small;
}

std::optional<std::string> hq_thumb_b64(core::SqliteStore& store, const fs::path& data_folder,
                                        const fs::path& media_root, std::string_view cid) {
  if (!core::is_safe_media_name(cid)) return std::nullopt;
  const fs::path cached = data_folder / "thumbs_hq" / std::string(cid);
  std::error_code unreadable;
  // An error while looking counts as no cached file, so the stored one is tried.
  if (fs::exists(cached, unreadable)) {
    auto bytes = read_whole(cached);
    if (!bytes) return std::nullopt;
    return core::standard_base64(*bytes);
  }
  auto relative = core::get_media_path(store, cid);
  auto file = core::find_media_file(core::MediaLookup{data_folder, media_root, std::string(cid),
                                                      relative ? *relative : std::nullopt});
  if (!file) return std::nullopt;
  auto thumb = make_image_thumbnail(file->data, 500, 85);
  if (!thumb) return std::nullopt;
  std::error_code ignored;
  fs::create_directories(data_folder / "thumbs_hq", ignored);
  write_thumb(data_folder / "thumbs_hq", cid, *thumb);
  return core::standard_base64(*thumb);
}

std::optional<std::string> cached_hq_thumb_b64(const fs::path& data_folder, std::string_view cid) {
  if (!core::is_safe_media_name(cid)) return std::nullopt;
  std::error_code error;
  const fs::path path = data_folder / "thumbs_hq" / std::string(cid);
  // A missing file sets the error too. The size is tested before reading, so an oversized file is
  // not loaded: 1,048,576 bytes pass, 1,048,577 do not.
  const auto size = fs::file_size(path, error);
  if (error || size < 1 || size > kCachedHqThumbMax) return std::nullopt;
  auto bytes = read_whole(path);
  if (!bytes) return std::nullopt;
  return core::standard_base64(*bytes);
}

}  // namespace corvetail::app
