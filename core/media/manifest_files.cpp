/*
 * Reads the file lists of album and live manifests from parsed JSON and tolerates bad input: a
 * value that is not an array gives an empty list, an entry without a usable content id is skipped,
 * and other unusable fields fall back to defaults. Both public readers run the same template loop,
 * which fills the shared fields and then calls a lambda for the rest. Accepted entries keep their
 * order.
 */
#include "core/media/manifest_files.hpp"

#include <nlohmann/json.hpp>

#include <limits>

#include "core/util/media_names.hpp"

namespace corvetail::core {

namespace {

// A value of another type counts as missing, so get is only called on a string.
std::string text_or(const nlohmann::json& entry, const char* key, std::string fallback) {
  const auto found = entry.find(key);
  return found != entry.end() && found->is_string() ? found->get<std::string>() : std::move(fallback);
}

// An integer that fits a signed 64-bit value (negative ones included); anything else is 0.
std::int64_t size_of(const nlohmann::json& entry) {
  const auto found = entry.find("size");
  if (found == entry.end()) return 0;
  // Tested first because is_number_integer also holds for unsigned values, and a plain signed read
  // would turn 2^63 into a negative number instead of 0.
  if (found->is_number_unsigned()) {
    const auto value = found->get<std::uint64_t>();
    return value <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) ? static_cast<std::int64_t>(value)
                                                                                        : 0;
  }
  // A fraction such as 1.5 or a number in quotes ends here as 0.
  return found->is_number_integer() ? found->get<std::int64_t>() : 0;
}

// The fields both kinds of entry share; nothing when the entry has no usable content id.
template <class Entry>
std::optional<Entry> common_fields(const nlohmann::json& entry) {
  if (!entry.is_object()) return std::nullopt;
  const auto cid = entry.find("cid");
  if (cid == entry.end() || !cid->is_string()) return std::nullopt;
  Entry out;
  out.cid = cid->get<std::string>();
  if (!is_safe_media_name(out.cid)) return std::nullopt;
  out.filename = text_or(entry, "filename", "");
  out.mime = text_or(entry, "mime", "application/octet-stream");
  out.size = size_of(entry);
  return out;
}

// `finish` runs only after common_fields has accepted the entry, so it may rely on `entry` being
// an object.
template <class Entry, class Finish>
std::vector<Entry> read_manifest_entries(const nlohmann::json& files, Finish finish) {
  std::vector<Entry> out;
  if (!files.is_array()) return out;
  for (const nlohmann::json& entry : files) {
    auto read = common_fields<Entry>(entry);
    if (!read) continue;
    finish(entry, *read);
    out.push_back(std::move(*read));
  }
  return out;
}

}  // namespace

std::vector<AlbumManifestFile> read_album_manifest_files(const nlohmann::json& files) {
  return read_manifest_entries<AlbumManifestFile>(files, [](const nlohmann::json& entry, AlbumManifestFile& file) {
    file.thumb = text_or(entry, "thumb", "");
    file.key = text_or(entry, "key", "");
  });
}

std::vector<LiveManifestFile> read_live_manifest_files(const nlohmann::json& files) {
  return read_manifest_entries<LiveManifestFile>(files, [](const nlohmann::json& entry, LiveManifestFile& file) {
    const auto thumb = entry.find("thumb");
    // Without a text thumb the field stays as it was built, whereas the album reader stores an
    // empty string.
    if (thumb != entry.end() && thumb->is_string()) file.thumb = thumb->get<std::string>();
  });
}

}  // namespace corvetail::core
