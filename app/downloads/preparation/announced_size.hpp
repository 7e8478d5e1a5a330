#pragma once
// The sizes a chunked download accepts.
#include <cstdint>
#include <optional>
#include <string>

namespace corvetail::app::downloads {

/// The largest object a download takes: 64 GiB.
inline constexpr std::uint64_t kAnnouncedSizeMax = 68'719'476'736;
/// Objects of at most this many bytes go whole through media v1 instead.
inline constexpr std::uint64_t kTooSmallForChunks = 10'485'759;

/// Nothing for 0 < size <= 64 GiB; "file is empty", or "announced size {} over the {} byte cap".
std::optional<std::string> check_announced_size(std::uint64_t size);

}  // namespace corvetail::app::downloads
