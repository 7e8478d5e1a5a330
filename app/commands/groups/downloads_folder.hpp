#pragma once
// The user's own folders as the XDG user directories name them: the environment variable
// ($XDG_DOWNLOAD_DIR, $XDG_DOCUMENTS_DIR) when set, else the line of "user-dirs.dirs" in the
// configuration folder ($XDG_CONFIG_HOME, else ~/.config; "$HOME" in it expanded), else the
// usual name in the home folder. Exported invitations and saved media go to Downloads.
#include <filesystem>
#include <optional>

namespace corvetail::app {

/// Downloads ("Downloads" in the home folder by default); none without any home folder.
std::optional<std::filesystem::path> downloads_folder();
/// Documents ("Documents" in the home folder by default); none without any home folder.
std::optional<std::filesystem::path> documents_folder();

}  // namespace corvetail::app
