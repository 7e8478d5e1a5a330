#pragma once
// The files that stand for one media object in the places objects are kept: root/the path the
// store recorded (only when it is a plain relative path), root/cid, root/"_fragments"/cid (only
// when removing), data/"media"/"_shared"/cid and data/"media"/cid, each with its MIME side file
// (cid + ".mime") in the same folder. An id that is not a plain object id names no file.
// Blocking file-system calls.
#include <filesystem>
#include <optional>

#include "core/media/media_paths.hpp"

namespace corvetail::app {

/// The first of the places above (without "_fragments") that holds a file; none when no place
/// does or the id is not plain.
std::optional<std::filesystem::path> existing_media_path(const core::MediaLookup& lookup);

/// Removes every file of the object with its side file, each failure ignored; true when at
/// least one of them existed.
bool remove_cid_files(const core::MediaLookup& lookup);

}  // namespace corvetail::app
