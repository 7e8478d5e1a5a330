/*
 * Identifies a storage folder by a small JSON file and looks for it on the given volumes when it
 * has moved. ensure_volume_marker drives the rest: it reads the marker, creates one where an
 * existing folder has none, and calls search when the folder is gone or carries another identity.
 * Failures to read or write a marker reach its caller as Unavailable, not as an error.
 */
#include "core/account_split/volume_marker.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "core/platform/atomic_file.hpp"
#include "core/util/uuid.hpp"
#include "p2p/util/utf8.hpp"

namespace corvetail::core {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

constexpr std::size_t kMarkerLimit = 64 * 1024;
// Together these two cap the last search pass at 50 entries and 50 * 30 = 1500 inner ones, 1550
// per volume.
constexpr std::size_t kRootEntries = 50;
constexpr std::size_t kInnerEntries = 30;

constexpr std::array<std::string_view, 18> kSystemFolders = {
    "sys",        "dev",          "run",          "proc",           "Windows",           "Recovery",
    "PerfLogs",   ".Trashes",     "Config.Msi",   "lost+found",     "ProgramData",       "$RECYCLE.BIN",
    "$Recycle.Bin", "Program Files", ".Spotlight-V100", "Program Files (x86)", ".DocumentRevisions-V100",
    "System Volume Information"};

bool is_folder(const fs::path& path) {
  // An inaccessible path counts as no folder instead of throwing, which lets a search go on to the
  // next candidate.
  std::error_code error;
  return fs::is_directory(path, error);
}

/// The first `limit` entries of a folder (counted before any filtering), in listing order.
std::vector<fs::path> first_entries(const fs::path& folder, std::size_t limit) {
  std::vector<fs::path> entries;
  std::error_code error;
  fs::directory_iterator it(folder, error);
  for (; !error && it != fs::directory_iterator() && entries.size() < limit; it.increment(error)) {
    entries.push_back(it->path());
  }
  return entries;
}

/// The volume whose mount point is the longest prefix of `folder`.
std::optional<fs::path> volume_of(const fs::path& folder, const std::vector<fs::path>& volumes) {
  std::optional<fs::path> best;
  const auto normal = folder.lexically_normal();
  for (const auto& volume : volumes) {
    const auto relative = normal.lexically_relative(volume.lexically_normal());
    // An empty result means the paths have no lexical relation, and a leading ".." means the
    // folder is outside the volume. For "/mnt/a/media", the volumes "/" and "/mnt/a" both pass and
    // the longer one wins.
    if (relative.empty() || relative.native().starts_with("..")) continue;
    if (!best || volume.native().size() >= best->native().size()) best = volume;
  }
  return best;
}

// Each pass covers all volumes before a broader one starts, and the first match wins. If "media"
// moved from "/mnt/a" to "/mnt/b" and both are listed, the first pass finds "/mnt/b/media". If
// "/mnt/a" is no longer listed but "/" is, the rest becomes "mnt/a/media", so the first pass
// misses and the third can still find "media" among the entries of "/mnt/b".
std::optional<fs::path> search(const fs::path& folder, const std::string& id, std::string_view role,
                               const std::vector<fs::path>& volumes) {
  const auto matches = [&](const fs::path& candidate) { return marker_matches(candidate, id, role); };
  if (const auto home_volume = volume_of(folder, volumes)) {
    const auto rest = folder.lexically_normal().lexically_relative(home_volume->lexically_normal());
    if (!rest.empty() && rest != ".") {
      for (const auto& volume : volumes) {
        if (is_folder(volume) && matches(volume / rest)) return volume / rest;
      }
    }
  }
  for (const auto& volume : volumes) {
    if (is_folder(volume) && matches(volume)) return volume;
  }
  for (const auto& volume : volumes) {
    if (!is_folder(volume)) continue;
    for (const auto& entry : first_entries(volume, kRootEntries)) {
      if (!is_folder(entry) || is_system_folder(entry)) continue;
      if (matches(entry)) return entry;
      for (const auto& inner : first_entries(entry, kInnerEntries)) {
        if (is_folder(inner) && !is_system_folder(inner) && matches(inner)) return inner;
      }
    }
  }
  return std::nullopt;
}

// File systems of the kernel's own: no user folder lives there, so the search skips them.
bool is_kernel_file_system(const std::string& type) {
  static constexpr std::array<std::string_view, 16> kKernelTypes = {
      "proc",    "sysfs",  "cgroup",   "cgroup2",  "devpts",    "mqueue",   "debugfs",     "tracefs",
      "securityfs", "pstore", "bpf",   "configfs", "fusectl",   "hugetlbfs", "autofs",     "binfmt_misc"};
  return std::find(kKernelTypes.begin(), kKernelTypes.end(), type) != kKernelTypes.end();
}

/// Mount table fields write a blank, tab, line feed and backslash as a backslash and three octal digits.
std::string unescape_mount_field(const std::string& field) {
  std::string out;
  for (std::size_t i = 0; i < field.size(); ++i) {
    // For "My\040Disk" the digits give 0 * 64 + 4 * 8 + 0 = 32, a blank, and i moves past them. A
    // backslash without three digits after it is copied as it is.
    const bool octal = field[i] == '\\' && i + 3 < field.size() &&
                       std::isdigit(static_cast<unsigned char>(field[i + 1])) &&
                       std::isdigit(static_cast<unsigned char>(field[i + 2])) &&
                       std::isdigit(static_cast<unsigned char>(field[i + 3]));
    if (octal) {
      out += static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0'));
      i += 3;
    } else {
      out += field[i];
    }
  }
  return out;
}

VolumeMarker parse_marker(const Bytes& bytes) {
  // Duplicated keys are refused: the parser's callback sees every key of the object.
  std::vector<std::string> keys;
  // Level 1 holds the keys of the outermost object, so repeats in nested objects pass. Without
  // this check the parser would accept a repeated key silently.
  const Json value = Json::parse(bytes.begin(), bytes.end(), [&](int level, Json::parse_event_t event, Json& parsed) {
    if (event == Json::parse_event_t::key && level == 1) {
      const auto key = parsed.get<std::string>();
      if (std::find(keys.begin(), keys.end(), key) != keys.end()) throw std::invalid_argument("clave repetida " + key);
      keys.push_back(key);
    }
    return true;
  });
  if (!value.is_object()) throw std::invalid_argument("no es un objeto");
  VolumeMarker marker;
  // Both at and get throw, on an absent key or a wrong type, and read_volume_marker turns that
  // into an error. Only version may be absent, and then it keeps 1.
  marker.volume_id = value.at("volume_id").get<std::string>();
  marker.role = value.at("role").get<std::string>();
  marker.created_at = value.at("created_at").get<std::string>();
  if (value.contains("version")) marker.version = value.at("version").get<std::uint32_t>();
  return marker;
}

}  // namespace

std::string volume_marker_text(const VolumeMarker& marker) {
  // The ordered_json type keeps this key order, where plain json would sort the keys.
  return Json{{"volume_id", marker.volume_id},
              {"role", marker.role},
              {"created_at", marker.created_at},
              {"version", marker.version}}
      .dump(2);
}

std::string rfc3339_utc_now() {
  const auto now = std::chrono::system_clock::now();
  const auto seconds = std::chrono::floor<std::chrono::seconds>(now);
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(now - seconds).count();
  const std::time_t whole = std::chrono::system_clock::to_time_t(seconds);
  std::tm utc{};
  gmtime_r(&whole, &utc);
  char text[64];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &utc);
  std::string out = text;
  if (nanos != 0) {
    char fraction[16];
    // Padding to nine digits keeps the place value: 5 ns becomes "000000005". Trailing groups of
    // three zeros are then cut, so 120000000 gives ".120" and 123456000 gives ".123456".
    std::snprintf(fraction, sizeof fraction, "%09lld", static_cast<long long>(nanos));
    std::string digits = fraction;
    while (digits.size() > 3 && digits.ends_with("000")) digits.resize(digits.size() - 3);
    out += "." + digits;
  }
  return out + "+00:00";
}

Result<std::optional<VolumeMarker>> read_volume_marker(const fs::path& folder) {
  const auto file = folder / kVolumeMarkerFile;
  std::error_code error;
  // A missing file sets no error, so absent and inaccessible stay apart; write_volume_marker
  // relies on this to create a marker only where there is none.
  if (!fs::exists(file, error)) {
    if (error) return fail(file.string() + ": " + error.message());
    return std::optional<VolumeMarker>{};
  }
  auto bytes = read_small_file(file, kMarkerLimit);
  if (!bytes) return tl::unexpected(bytes.error());
  try {
    return std::optional<VolumeMarker>{parse_marker(*bytes)};
  } catch (const std::exception& cause) {
    return fail(file.string() + ": invalid data: " + cause.what());
  }
}

Result<VolumeMarker> write_volume_marker(const fs::path& folder, std::string_view role) {
  auto existing = read_volume_marker(folder);
  if (!existing) return tl::unexpected(existing.error());
  // The role argument counts only for a new marker; an existing one may carry another role.
  if (*existing) return **existing;
  const VolumeMarker marker{uuid_v4(), std::string(role), rfc3339_utc_now(), 1};
  std::error_code error;
  fs::create_directories(folder, error);
  if (error) return fail(folder.string() + ": " + error.message());
  const std::string text = volume_marker_text(marker);
  // The temporary file sits in the same folder because a rename cannot cross file systems, and
  // this way no half-written marker appears under the final name.
  if (auto written = write_private_file(folder / ".corvetail-storage.json.tmp", Bytes(text.begin(), text.end()));
      !written) {
    return tl::unexpected(written.error());
  }
  // A failed rename still returns the marker: only the temporary file exists, and a later
  // call writes a marker with another id.
  fs::rename(folder / ".corvetail-storage.json.tmp", folder / kVolumeMarkerFile, error);
  return marker;
}

bool marker_matches(const fs::path& folder, std::string_view volume_id, std::string_view role) {
  // An unreadable marker is a plain mismatch, so one bad folder does not end a search.
  auto marker = read_volume_marker(folder);
  return marker && *marker && (*marker)->volume_id == volume_id && (*marker)->role == role;
}

bool is_system_folder(const fs::path& path) {
  const std::string name = path.filename().string();
  if (name.empty() || !is_utf8(name)) return false;
  return std::find(kSystemFolders.begin(), kSystemFolders.end(), name) != kSystemFolders.end();
}

std::vector<fs::path> mounted_volumes() {
  std::vector<fs::path> volumes;
  std::ifstream mounts("/proc/self/mounts");
  std::string line;
  while (std::getline(mounts, line)) {
    std::istringstream fields(line);
    std::string device, mount_point, type;
    // Splitting on blanks comes before unescaping, or a mount point with a blank in its name would
    // be cut in two.
    if (!(fields >> device >> mount_point >> type) || is_kernel_file_system(type)) continue;
    volumes.emplace_back(unescape_mount_field(mount_point));
  }
  return volumes;
}

VolumeResolution ensure_volume_marker(const fs::path& folder, const std::optional<std::string>& expected_volume_id,
                                      std::string_view role, const std::vector<fs::path>& volumes) {
  if (is_folder(folder)) {
    auto marker = read_volume_marker(folder);
    // A damaged marker also comes here, but write_volume_marker reads it again, fails and leaves
    // it untouched, so the result is Unavailable.
    if (!marker || !*marker) {
      auto written = write_volume_marker(folder, role);
      if (written) return volume::Bootstrapped{folder, written->volume_id};
      return volume::Unavailable{folder, expected_volume_id};
    }
    // Without an expected id, any readable marker is accepted, whatever its role.
    if (!expected_volume_id || ((*marker)->volume_id == *expected_volume_id && (*marker)->role == role)) {
      return volume::Ok{folder};
    }
  } else if (!expected_volume_id) {
    return volume::Unavailable{folder, std::nullopt};
  }
  // Both branches above have returned when no id was expected, so the dereference is valid here.
  if (auto found = search(folder, *expected_volume_id, role, volumes)) return volume::Relocated{folder, *found};
  return volume::Unavailable{folder, expected_volume_id};
}

}  // namespace corvetail::core
