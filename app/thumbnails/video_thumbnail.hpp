#pragma once
// JPEG thumbnails of videos: one frame near the start (see video_decode.hpp), for a video file
// on disk, a video held in memory, or a media object of the node, plain or sealed. A sealed
// object is decrypted range by range as the decoder reads it; no plaintext of it is written
// anywhere. Each call blocks its thread until done: callers on the runtime use the
// blocking-work pool. Every failure gives nothing, and the callers go on without a thumbnail.
//
//   auto jpeg = stored_video_thumbnail({data, media_root, cid, hint}, "video/mp4", key, 200, 75);
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "app/thumbnails/video_bytes.hpp"
#include "core/media/media_paths.hpp"
#include "p2p/util/bytes.hpp"

namespace corvetail::app {

/// The thumbnail of the video file at `path`; `mime` only names its type in the log.
std::optional<Bytes> make_video_thumbnail(const std::filesystem::path& path, std::string_view mime,
                                          std::uint32_t side, std::uint8_t quality);

/// The thumbnail of a whole plain video held in memory; `cid` names it in the log.
std::optional<Bytes> video_thumbnail_from_bytes(std::string_view cid, ByteView plain, std::string_view mime,
                                                std::uint32_t side, std::uint8_t quality);

/// The same of a video read through `bytes` (a sealed object, say), named by `cid` in the log.
std::optional<Bytes> video_thumbnail_from_bytes(std::string_view cid, VideoBytes& bytes, std::string_view mime,
                                                std::uint32_t side, std::uint8_t quality);

/// The thumbnail of a stored media object, found as `locate_media_file` finds it; read through
/// `key_text` when the object is sealed (a key that does not open it gives nothing).
std::optional<Bytes> stored_video_thumbnail(const core::MediaLookup& object, std::string_view mime,
                                            const std::optional<std::string>& key_text, std::uint32_t side,
                                            std::uint8_t quality);

}  // namespace corvetail::app
