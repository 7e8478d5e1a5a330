#pragma once
// The names media files may have on disk: content ids become file names, and recorded
// relative paths are joined under the media folder, so both are checked before any use.
#include <filesystem>
#include <string_view>

namespace corvetail::core {

/// A device name Windows reserves, whatever follows its first '.': the part before that dot,
/// without trailing spaces and in any case, is CON, PRN, AUX, NUL, CONIN$, CONOUT$, or COM or
/// LPT followed by one digit (0-9, or the superscripts ¹ ² ³). Names that would open a device
/// there are kept off the disk everywhere, so a media folder can be copied between systems.
bool is_reserved_file_name(std::string_view name);

/// A plain object id: 1 to 128 bytes of ASCII letters, digits, "-" and "_", and not a reserved
/// name. Every content id is one; only such ids are used as file names.
bool is_safe_media_name(std::string_view name);

/// Not empty, no root, and only normal components (no "." or "..").
bool is_plain_relative_path(const std::filesystem::path& path);

}  // namespace corvetail::core
