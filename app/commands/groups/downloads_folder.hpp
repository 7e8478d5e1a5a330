#pragma once
// Where exported invitations go when the user names no file: the user's Downloads folder
// ($XDG_DOWNLOAD_DIR when set, else "Downloads" in the home folder).
#include <filesystem>
#include <optional>

namespace corvetail::app {

std::optional<std::filesystem::path> downloads_folder();

}  // namespace corvetail::app
