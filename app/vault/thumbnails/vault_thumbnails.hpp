#pragma once
// The local thumbnails of a vault photo or video, in the account folder under the content id:
// "thumbs" (longest side 200 px, JPEG 75) for lists and "thumbs_hq" (500 px, JPEG 85) for
// covers and manifests; and the large one as base64 for the album commands. A video's are
// made from its bytes in memory: no plaintext copy of it is written. Blocking; nothing fails:
// a thumbnail that cannot be made is simply missing.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/store/sqlite/sqlite_store.hpp"
#include "p2p/util/bytes.hpp"

namespace corvetail::app {

inline constexpr std::uintmax_t kCachedHqThumbMax = 1'048'576;

/// Writes both thumbnails of an image or a video (types "image/…" and "video/…", case
/// counting); the small one's bytes, or nothing.
std::optional<Bytes> make_vault_thumbnails(const std::filesystem::path& data_folder, ByteView plain,
                                           std::string_view cid, std::string_view mime_type);

/// The large thumbnail as base64: the cached file, else one made from the stored file and
/// cached (a sealed object is not opened, so it gives nothing). Unsafe ids give nothing.
std::optional<std::string> hq_thumb_b64(core::SqliteStore& store, const std::filesystem::path& data_folder,
                                        const std::filesystem::path& media_root, std::string_view cid);

/// The cached large thumbnail as base64 when it holds 1 byte to 1 MiB; never makes one.
std::optional<std::string> cached_hq_thumb_b64(const std::filesystem::path& data_folder, std::string_view cid);

}  // namespace corvetail::app
