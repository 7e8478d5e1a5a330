/*
 * Looks for a file by name in the direct subfolders of a folder and remembers the subfolder lists
 * where the volume allows it. `find` gets the folder's entry, asks `subfolders_of` for the list
 * and probes each subfolder on disk, so only the list is cached, never whether a file exists.
 * `subfolders_of` decides from the volume's class whether a kept list can serve, and
 * `listing_for_local` makes and stores new ones.
 */
#include "core/media/subfolder_search.hpp"

#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>

#include <algorithm>
#include <array>

namespace corvetail::core {
namespace fs = std::filesystem;
namespace {

constexpr std::size_t kCachedFoldersMax = 16;
constexpr auto kSettledAfter = std::chrono::milliseconds(100);

/// Local file systems whose folder times change with every entry added or removed.
constexpr std::array<unsigned long, 9> kLocalFileSystems{
    EXT4_SUPER_MAGIC,  // also ext2 and ext3
    XFS_SUPER_MAGIC,     BTRFS_SUPER_MAGIC, TMPFS_MAGIC, F2FS_SUPER_MAGIC, 0x2fc12fc1 /* zfs */,
    OVERLAYFS_SUPER_MAGIC, 0x5346544e /* ntfs3 */, 0x6a656a63 /* bcachefs */};

/// The folder's modification time in nanoseconds, read through links.
std::optional<std::int64_t> modified_ns(const fs::path& folder) {
  struct stat info {};
  if (::stat(folder.c_str(), &info) != 0) return std::nullopt;
  return static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec;
}

std::int64_t to_ns(std::chrono::system_clock::time_point at) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(at.time_since_epoch()).count();
}

std::vector<fs::path> list_or_nothing(const fs::path& folder) {
  std::error_code error;
  auto found = list_subfolders(folder, error);
  if (error) return {};
  return found;
}

}  // namespace

VolumeClass volume_class_of(const fs::path& folder) {
  struct statfs volume {};
  if (::statfs(folder.c_str(), &volume) != 0) return VolumeClass::Untested;
  const auto type = static_cast<unsigned long>(volume.f_type);
  // A type not in the table counts as `Other`, which costs a listing on every search but cannot
  // return a stale one.
  const bool local = std::find(kLocalFileSystems.begin(), kLocalFileSystems.end(), type) != kLocalFileSystems.end();
  return local ? VolumeClass::LocalDisk : VolumeClass::Other;
}

std::vector<fs::path> list_subfolders(const fs::path& folder, std::error_code& error) {
  std::vector<fs::path> found;
  fs::directory_iterator it(folder, error);
  for (; !error && it != fs::directory_iterator(); it.increment(error)) {
    // Kept apart from `error`, so an entry that cannot be examined is skipped without ending the
    // listing.
    std::error_code kind;
    // `is_directory` follows links, so the second test adds links whose target is no folder or
    // cannot be reached. They do no harm in `find`, where no file is found beneath them.
    if (it->is_directory(kind) || it->is_symlink(kind)) found.push_back(it->path());
  }
  // A listing broken off midway is dropped whole, so callers never take a partial one for
  // complete.
  if (error) found.clear();
  return found;
}

SubfolderSearch::SubfolderSearch(Clock now, Classify classify) : now_(std::move(now)), classify_(std::move(classify)) {}

std::size_t SubfolderSearch::cached_folders() const {
  std::lock_guard hold(map_lock_);
  return entries_.size();
}

std::shared_ptr<SubfolderSearch::Entry> SubfolderSearch::entry_for(const fs::path& folder) {
  std::lock_guard hold(map_lock_);
  auto found = entries_.find(folder);
  if (found != entries_.end()) return found->second;
  // Reached only for a folder not in the map, so searches among folders already held never empty
  // it.
  if (entries_.size() >= kCachedFoldersMax) entries_.clear();
  return entries_.emplace(folder, std::make_shared<Entry>()).first->second;
}

std::optional<fs::path> SubfolderSearch::find(const fs::path& folder, std::string_view name) {
  // This copy of the shared pointer keeps the entry alive if another thread clears the map during
  // the search.
  auto entry = entry_for(folder);
  // The list comes back by value, so the entry's lock is not held while the candidates are probed.
  for (const auto& subfolder : subfolders_of(folder, *entry)) {
    fs::path candidate = subfolder / std::string(name);
    std::error_code error;
    if (fs::exists(candidate, error)) return candidate;
  }
  return std::nullopt;
}

std::vector<fs::path> SubfolderSearch::subfolders_of(const fs::path& folder, Entry& entry) {
  VolumeClass volume;
  {
    std::lock_guard hold(entry.lock);
    volume = entry.volume;
  }
  // `Other` is final for as long as the entry lives; the remaining classes can be classified again
  // below.
  if (volume == VolumeClass::Other) return list_or_nothing(folder);
  if (volume == VolumeClass::LocalDisk) {
    const auto modified = modified_ns(folder);
    std::lock_guard hold(entry.lock);
    if (modified && entry.listing && entry.listing->reusable && entry.listing->modified_ns == *modified) {
      return entry.listing->subfolders;
    }
  }
  // Untested, or a cached listing that cannot serve: (re)classify the volume.
  volume = classify_(folder);
  {
    std::lock_guard hold(entry.lock);
    entry.volume = volume;
    // A volume no longer classed as local loses its list, which was trusted only because of the
    // earlier class.
    if (volume != VolumeClass::LocalDisk) entry.listing.reset();
  }
  if (volume == VolumeClass::LocalDisk) return listing_for_local(folder, entry);
  return list_or_nothing(folder);
}

std::vector<fs::path> SubfolderSearch::listing_for_local(const fs::path& folder, Entry& entry) {
  // The time is read before the listing on purpose. A folder changed in between ends up with a
  // newer time than the one stored, so the next search lists it again; read afterwards, the new
  // time could be stored with an old list.
  const auto modified = modified_ns(folder);
  if (!modified) return list_or_nothing(folder);
  // Held during the listing too, so callers sharing this entry wait and can then use the list just
  // made.
  std::lock_guard hold(entry.lock);
  if (entry.listing && entry.listing->reusable && entry.listing->modified_ns == *modified) {
    return entry.listing->subfolders;  // another caller listed it meanwhile
  }
  std::error_code error;
  auto found = list_subfolders(folder, error);
  if (error) return {};
  const std::int64_t age = to_ns(now_()) - *modified;
  // A folder changed at 1000 ms and listed at 1050 ms has age 50, so its list is stored but not
  // reused; listed at 1100 ms, it is. A clock set behind the folder's time gives a negative age,
  // which also counts as not settled.
  const bool settled = age >= std::chrono::duration_cast<std::chrono::nanoseconds>(kSettledAfter).count();
  entry.listing = Listing{found, *modified, settled};
  return found;
}

std::optional<fs::path> find_in_subfolders(const fs::path& folder, std::string_view name) {
  static SubfolderSearch search;
  return search.find(folder, name);
}

}  // namespace corvetail::core
