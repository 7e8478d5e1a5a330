#pragma once
// One file on its way into a group or private chat, as the send command hands it to the
// pipeline, and the texts with which the pipeline stops.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "p2p/util/bytes.hpp"

namespace corvetail::app {

inline constexpr const char* kUploadCancelled = "UPLOAD_CANCELLED";

/// Files above this are refused before a byte is read, with `kSendTooLarge`; the browser's
/// uploads stop at the same size.
inline constexpr std::uint64_t kSendSizeLimit = std::uint64_t{4} << 30;
inline constexpr const char* kSendTooLarge = "El archivo supera el máximo de 4 GiB";

struct MediaSendRequest {
  std::string group_id;
  std::filesystem::path path;
  std::string path_text;  ///< the path as text, invalid sequences replaced
  std::string mime_type;
  std::optional<std::int64_t> batch_ts;
  std::string filename;  ///< the upload's name, also the message's file name
  /// Whether `cancel_upload` asked to stop; asked at the pipeline's three check points.
  std::function<bool()> cancelled{};

  bool is_cancelled() const { return cancelled && cancelled(); }
  bool is_image() const { return mime_type.starts_with("image/"); }
  bool is_video() const { return mime_type.starts_with("video/"); }
};

/// What the content filter is shown of a file about to be sent: its SHA-256 (lower-case hex)
/// and, for a picture, its bytes, for the perceptual hash.
struct ScreenedFile {
  std::string_view sha256_hex;
  ByteView picture;
};

/// The content filter's verdict on a file about to be sent: nothing, or the refusal text.
using MediaScreen = std::function<std::optional<std::string>(const ScreenedFile&)>;

}  // namespace corvetail::app
