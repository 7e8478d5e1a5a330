#pragma once
// The files that stand for one media object, and so the files that go when the object goes: in
// this order, root/the path the store recorded (only when it is a plain relative path), root/cid,
// root/"_fragments"/cid, data/"media"/"_shared"/cid and data/"media"/cid, each with its MIME side
// file (cid + ".mime") in the same folder. Lethe fragments kept for other nodes are not the
// object's files here. An id that is not a plain object id names no file. The storage figures
// count exactly the files a clean-up removes, so both read the same list. Blocking file-system
// calls.
#include <filesystem>
#include <vector>

#include "core/media/media_paths.hpp"

namespace corvetail::core {

/// The places above that hold a file, in that order (the side files left out); none when the
/// id is not plain.
std::vector<std::filesystem::path> existing_object_files(const MediaLookup& lookup);

/// Removes every file of the object with its side file, each failure ignored; the files that
/// went, in the order above (the side files left out).
std::vector<std::filesystem::path> remove_object_files(const MediaLookup& lookup);

}  // namespace corvetail::core
