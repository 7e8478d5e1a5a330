/*
 * Lists the paths where an object may lie, then either returns the first that is a file or removes
 * all that are. Both public functions use the one list, whose order is the order of preference.
 */
#include "app/media_delete/cid_files.hpp"

#include <vector>

#include "core/util/media_names.hpp"

namespace corvetail::app {
namespace {

namespace fs = std::filesystem;

std::vector<fs::path> candidates(const core::MediaLookup& lookup, bool with_fragments) {
  std::vector<fs::path> places;
  // Tested before the id is joined to any path; a refused id leaves the list empty, so callers
  // find and remove nothing.
  if (!core::is_safe_media_name(lookup.cid)) return places;
  if (lookup.relative_path) {
    if (auto relative = core::usable_relative_path(*lookup.relative_path)) places.push_back(lookup.media_root / *relative);
  }
  places.push_back(lookup.media_root / lookup.cid);
  if (with_fragments) places.push_back(lookup.media_root / "_fragments" / lookup.cid);
  places.push_back(lookup.data_folder / "media" / "_shared" / lookup.cid);
  places.push_back(lookup.data_folder / "media" / lookup.cid);
  return places;
}

bool is_file(const fs::path& path) {
  // The error_code form answers false for a missing or unreadable path instead of throwing.
  std::error_code error;
  return fs::is_regular_file(path, error);
}

}  // namespace

std::optional<fs::path> existing_media_path(const core::MediaLookup& lookup) {
  for (auto& place : candidates(lookup, false)) {
    if (is_file(place)) return place;
  }
  return std::nullopt;
}

bool remove_cid_files(const core::MediaLookup& lookup) {
  bool any = false;
  for (const auto& place : candidates(lookup, true)) {
    if (!is_file(place)) continue;
    // Set before the removal, so true means found, even if the file could not be removed.
    any = true;
    std::error_code ignored;
    fs::remove(place, ignored);
    fs::remove(place.parent_path() / (lookup.cid + ".mime"), ignored);
  }
  return any;
}

}  // namespace corvetail::app
