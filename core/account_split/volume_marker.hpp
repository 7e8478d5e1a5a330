#pragma once
// The marker file ".corvetail-storage.json" that names a media or Lethe folder with a random
// volume id, so the folder is found again when its disk is mounted somewhere else. Plain
// synchronous file work without shared state.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "p2p/util/result.hpp"

namespace corvetail::core {

inline constexpr const char* kVolumeMarkerFile = ".corvetail-storage.json";

struct VolumeMarker {
  std::string volume_id;
  std::string role;
  std::string created_at;  // RFC 3339, UTC, "+00:00"
  std::uint32_t version = 1;

  bool operator==(const VolumeMarker&) const = default;
};

namespace volume {
struct Ok {
  std::filesystem::path path;
};
struct Relocated {
  std::filesystem::path previous_path;
  std::filesystem::path path;
};
struct Bootstrapped {
  std::filesystem::path path;
  std::string volume_id;
};
struct Unavailable {
  std::filesystem::path path;
  std::optional<std::string> expected_volume_id;
};
}  // namespace volume

using VolumeResolution = std::variant<volume::Ok, volume::Relocated, volume::Bootstrapped, volume::Unavailable>;

/// Pretty-printed, the four keys in order, no line end after the closing brace.
std::string volume_marker_text(const VolumeMarker& marker);

/// The current UTC time in RFC 3339 with "+00:00" and only as many fraction digits as needed
/// (0, 3, 6 or 9).
std::string rfc3339_utc_now();

/// Nothing when the file does not exist; an error when it cannot be read or parsed.
Result<std::optional<VolumeMarker>> read_volume_marker(const std::filesystem::path& folder);

/// The folder's marker: the existing one unchanged, or a new one written through a temporary file.
Result<VolumeMarker> write_volume_marker(const std::filesystem::path& folder, std::string_view role);

bool marker_matches(const std::filesystem::path& folder, std::string_view volume_id, std::string_view role);

/// Operating-system folders the search never enters.
bool is_system_folder(const std::filesystem::path& path);

/// The mount points of the machine's file systems, the stand-in for drive roots.
std::vector<std::filesystem::path> mounted_volumes();

/// Checks the role folder's marker and searches the volumes for it when it is not there
/// (the same path on each volume, each volume's root, then two shallow levels). Never fails.
VolumeResolution ensure_volume_marker(const std::filesystem::path& folder,
                                      const std::optional<std::string>& expected_volume_id, std::string_view role,
                                      const std::vector<std::filesystem::path>& volumes = mounted_volumes());

}  // namespace corvetail::core
