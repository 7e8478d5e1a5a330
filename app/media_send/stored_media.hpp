#pragma once
// The first stretch of a send: the picked file read, screened, given its index ahead of its
// media data when it is a video, sealed convergently and stored once in its group's folder
// with its index row and key. Blocking. Whatever it stored stays when a later step fails.
#include <cstdint>
#include <filesystem>
#include <string>
#include <tl/expected.hpp>

#include "app/media_send/media_send_request.hpp"
#include "core/store/sqlite/sqlite_store.hpp"

namespace corvetail::app {

struct StoredMedia {
  Bytes plain;  ///< the bytes sent (a video's fast-start form); the message's size
  std::string key_hex;
  std::string plain_sha256;  ///< hex
  std::filesystem::path media_root;
  std::string cid;
  std::string file_name;  ///< inside the group's folder
  std::uint64_t sealed_size = 0;
};

/// Ends with the reading's text, "Archivo vacío", "UPLOAD_CANCELLED", the screen's refusal, the
/// media volume's text or "Error guardando: {}".
tl::expected<StoredMedia, std::string> seal_and_store_media(core::SqliteStore& store,
                                                            const std::filesystem::path& data_folder,
                                                            const MediaSendRequest& request, const MediaScreen& screen);

}  // namespace corvetail::app
