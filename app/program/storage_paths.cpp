/*
 * Works out the folder Lethe uses and brings shard folders from older places into it.
 * `resolve_lethe_root` drives the rest: it may correct the custom path, fixes the root, then takes
 * in orphan shards of the base folder, the "_stash" folders and the legacy "stash", in that order.
 * The movers share one rule: a file already at the destination is left alone, and a source folder
 * that may still hold something goes only after `contained_in` finds every file of it there.
 * Failed moves do not stop the run, they just leave files where they were.
 */
#include "app/program/storage_paths.hpp"

#include <spdlog/spdlog.h>

#include <vector>

namespace corvetail::app {
namespace fs = std::filesystem;
namespace {

/// Orphan shard folders are adopted only above this many: a few two-letter folders may be
/// the user's own.
constexpr std::size_t kOrphanShardThreshold = 9;

// `listed` turns false when the folder does not open or the listing breaks off, so a caller can
// tell a partial result from a folder with no shards.
std::vector<fs::path> shard_folders(const fs::path& folder, bool& listed) {
  std::vector<fs::path> found;
  std::error_code error;
  listed = true;
  fs::directory_iterator it(folder, error);
  if (error) {
    listed = false;
    return found;
  }
  for (; it != fs::directory_iterator(); it.increment(error)) {
    if (it->is_directory(error) && is_shard_folder_name(it->path().filename().string())) found.push_back(it->path());
  }
  // A failed increment ends the loop and leaves its error here; one from `is_directory` is
  // overwritten by the next increment.
  if (error) listed = false;
  return found;
}

bool same_path(const fs::path& a, const fs::path& b) {
  std::error_code error;
  // Sees through links but needs paths that exist. For a root not made yet the text decides:
  // "/d/x/../lethe" and "/d/lethe" are the same.
  if (fs::equivalent(a, b, error)) return true;
  return a.lexically_normal() == b.lexically_normal();
}

// The gate before a recursive delete. If the removal stops halfway, what remains still has its
// counterpart in `dst`, so a later call can finish it.
void remove_when_contained(const fs::path& src, const fs::path& dst) {
  if (!contained_in(src, dst)) return;
  std::error_code error;
  fs::remove_all(src, error);
}

}  // namespace

std::error_code copy_dir_recursive(const fs::path& src, const fs::path& dst) {
  std::error_code error;
  fs::create_directories(dst, error);
  if (error) return error;
  fs::directory_iterator it(src, error);
  for (; !error && it != fs::directory_iterator(); it.increment(error)) {
    const fs::path target = dst / it->path().filename();
    if (it->is_directory(error) && !it->is_symlink(error)) {
      if (auto copied = copy_dir_recursive(it->path(), target)) return copied;
    } else if (!error) {
      fs::copy_file(it->path(), target, fs::copy_options::overwrite_existing, error);
    }
    if (error) return error;
  }
  // Also carries a failure to open or advance through `src`, which ends the loop without entering
  // the body; `dst` has been created by then.
  return error;
}

bool is_shard_folder_name(const std::string& name) {
  if (name.size() != 2) return false;
  for (char c : name) {
    // Lower case only: "a3" passes, "A3" does not.
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

fs::path lethe_folder_path(const fs::path& media_root, const std::optional<std::string>& custom_path) {
  if (custom_path && !custom_path->empty()) return fs::path(*custom_path);
  // "/d/media" gives "/d/lethe" and "/d/files" gives "/d/files/lethe". A bare "media" has no
  // parent, so it gives "media/lethe".
  if (media_root.filename() == "media" && media_root.has_parent_path()) return media_root.parent_path() / "lethe";
  return media_root / "lethe";
}

std::size_t count_shard_dirs(const fs::path& folder) {
  bool listed = false;
  return shard_folders(folder, listed).size();
}

bool contained_in(const fs::path& folder, const fs::path& target) {
  std::error_code error;
  fs::recursive_directory_iterator it(folder, error);
  // An unreadable folder must not pass for an empty one: a true answer lets the callers delete it.
  if (error) return false;
  for (; it != fs::recursive_directory_iterator(); it.increment(error)) {
    // Folders are not compared, so empty ones never keep a source in place.
    if (it->is_directory(error)) continue;
    if (!fs::exists(target / fs::relative(it->path(), folder, error), error)) return false;
  }
  return !error;
}

std::size_t migrate_stash_shards(const fs::path& src, const fs::path& dst) {
  std::error_code error;
  // The same-path test protects the data: a folder is contained in itself, so the last step would
  // delete the root with all its shards.
  if (!fs::is_directory(src, error) || same_path(src, dst)) return 0;
  fs::create_directories(dst, error);
  bool listed = false;
  std::size_t moved = 0;
  for (const auto& shard : shard_folders(src, listed)) {
    const fs::path target = dst / shard.filename();
    fs::create_directories(target, error);
    for (fs::directory_iterator it(shard, error); !error && it != fs::directory_iterator(); it.increment(error)) {
      const fs::path destination = target / it->path().filename();
      std::error_code exists_error;
      if (fs::exists(destination, exists_error)) continue;  // the same object, named by its content id
      std::error_code rename_error;
      fs::rename(it->path(), destination, rename_error);
      // A file that could not be renamed, for instance to another volume, stays in `src`
      // uncounted, and the containment check then keeps `src`.
      if (!rename_error) ++moved;
    }
    std::error_code remove_error;
    fs::remove(shard, remove_error);  // only when empty
  }
  remove_when_contained(src, dst);
  return moved;
}

std::size_t merge_orphan_shard_dirs(const fs::path& src, const fs::path& dst) {
  if (same_path(src, dst)) return 0;
  bool listed = false;
  const auto shards = shard_folders(src, listed);
  // A partial listing moves nothing at all.
  if (!listed) return 0;
  std::error_code error;
  fs::create_directories(dst, error);
  std::size_t merged = 0;
  for (const auto& shard : shards) {
    const fs::path target = dst / shard.filename();
    std::error_code rename_error;
    // With no folder of that name in `dst`, one rename takes the whole shard; otherwise its files
    // go in one by one.
    if (!fs::is_directory(target, error)) {
      fs::rename(shard, target, rename_error);
      if (!rename_error) ++merged;
      continue;
    }
    for (fs::directory_iterator it(shard, error); !error && it != fs::directory_iterator(); it.increment(error)) {
      const fs::path destination = target / it->path().filename();
      std::error_code exists_error;
      if (!fs::exists(destination, exists_error)) fs::rename(it->path(), destination, rename_error);
    }
    // Only the shard folder may go, never `src`, which is the base folder and holds other things
    // too.
    remove_when_contained(shard, target);
    ++merged;
  }
  return merged;
}

fs::path resolve_lethe_root(const fs::path& media_root, std::optional<std::string>& lethe_custom_path,
                            bool& custom_path_corrected) {
  std::error_code error;
  // The folder that holds "media", or the media root itself when it has another name.
  const fs::path base = media_root.filename() == "media" ? media_root.parent_path() : media_root;
  custom_path_corrected = false;
  if (lethe_custom_path && !lethe_custom_path->empty()) {
    const fs::path custom(*lethe_custom_path);
    // A custom path holding a "media" folder is taken for the base folder: "/d" with "/d/media" in
    // it becomes "/d/lethe". This comes before the root is computed, so the moves below already go
    // to the corrected place.
    if (custom.filename() != "lethe" && fs::is_directory(custom / "media", error)) {
      const std::string corrected = (custom / "lethe").string();
      spdlog::info("[LETHE-PATH] auto-corrected misconfigured custom path: {} → {}", *lethe_custom_path, corrected);
      lethe_custom_path = corrected;
      custom_path_corrected = true;
    }
  }
  const fs::path root = lethe_folder_path(media_root, lethe_custom_path);
  auto log_moved = [&](std::size_t count, const fs::path& from) {
    if (count > 0) spdlog::info("[LETHE-PATH] auto-recovered {} orphan shard dirs ({} → {})", count, from.string(), root.string());
  };
  // Ten shard folders or more are needed; nine are left alone.
  if (count_shard_dirs(base) > kOrphanShardThreshold && !same_path(base, root)) {
    log_moved(merge_orphan_shard_dirs(base, root), base);
  }
  // When the media root is not named "media" both entries are the same path; the second pass then
  // finds the folder gone or retries what stayed.
  for (const fs::path& stash : {base / "_stash", media_root / "_stash"}) {
    if (fs::exists(stash, error) && !same_path(stash, root)) log_moved(migrate_stash_shards(stash, root), stash);
  }
  const fs::path legacy = media_root.filename() == "media" ? media_root.parent_path() / "stash" : media_root / "stash";
  if (fs::exists(legacy, error)) {
    // The whole folder can be renamed only while the root does not exist. The steps above may just
    // have created it, and then the shards are merged instead.
    if (!fs::exists(root, error)) {
      std::error_code rename_error;
      fs::create_directories(root.parent_path(), rename_error);
      fs::rename(legacy, root, rename_error);
      if (rename_error) {
        spdlog::warn("[LETHE-PATH] stash → lethe rename {} → {} failed: {}", legacy.string(), root.string(),
                     rename_error.message());
      } else {
        spdlog::info("[LETHE-PATH] migrated stash → lethe at {}", root.string());
      }
    } else if (!same_path(legacy, root)) {
      // A leftover of an earlier migration: its shards join the root first, and the folder
      // goes only when nothing in it is missing from the root.
      migrate_stash_shards(legacy, root);
      // Still there means the migration found something in it that the root lacks, such as a file
      // outside the shard folders, which is not moved.
      if (fs::exists(legacy, error)) {
        spdlog::warn("[LETHE-PATH] cleanup leftover stash/ {} failed: {}", legacy.string(),
                     "guarda fragmentos que la carpeta lethe no tiene");
      }
    }
  }
  spdlog::info("[LETHE-PATH] resolved root: {}", root.string());
  // Returned even after a failed move, and not created here when there was nothing to bring in.
  return root;
}

}  // namespace corvetail::app
