#include "app/commands/groups/downloads_folder.hpp"

#include <cstdlib>

namespace corvetail::app {

std::optional<std::filesystem::path> downloads_folder() {
  if (const char* chosen = std::getenv("XDG_DOWNLOAD_DIR"); chosen && *chosen) return std::filesystem::path(chosen);
  if (const char* home = std::getenv("HOME"); home && *home) return std::filesystem::path(home) / "Downloads";
  return std::nullopt;
}

}  // namespace corvetail::app
