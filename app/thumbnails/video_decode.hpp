#pragma once
// One frame of a video, decoded by libav and made into a JPEG thumbnail: the frame at or just
// after 1 s (the middle of a video shorter than 2 s), turned upright by the video's declared
// rotation and reduced to fit a square. Runs inside the process-wide gate of two decodings;
// a video whose frames are larger than 8192 × 4352 is refused before a frame is decoded.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <tl/expected.hpp>

#include "app/thumbnails/video_bytes.hpp"

namespace corvetail::app {

/// Where the decoder reads the video: through `bytes` when given, else the file at `path`.
struct VideoInput {
  std::filesystem::path path;
  VideoBytes* bytes = nullptr;
};

/// The time of the frame to take, in 100 ns units, from the duration in the same units (none
/// when unknown): 1 s, or the middle (at millisecond precision) of a video shorter than 2 s.
std::int64_t thumbnail_frame_time(std::optional<std::int64_t> duration);

/// The JPEG, or the text of the step that failed ("open the video: …", "no frame could be
/// decoded", …). `label` names the video in the log line of a success.
tl::expected<Bytes, std::string> decode_video_thumbnail(const VideoInput& input, std::string_view label,
                                                        std::uint32_t side, std::uint8_t quality);

}  // namespace corvetail::app
