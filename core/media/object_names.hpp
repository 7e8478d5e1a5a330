#pragma once
// The names of media objects and of the places they are kept: the content id of an object's
// bytes, the path-safe form of any id, a file name fit for the disk, the folder name of a group
// and the text of a download's chunk bitmap. Pure functions; nothing here touches the disk.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "p2p/util/bytes.hpp"

namespace corvetail::core {

/// The content id of `bytes`: their SHA-256 as 64 lower-case hex characters.
std::string sha256_hex(ByteView bytes);

/// Whether the text is a piece id as peers send them: exactly 64 hex digits, either case.
bool is_piece_id(std::string_view text);

/// One flag per chunk (non-zero = held), packed most significant bit first (bit 7 of byte 0 is
/// chunk 0), as lower-case hex; empty for no flags.
std::string bitmap_to_hex(const std::vector<std::uint8_t>& flags);

/// The id itself when it is a plain object id, else "x" and the `sha256_hex` of its bytes, so
/// that no id ever names a path outside its folder or a device.
std::string safe_path_component(std::string_view id);

/// data/"media"/(safe id + ".part"): where a download of `id` collects its chunks.
std::filesystem::path part_file_path(const std::filesystem::path& data_folder, std::string_view id);

/// The last component of a name or path (after the last '/' or '\') without control
/// characters, '"', '*', ':', '<', '>', '?', '|' and trailing dots and spaces; a reserved name
/// gets "_" in front; cut to 200 bytes keeping a short extension. Nothing when no character
/// is left. Bytes that are not UTF-8 are dropped.
std::optional<std::string> clean_file_name(std::string_view name);

/// The folder of a group in the media root: its name with everything but letters, numbers and
/// '-' turned into '_', outer '_' removed ("group" when empty) and cut to 60 bytes, then "_"
/// and the id with everything but ASCII letters, digits and '-' turned into '_'.
std::string group_folder_name(std::string_view group_id, std::string_view group_name);

}  // namespace corvetail::core
