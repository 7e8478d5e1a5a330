/*
 * Answers blocklist lookups from two in-memory sets, which a reload builds aside and swaps in.
 */
#include "app/state/media/content_filter.hpp"

#include <mutex>

#include "core/store/blocklist.hpp"

namespace corvetail::app {

void ContentFilter::load_from_store(core::SqliteStore& store) {
  auto rows = core::list_blocked_hashes(store);
  if (!rows) return;
  HashSet sha256;
  HashSet phash;
  for (auto& row : *rows) {
    if (row.type == "sha256") sha256.insert(std::move(row.hash));
    if (row.type == "phash") phash.insert(std::move(row.hash));
  }
  {
    // The sets are swapped one after the other, so a reader may briefly meet new sha256 entries
    // beside old phash ones. The old contents are freed after the locks are released.
    std::unique_lock lock(sha256_mutex_);
    sha256_.swap(sha256);
  }
  std::unique_lock lock(phash_mutex_);
  phash_.swap(phash);
}

bool ContentFilter::has_sha256(std::string_view hash) const {
  std::shared_lock lock(sha256_mutex_);
  return sha256_.contains(std::string(hash));
}

bool ContentFilter::has_phash(std::string_view hash) const {
  std::shared_lock lock(phash_mutex_);
  return phash_.contains(std::string(hash));
}

}  // namespace corvetail::app
