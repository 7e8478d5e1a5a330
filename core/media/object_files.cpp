#include "core/media/object_files.hpp"

#include <vector>

#include "core/util/media_names.hpp"

namespace corvetail::core {
namespace {

namespace fs = std::filesystem;

std::vector<fs::path> places(const MediaLookup& lookup, bool with_fragments) {
  std::vector<fs::path> found;
  if (!is_safe_media_name(lookup.cid)) return found;
  if (lookup.relative_path) {
    if (auto relative = usable_relative_path(*lookup.relative_path)) found.push_back(lookup.media_root / *relative);
  }
  found.push_back(lookup.media_root / lookup.cid);
  if (with_fragments) found.push_back(lookup.media_root / "_fragments" / lookup.cid);
  found.push_back(lookup.data_folder / "media" / "_shared" / lookup.cid);
  found.push_back(lookup.data_folder / "media" / lookup.cid);
  return found;
}

bool is_file(const fs::path& path) {
  std::error_code error;
  return fs::is_regular_file(path, error);
}

}  // namespace

std::optional<fs::path> existing_object_file(const MediaLookup& lookup) {
  for (auto& place : places(lookup, false)) {
    if (is_file(place)) return place;
  }
  return std::nullopt;
}

bool remove_object_files(const MediaLookup& lookup) {
  bool any = false;
  for (const auto& place : places(lookup, true)) {
    if (!is_file(place)) continue;
    any = true;
    std::error_code ignored;
    fs::remove(place, ignored);
    fs::remove(place.parent_path() / (lookup.cid + ".mime"), ignored);
  }
  return any;
}

}  // namespace corvetail::core
