#pragma once
// Opening a web address, or a folder, with the user's own programs ("xdg-open"), started
// without a shell and not waited for. Only http and https addresses go: a link from a peer must
// never open a local file or start a handler of another scheme; and only existing folders, so
// that a file is never opened (run) instead of shown.
#include <filesystem>
#include <string_view>

namespace corvetail::app {

bool is_web_address(std::string_view url);

/// False when the address is refused or the opener cannot start; does not wait for it.
bool open_with_system(std::string_view url);

/// False when `folder` is not an existing absolute folder or the opener cannot start.
bool open_folder_with_system(const std::filesystem::path& folder);

}  // namespace corvetail::app
