/*
 * Turns a content id into a file path by building candidate places and taking the first that
 * exists, then reads the whole file, a range of it, its size or its MIME side file. Lookups by id
 * pass is_safe_media_name before the id is joined to a folder. The candidate lists differ on
 * purpose of each call: locate_media_file has the widest one and serves range reads and sizes,
 * while find_media_file and media_exists skip "_fragments", so an object can be locatable there
 * and still be absent to them. Nothing is kept between calls.
 */
#include "core/media/media_paths.hpp"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <vector>

#include "core/media/lethe_roots.hpp"
#include "core/media/subfolder_search.hpp"
#include "core/util/media_names.hpp"

namespace corvetail::core {
namespace fs = std::filesystem;
namespace {

constexpr const char* kDefaultMime = "application/octet-stream";

// Uses the non-throwing exists: a place that cannot be examined, for example for lack of
// permission, counts as absent and the lookup moves on to the next one.
bool present(const fs::path& path) {
  std::error_code error;
  return fs::exists(path, error);
}

fs::path mime_side_file(const fs::path& object, std::string_view cid) {
  return object.parent_path() / (std::string(cid) + ".mime");
}

// An unreadable file gives nothing, but an empty one gives an empty text, so an empty side file
// counts as a recorded type and does not fall back to kDefaultMime.
std::optional<std::string> read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  return text;
}

FileResult<Bytes> read_whole_file(const fs::path& path) {
  std::error_code error;
  // The size measured here fixes the buffer. A file that grows afterwards is cut to it, and one
  // that shrinks leaves gcount() below it and ends as io_error instead of a zero-padded tail.
  const auto size = fs::file_size(path, error);
  if (error) return file_error(error);
  std::ifstream in(path, std::ios::binary);
  if (!in) return file_error(std::make_error_code(std::errc::permission_denied));
  Bytes bytes(size);
  in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(size));
  if (static_cast<std::uintmax_t>(in.gcount()) != size) return file_error(std::make_error_code(std::errc::io_error));
  return bytes;
}

// Only the side file in the object's own folder is consulted, and its absence is no error; a
// failed read of the object itself is.
FileResult<MediaFile> read_with_mime(const fs::path& path, std::string_view cid) {
  auto bytes = read_whole_file(path);
  if (!bytes) return tl::unexpected(bytes.error());
  return MediaFile{std::move(*bytes), read_text(mime_side_file(path, cid)).value_or(kDefaultMime)};
}

/// root/relative path, when the recorded path is usable.
std::optional<fs::path> recorded_place(const MediaLookup& lookup) {
  // The recorded path is only a hint: when it is missing or refused the lookup goes on with the
  // places derived from the id.
  if (!lookup.relative_path) return std::nullopt;
  auto relative = usable_relative_path(*lookup.relative_path);
  if (!relative) return std::nullopt;
  return lookup.media_root / *relative;
}

fs::path shared_place(const MediaLookup& lookup) { return lookup.data_folder / "media" / "_shared" / lookup.cid; }
fs::path legacy_place(const fs::path& data_folder, std::string_view cid) {
  return data_folder / "media" / std::string(cid);
}

/// The id's fragment in its assigned Lethe root, where the locator looks; none for an id too
/// short to be one.
std::optional<fs::path> lethe_place(const MediaLookup& lookup) {
  if (!is_fragment_id(lookup.cid)) return std::nullopt;
  // This takes the root from pick_lethe_root, whereas media_exists asks lethe_root_for.
  return lethe_fragment_path(pick_lethe_root(lookup.data_folder, lookup.cid), lookup.cid);
}

// Looks at the first two characters only, so both "C:/x" and "c:x" match and "ab:c" does not.
bool is_drive_prefix(std::string_view component) {
  return component.size() >= 2 && component[1] == ':' &&
         ((component[0] >= 'a' && component[0] <= 'z') || (component[0] >= 'A' && component[0] <= 'Z'));
}

}  // namespace

fs::path media_dir(const fs::path& data_folder, const std::optional<std::string>& custom_path) {
  if (custom_path && !custom_path->empty()) return fs::path(*custom_path);
  return data_folder / "media";
}

std::optional<fs::path> usable_relative_path(std::string_view relative_path) {
  std::string text(relative_path);
  // Must come before the checks, which know only '/': "a\..\b" becomes "a/../b", whose ".." is
  // then seen as a component.
  std::replace(text.begin(), text.end(), '\\', '/');
  // Empty components are looked for in the text because fs::path hides them: iterating "a//b"
  // yields just "a" and "b".
  if (is_drive_prefix(text) || text.find("//") != std::string::npos || text.ends_with('/')) return std::nullopt;
  fs::path path(text);
  if (!is_plain_relative_path(path)) return std::nullopt;
  return path;
}

std::optional<fs::path> locate_media_file(const MediaLookup& lookup) {
  const std::string& cid = lookup.cid;
  if (!is_safe_media_name(cid)) return std::nullopt;
  std::vector<fs::path> places;
  if (auto recorded = recorded_place(lookup)) places.push_back(*recorded);
  // When the media root is data/"media", this and the legacy place below are the same path; the
  // second test is then merely redundant.
  places.push_back(lookup.media_root / cid);
  places.push_back(lookup.media_root / "_fragments" / cid);
  places.push_back(shared_place(lookup));
  if (auto lethe = lethe_place(lookup)) places.push_back(*lethe);
  places.push_back(legacy_place(lookup.data_folder, cid));
  for (const auto& place : places) {
    if (present(place)) return place;
  }
  // Reached only when none of the direct places exists, so a match there takes precedence over one
  // deeper in the media root.
  return find_in_subfolders(lookup.media_root, cid);
}

bool media_exists(const MediaLookup& lookup) {
  const std::string& cid = lookup.cid;
  if (!is_safe_media_name(cid)) return false;
  if (auto recorded = recorded_place(lookup); recorded && present(*recorded)) return true;
  if (present(lookup.media_root / cid) || present(shared_place(lookup))) return true;
  if (cid.size() >= 2 && present(lethe_fragment_path(lethe_root_for(lookup.data_folder, cid), cid))) return true;
  return legacy_media_exists(lookup.data_folder, cid);
}

FileResult<MediaFile> find_media_file(const MediaLookup& lookup) {
  if (!is_safe_media_name(lookup.cid)) return media_not_found();
  std::vector<fs::path> places;
  if (auto recorded = recorded_place(lookup)) places.push_back(*recorded);
  places.push_back(lookup.media_root / lookup.cid);
  places.push_back(shared_place(lookup));
  for (const auto& place : places) {
    if (present(place)) return read_with_mime(place, lookup.cid);
  }
  // No existence test precedes this read: a missing legacy file comes back as the file_size error,
  // converted by file_error.
  return read_legacy_media(lookup.data_folder, lookup.cid);
}

FileResult<MediaFile> read_legacy_media(const fs::path& data_folder, std::string_view cid) {
  if (!is_safe_media_name(cid)) return media_not_found();
  return read_with_mime(legacy_place(data_folder, cid), cid);
}

std::optional<std::string> recorded_media_mime(const MediaLookup& lookup) {
  if (!is_safe_media_name(lookup.cid)) return std::nullopt;
  std::vector<fs::path> objects;
  if (auto recorded = recorded_place(lookup)) objects.push_back(*recorded);
  objects.push_back(lookup.media_root / lookup.cid);
  objects.push_back(shared_place(lookup));
  // A fragment kept for another node has its type beside it, as the Lethe ingest writes it.
  if (auto lethe = lethe_place(lookup)) objects.push_back(*lethe);
  objects.push_back(legacy_place(lookup.data_folder, lookup.cid));
  // Only side files are tested, not the objects: a readable side file at an earlier place wins
  // even if the object itself lies at a later one.
  for (const auto& object : objects) {
    if (auto text = read_text(mime_side_file(object, lookup.cid))) return text;
  }
  return std::nullopt;
}

std::string read_media_mime(const MediaLookup& lookup) { return recorded_media_mime(lookup).value_or(kDefaultMime); }

FileResult<Bytes> read_file_range(const fs::path& path, std::uint64_t offset, std::uint32_t length) {
  std::error_code error;
  const std::uint64_t size = fs::file_size(path, error);
  if (error) return file_error(error);
  std::ifstream in(path, std::ios::binary);
  if (!in) return file_error(std::make_error_code(std::errc::permission_denied));
  // Keeps size - offset below from wrapping around. Since it follows the open, an unreadable file
  // is an error even for an offset past its end.
  if (offset >= size) return Bytes{};
  // With size 10, offset 4 and length 100 this is min(100, 6, 4194304) = 6.
  const auto count = std::min<std::uint64_t>({length, size - offset, kMediaRangeMax});
  Bytes bytes(count);
  in.seekg(static_cast<std::streamoff>(offset));
  in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(count));
  // The count lies within the measured size, so a short read means the file changed meanwhile and
  // is reported rather than returned in part.
  if (!in) return file_error(std::make_error_code(std::errc::io_error));
  return bytes;
}

FileResult<Bytes> read_media_range(const MediaLookup& lookup, std::uint64_t offset, std::uint32_t length) {
  // No handle is kept between ranges: each call repeats the lookup and opens the file again.
  auto path = locate_media_file(lookup);
  if (!path) return media_not_found();
  return read_file_range(*path, offset, length);
}

FileResult<std::uint64_t> media_file_size(const MediaLookup& lookup) {
  auto path = locate_media_file(lookup);
  if (!path) return media_not_found();
  std::error_code error;
  const auto size = fs::file_size(*path, error);
  if (error) return file_error(error);
  return size;
}

bool legacy_media_exists(const fs::path& data_folder, std::string_view cid) {
  return is_safe_media_name(cid) && present(legacy_place(data_folder, cid));
}

}  // namespace corvetail::core
