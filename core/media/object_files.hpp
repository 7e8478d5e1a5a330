#pragma once
// The files that stand for one media object, and so the files that go when the object goes: in
// this order, root/the path the store recorded (only when it is a plain relative path), root/cid,
// root/"_fragments"/cid, data/"media"/"_shared"/cid and data/"media"/cid, each with its MIME side
// file (cid + ".mime") in the same folder. Lethe fragments kept for other nodes are not the
// object's files here. An id that is not a plain object id names no file. Blocking file-system
// calls.
#include <filesystem>
#include <optional>

#include "core/media/media_paths.hpp"

namespace corvetail::core {

/// The first of the places above that holds a file, "_fragments" left out (a fragment does not
/// stand for the object in the storage figures); none when no place does or the id is not plain.
std::optional<std::filesystem::path> existing_object_file(const MediaLookup& lookup);

/// Removes every file of the object with its side file, each failure ignored; true when at
/// least one of them existed.
bool remove_object_files(const MediaLookup& lookup);

}  // namespace corvetail::core
