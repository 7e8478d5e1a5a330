#pragma once
// Which disk holds a path: the one whose mount point is the longest text prefix of the path.
// Both sides are compared in their normalised form (no extended-length prefix "\\?\", lower
// case); the prefix is plain text, not cut at a separator. Among equally long mount points
// the disk listed last wins.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvetail::core {

struct DiskEntry {
  std::string mount_point;
  std::uint64_t available_bytes = 0;
  bool operator==(const DiskEntry&) const = default;
};

/// The path's text without an extended-length prefix, in lower case.
std::string normalised_path_text(std::string_view path);

/// The disk holding `path_text` (already normalised), or none when no mount point is a prefix.
std::optional<DiskEntry> longest_mount_prefix(std::string_view path_text, const std::vector<DiskEntry>& disks);

}  // namespace corvetail::core
