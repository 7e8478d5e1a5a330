/*
 * Looks for stored media files whose names are blocked hashes, records an event for each and
 * returns how many it found; file contents are not read. The entry point picks the folders, and
 * scan_folder checks the files lying directly in each. An error while walking a folder ends that
 * folder's walk and is not reported to the caller.
 */
#include "app/content_filter/scan_existing_media.hpp"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <cctype>

#include "core/media/media_paths.hpp"
#include "core/store/blocklist.hpp"
#include "core/store/settings.hpp"
#include "p2p/util/utf8.hpp"

namespace corvetail::app {
namespace {

namespace fs = std::filesystem;

// The name must be the 64 digits and nothing more, so a hash followed by an extension does not
// count; upper-case digits do.
bool is_hash_name(const std::string& name) {
  return name.size() == 64 && std::all_of(name.begin(), name.end(), [](unsigned char c) { return std::isxdigit(c); });
}

/// Examines the files directly in `folder`; a folder that cannot be listed is skipped.
std::uint64_t scan_folder(core::SqliteStore& store, const fs::path& folder) {
  std::uint64_t flagged = 0;
  std::error_code error;
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    // An entry whose type cannot be read is skipped, and the increment that follows sets `error`
    // anew, so the loop can go on.
    if (!it->is_regular_file(error)) continue;
    const std::string name = utf8_lossy(as_bytes(it->path().filename().native()));
    if (!is_hash_name(name) || !core::is_hash_blocked(store, name)) continue;
    spdlog::warn("[CONTENT-FILTER] Flagged blocked media (not pinning): {}", name.substr(0, 16));
    (void)core::insert_blocked_event(store, name, name, "sha256", "blocked", "scan_existing");
    ++flagged;
  }
  return flagged;
}

bool same_folder(const fs::path& a, const fs::path& b) {
  std::error_code error;
  const bool same = fs::equivalent(a, b, error);
  // When the folders cannot be looked up on disk, comparing normalised paths decides instead,
  // where "a/./b" equals "a/b".
  return error ? a.lexically_normal() == b.lexically_normal() : same;
}

}  // namespace

std::uint64_t scan_existing_media(core::SqliteStore& store, const fs::path& account_folder) {
  const fs::path default_folder = account_folder / "media";
  std::error_code error;
  if (!fs::exists(default_folder, error)) return 0;
  auto custom = core::get_config(store, "media:custom_path");
  const fs::path root = core::media_dir(account_folder, custom ? *custom : std::nullopt);

  // Each folder once: the media root is the default folder unless a custom one is set.
  std::uint64_t flagged = scan_folder(store, default_folder);
  if (!same_folder(root, default_folder)) flagged += scan_folder(store, root);
  // Goes one level down only: a file in root/x is examined, one in root/x/y is not reached by this
  // loop.
  for (fs::directory_iterator it(root, error), end; !error && it != end; it.increment(error)) {
    if (it->is_directory(error)) flagged += scan_folder(store, it->path());
  }
  if (flagged > 0) {
    spdlog::info("[CONTENT-FILTER] Scan complete: {} blocked files flagged (kept on disk, not served)", flagged);
  }
  return flagged;
}

}  // namespace corvetail::app
