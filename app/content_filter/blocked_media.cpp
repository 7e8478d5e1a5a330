/*
 * Both overloads end in the second one: the first hashes the whole bytes and passes them on as the
 * possible picture. The cheap lookup by SHA-256 comes first, and the bytes are decoded only when
 * it misses.
 */
#include "app/content_filter/blocked_media.hpp"

#include <spdlog/spdlog.h>

#include "app/content_filter/perceptual_hash.hpp"
#include "core/media/object_names.hpp"
#include "core/store/blocklist.hpp"

namespace corvetail::app {

std::optional<std::string> is_blocked_media(ByteView bytes, const ContentFilter& filter, core::SqliteStore& store,
                                            std::string_view context) {
  return is_blocked_media(core::sha256_hex(bytes), bytes, filter, store, context);
}

std::optional<std::string> is_blocked_media(std::string_view sha256, ByteView picture, const ContentFilter& filter,
                                            core::SqliteStore& store, std::string_view context) {
  const std::string_view short_sha = std::string_view(sha256).substr(0, 16);
  // The hash is recorded twice, as the file's own and as the entry that matched; a perceptual
  // match records that hash in the second place.
  if (filter.has_sha256(sha256)) {
    (void)core::insert_blocked_event(store, sha256, sha256, "sha256", "blocked", context);
    spdlog::warn("[CONTENT-FILTER] Blocked by SHA256: {} context={}", short_sha, context);
    return kContentBlocked;
  }
  if (picture.empty()) return std::nullopt;
  const auto phash = perceptual_hash(picture);
  // Bytes that yield no perceptual hash are let through, just like a picture whose hash is not
  // listed.
  if (!phash || !filter.has_phash(*phash)) return std::nullopt;
  (void)core::insert_blocked_event(store, sha256, *phash, "phash", "blocked", context);
  spdlog::warn("[CONTENT-FILTER] Blocked by pHash: {} matched={} context={}", short_sha, *phash, context);
  return kContentBlocked;
}

}  // namespace corvetail::app
