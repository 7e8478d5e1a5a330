/*
 * Chooses how many disk reads may run at once. The folder is traced to its nearest existing
 * ancestor, whose file system type and block device give a drive kind; the kind gives a default,
 * which a valid setting replaces. A lookup that fails leads to Unknown or keeps the default, so it
 * still yields a cap.
 */
#include "app/media_server/disk_cap.hpp"

#include <spdlog/spdlog.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>

#include <charconv>
#include <fstream>

#include "core/store/settings.hpp"

namespace corvetail::app {
namespace {

// statfs magic numbers of the file systems that live across a network or in user space.
constexpr long kNfs = 0x6969;
constexpr long kSmb = 0x517B;
// This literal has bit 31 set and is therefore unsigned; it is cast to long, as `f_type` is, so
// that both sides compare in one type.
constexpr long kCifs = static_cast<long>(0xFF534D42);
constexpr long kSmb2 = static_cast<long>(0xFE534D42);
constexpr long kFuse = 0x65735546;
constexpr long kCoda = 0x73757245;
constexpr long kAfs = 0x5346414F;
constexpr long kCeph = 0x00C36400;
constexpr long kV9fs = 0x01021997;

bool is_remote_magic(long magic) {
  for (const long remote : {kNfs, kSmb, kCifs, kSmb2, kFuse, kCoda, kAfs, kCeph, kV9fs}) {
    if (magic == remote) return true;
  }
  return false;
}

std::filesystem::path existing_ancestor(std::filesystem::path path) {
  std::error_code error;
  path = std::filesystem::absolute(path, error);
  while (!path.empty() && !std::filesystem::exists(path, error)) {
    // The root is its own parent, so without this test a root reported as missing would loop for
    // ever.
    if (path == path.parent_path()) break;
    path = path.parent_path();
  }
  return path;
}

// /sys/dev/block/MAJ:MIN names the partition or disk; its own "removable" or its parent's.
std::optional<bool> removable_flag(dev_t device) {
  const std::filesystem::path entry =
      "/sys/dev/block/" + std::to_string(major(device)) + ":" + std::to_string(minor(device));
  std::error_code error;
  const auto resolved = std::filesystem::canonical(entry, error);
  if (error) return std::nullopt;
  // A partition's entry resolves to a folder inside its disk's, and "removable" stands in the
  // disk's: for …/sda/sda1 the parent has the file.
  for (const auto& folder : {resolved, resolved.parent_path()}) {
    std::ifstream file(folder / "removable");
    int flag = 0;
    if (file >> flag) return flag != 0;
  }
  return std::nullopt;
}

}  // namespace

std::string_view disk_kind_word(DiskKind kind) {
  switch (kind) {
    case DiskKind::Fixed:
      return "Fixed";
    case DiskKind::Removable:
      return "Removable";
    case DiskKind::Remote:
      return "Remote";
    case DiskKind::Unknown:
      return "Unknown";
  }
  return "Unknown";
}

std::uint32_t default_disk_cap(DiskKind kind) {
  switch (kind) {
    case DiskKind::Fixed:
      return 16;
    case DiskKind::Removable:
      return 4;
    case DiskKind::Remote:
      return 2;
    case DiskKind::Unknown:
      return 8;
  }
  return 8;
}

DiskKind disk_kind_of(const std::filesystem::path& path) {
  const auto existing = existing_ancestor(path);
  struct statfs fs {};
  if (::statfs(existing.c_str(), &fs) != 0) return DiskKind::Unknown;
  // Tested before the device number: network and FUSE mounts usually have no /sys/dev/block entry
  // and would end as Unknown, with 8 reads instead of 2.
  if (is_remote_magic(static_cast<long>(fs.f_type))) return DiskKind::Remote;
  struct stat st {};
  if (::stat(existing.c_str(), &st) != 0) return DiskKind::Unknown;
  const auto removable = removable_flag(st.st_dev);
  // A file system without a block device, such as tmpfs, ends here.
  if (!removable) return DiskKind::Unknown;
  return *removable ? DiskKind::Removable : DiskKind::Fixed;
}

std::optional<std::uint32_t> parse_cap_setting(std::string_view text) {
  // from_chars takes no '+', so one is removed here: "+16" gives 16, while "+", "++16", "-1" and
  // "16 " give none.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint32_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  if (value < 1 || value > 128) return std::nullopt;
  return value;
}

DiskCap resolve_disk_concurrency_cap(const std::filesystem::path& media_folder, core::SqliteStore& store) {
  DiskCap resolved;
  resolved.kind = disk_kind_of(media_folder);
  resolved.cap = default_disk_cap(resolved.kind);
  auto setting = core::get_config(store, "media:concurrency_cap");
  if (setting && *setting) {
    // A rejected text, such as "0" or "129", leaves the default in place and `manual` false.
    if (auto manual = parse_cap_setting(**setting)) {
      resolved.cap = *manual;
      resolved.manual = true;
    }
  }
  spdlog::info("[MEDIA-SERVER] disk concurrency cap = {} (disk kind: {}{})", resolved.cap,
               disk_kind_word(resolved.kind), resolved.manual ? ", manual override" : "");
  return resolved;
}

}  // namespace corvetail::app
