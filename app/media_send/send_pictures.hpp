#pragma once
// The pictures that go with a sent photo or video: the sealed thumbnail piece that travels by
// its CID, the local previews of a video ("thumbs" and "thumbs_hq" in the account folder), the
// dimensions and the small inline thumbnail carried inside the message. All best effort: a
// picture that cannot be made is logged (or not) and left out; nothing here fails the send.
// Blocking CPU and disk work.
#include <cstdint>
#include <filesystem>
#include <string>

#include "app/media_send/stored_media.hpp"

namespace corvetail::app {

struct SendPictures {
  std::string thumb_cid;
  std::string thumb_key;
  std::uint64_t thumb_sealed_size = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  Bytes inline_thumb;
};

/// Other types than image/ and video/ (the stored type) get nothing.
SendPictures make_send_pictures(core::SqliteStore& store, const std::filesystem::path& data_folder,
                                const StoredMedia& media);

}  // namespace corvetail::app
