#pragma once
// The HLS description of a video, by its content id: the manifest, the init piece and the
// segments (each a media object of its own). Messages carry the same values; the lookups fall
// back to them when the table has no row. Lists are stored joined by "," without spaces.
// Synchronous; callers on the runtime use the blocking pool.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/store/sqlite/sqlite_store.hpp"

namespace corvetail::core {

struct HlsRecord {
  std::string media_cid;
  std::string hls_manifest;
  std::string hls_init_cid;
  std::vector<std::string> hls_segment_cids;
  bool operator==(const HlsRecord&) const = default;
};

/// Stores the description; over an existing row each non-empty value replaces the stored one
/// and `updated_at` always takes `now`. An empty media cid or manifest stores nothing.
Result<void> upsert_media_hls(SqliteStore& store, std::string_view media_cid, std::string_view manifest,
                              std::string_view init_cid, const std::vector<std::string>& segment_cids,
                              std::int64_t now);

/// The video's manifest from the table, else from any message that carries it.
Result<std::optional<std::string>> get_hls_manifest(SqliteStore& store, std::string_view media_cid);

/// The rows of the listed videos that have one, in no defined order (segment ids trimmed,
/// empty ones dropped). One statement: the list is bounded by SQLite's parameter limit.
Result<std::vector<HlsRecord>> get_hls_batch(SqliteStore& store, const std::vector<std::string>& media_cids);

/// The video whose init piece or one of whose segments `part_cid` is: messages first, then the
/// table. Absent for an empty id.
Result<std::optional<std::string>> find_hls_parent_media(SqliteStore& store, std::string_view part_cid);

}  // namespace corvetail::core
