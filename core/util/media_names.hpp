#pragma once
// The names media files may have on disk: content ids become file names, and recorded
// relative paths are joined under the media folder, so both are checked before any use.
#include <filesystem>
#include <string_view>

namespace corvetail::core {

/// 1 to 128 bytes of ASCII letters, digits, "-" and "_", and no reserved device name of
/// Windows (CON, PRN, AUX, NUL, COM0-9, LPT0-9, in any case). Every content id is one.
bool is_safe_media_name(std::string_view name);

/// Not empty, no root, and only normal components (no "." or "..").
bool is_plain_relative_path(const std::filesystem::path& path);

}  // namespace corvetail::core
