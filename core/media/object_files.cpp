/*
 * Builds one ordered list of candidate paths for a media object, which both the listing and the
 * removal filter down to regular files. Paths are compared after lexical normalisation, so a file
 * reachable by two spellings is neither listed nor removed twice. File-system errors are absorbed
 * rather than thrown.
 */
#include "core/media/object_files.hpp"

#include <algorithm>

#include "core/util/media_names.hpp"

namespace corvetail::core {
namespace {

namespace fs = std::filesystem;

// Each place once: with the default root, root/cid is data/"media"/cid, and a recorded path may
// name one of the fixed places.
std::vector<fs::path> places(const MediaLookup& lookup) {
  std::vector<fs::path> found;
  // An unsuitable id ends here, before it is joined to a folder, so both callers get an empty
  // list.
  if (!is_safe_media_name(lookup.cid)) return found;
  const auto add = [&found](fs::path place) {
    place = place.lexically_normal();
    if (std::find(found.begin(), found.end(), place) == found.end()) found.push_back(std::move(place));
  };
  if (lookup.relative_path) {
    if (auto relative = usable_relative_path(*lookup.relative_path)) add(lookup.media_root / *relative);
  }
  add(lookup.media_root / lookup.cid);
  add(lookup.media_root / "_fragments" / lookup.cid);
  add(lookup.data_folder / "media" / "_shared" / lookup.cid);
  add(lookup.data_folder / "media" / lookup.cid);
  return found;
}

bool is_file(const fs::path& path) {
  std::error_code error;
  // With the error_code overload, a path that cannot be examined counts as no file.
  return fs::is_regular_file(path, error);
}

}  // namespace

std::vector<fs::path> existing_object_files(const MediaLookup& lookup) {
  auto found = places(lookup);
  std::erase_if(found, [](const fs::path& place) { return !is_file(place); });
  return found;
}

std::vector<fs::path> remove_object_files(const MediaLookup& lookup) {
  std::vector<fs::path> removed;
  for (auto& place : places(lookup)) {
    if (!is_file(place)) continue;
    std::error_code error;
    const bool gone = fs::remove(place, error);
    std::error_code ignored;
    // The side file is removed even when removing the media file failed; only `gone` decides what
    // is reported.
    fs::remove(place.parent_path() / (lookup.cid + ".mime"), ignored);
    if (gone) removed.push_back(std::move(place));
  }
  return removed;
}

}  // namespace corvetail::core
