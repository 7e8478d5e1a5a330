/*
 * Normalises path text and picks the disk whose mount point is its longest prefix.
 */
#include "core/platform/disk_of_path.hpp"

#include <algorithm>

namespace corvetail::core {

// Folds ASCII letters only and leaves other bytes alone: "\\?\C:\Data" becomes "c:\data".
std::string normalised_path_text(std::string_view path) {
  constexpr std::string_view kExtendedLength = "\\\\?\\";
  if (path.starts_with(kExtendedLength)) path.remove_prefix(kExtendedLength.size());
  std::string out(path);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c); });
  return out;
}

// Mount points are normalised here, but the path is not, so an upper-case path would miss its
// disk.
std::optional<DiskEntry> longest_mount_prefix(std::string_view path_text, const std::vector<DiskEntry>& disks) {
  std::optional<DiskEntry> best;
  std::size_t best_length = 0;
  for (const auto& disk : disks) {
    const std::string mount = normalised_path_text(disk.mount_point);
    if (!path_text.starts_with(mount)) continue;
    // Accepting equal lengths is what lets the later disk win a tie.
    if (!best || mount.size() >= best_length) {
      best = disk;
      best_length = std::max(best_length, mount.size());
    }
  }
  return best;
}

}  // namespace corvetail::core
