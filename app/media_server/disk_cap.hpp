#pragma once
// How many disk reads of the media server run at once: a default by the kind of drive that
// holds the media folder (local 16, removable 4, network or FUSE 2, unknown 8), or the setting
// "media:concurrency_cap" when it is a number from 1 to 128.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace corvetail::core {
class SqliteStore;
}

namespace corvetail::app {

enum class DiskKind { Fixed, Removable, Remote, Unknown };

/// "Fixed", "Removable", "Remote" or "Unknown".
std::string_view disk_kind_word(DiskKind kind);
std::uint32_t default_disk_cap(DiskKind kind);

/// The kind of the drive holding `path` (its nearest existing ancestor): a network or FUSE
/// file system is Remote; a block device whose /sys/block entry says removable is Removable;
/// another block device Fixed; anything else Unknown.
DiskKind disk_kind_of(const std::filesystem::path& path);

/// The setting's cap: digits with one optional leading '+', from 1 to 128.
std::optional<std::uint32_t> parse_cap_setting(std::string_view text);

struct DiskCap {
  std::uint32_t cap = 8;
  DiskKind kind = DiskKind::Unknown;
  bool manual = false;
};

/// Reads the setting from `store` (a failed read counts as none) and logs the choice.
DiskCap resolve_disk_concurrency_cap(const std::filesystem::path& media_folder, core::SqliteStore& store);

}  // namespace corvetail::app
