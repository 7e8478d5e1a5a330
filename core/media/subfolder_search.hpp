#pragma once
// The last resort of the object lookup: a file of that name in any subfolder of a folder. The
// subfolders' listing is cached per folder (at most 16 folders; the 17th empties the cache) and
// reused while the folder's modification time is unchanged, but only on local disk file
// systems, where that time is trustworthy, and only for listings taken when that time was at
// least 100 ms old (a change within the same clock tick would otherwise go unseen). Network and
// FUSE file systems are listed every time.
//
// Locking: one mutex for the map, held only for the map operation, never across a file-system
// call; one mutex per entry. Entries are shared, so an entry dropped from the map stays valid
// for the callers still using it. Two callers may list one folder at once; the later store wins.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <system_error>
#include <vector>

namespace corvetail::core {

enum class VolumeClass { Untested, LocalDisk, Other };

/// The class of the file system holding `folder` (statfs): LocalDisk for local disk and memory
/// file systems, Other for network and FUSE ones and for anything unknown; Untested when the
/// folder cannot be queried.
VolumeClass volume_class_of(const std::filesystem::path& folder);

/// The entries of `folder` that are folders or links to folders, in listing order.
std::vector<std::filesystem::path> list_subfolders(const std::filesystem::path& folder, std::error_code& error);

class SubfolderSearch {
 public:
  using Clock = std::function<std::chrono::system_clock::time_point()>;
  using Classify = std::function<VolumeClass(const std::filesystem::path&)>;

  explicit SubfolderSearch(Clock now = std::chrono::system_clock::now, Classify classify = volume_class_of);

  /// The first subfolder/name that exists, in listing order; nothing when the folder cannot be
  /// listed or no subfolder holds the name.
  std::optional<std::filesystem::path> find(const std::filesystem::path& folder, std::string_view name);

  /// The number of folders cached.
  std::size_t cached_folders() const;

 private:
  struct Listing {
    std::vector<std::filesystem::path> subfolders;
    std::int64_t modified_ns = 0;
    bool reusable = false;
  };
  struct Entry {
    std::mutex lock;
    VolumeClass volume = VolumeClass::Untested;
    std::optional<Listing> listing;
  };

  std::shared_ptr<Entry> entry_for(const std::filesystem::path& folder);
  std::vector<std::filesystem::path> subfolders_of(const std::filesystem::path& folder, Entry& entry);
  std::vector<std::filesystem::path> listing_for_local(const std::filesystem::path& folder, Entry& entry);

  Clock now_;
  Classify classify_;
  mutable std::mutex map_lock_;
  std::map<std::filesystem::path, std::shared_ptr<Entry>> entries_;
};

/// `SubfolderSearch::find` on the process's one cache.
std::optional<std::filesystem::path> find_in_subfolders(const std::filesystem::path& folder, std::string_view name);

}  // namespace corvetail::core
