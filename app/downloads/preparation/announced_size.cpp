/*
 * Judges a size by its two ends: 0 and 68,719,476,737 are refused, while 1 and 68,719,476,736
 * itself pass.
 */
#include "app/downloads/preparation/announced_size.hpp"

#include <fmt/format.h>

namespace corvetail::app::downloads {

std::optional<std::string> check_announced_size(std::uint64_t size) {
  if (size == 0) return "file is empty";
  if (size > kAnnouncedSizeMax) return fmt::format("announced size {} over the {} byte cap", size, kAnnouncedSizeMax);
  return std::nullopt;
}

}  // namespace corvetail::app::downloads
