#pragma once
// The vault as the Baúl pages through it: every file it holds but the albums' manifests (kept
// as files of type "application/json", and shown as albums), filtered by origin group, kind,
// album and name, sorted, one page at a time, and the count of the same filter. A file the Baúl
// took that is no photo, video or sound is listed too, so that it can be seen and removed. One statement each, whatever the filters: every value is bound, and the
// statement text depends only on which filters are set and on the order.
//
// Hostile input: the kind and the search come from the page. Both are matched literally
// ("%", "_" and "\" escaped), the kind as a prefix of the MIME type, the search anywhere in
// the name, ASCII letters without regard to case.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/store/sqlite/sqlite_store.hpp"

namespace corvetail::core {

/// The rows the Baúl shows, of the table `shared_files` named "sf": all but the albums' manifests.
inline constexpr std::string_view kVaultShownFilter = "sf.mime_type != 'application/json'";

struct VaultFileQuery {
  std::string group_id;                 ///< '' any origin
  std::string kind;                     ///< a MIME prefix such as "video/"; '' any
  std::string search;                   ///< '' any name
  std::string sort;                     ///< "name", "size", "old"; anything else newest first
  std::optional<std::string> album_id;  ///< present (even '') keeps members of that album only
  std::int64_t limit = 80;              ///< negative: no limit
  std::int64_t offset = 0;
};

struct VaultListEntry {
  std::string cid;
  std::string filename;
  std::string mime_type;
  std::int64_t size = 0;
  std::int64_t added_at = 0;
  std::vector<std::string> album_ids;  ///< in no defined order
  std::string origin_group_id;
  bool is_own_media = false;
  std::int64_t media_ts = 0;  ///< the media date: `media_ts` when above 0, else `added_at`
  bool operator==(const VaultListEntry&) const = default;
};

/// The text matched literally by LIKE … ESCAPE '\': "\" "%" "_" preceded by "\".
std::string escape_like(std::string_view text);

/// One page in the chosen order; equal keys are broken by content id.
Result<std::vector<VaultListEntry>> list_vault_files(SqliteStore& store, const VaultFileQuery& query);

/// How many files the listing shows without paging (sort and page ignored).
Result<std::int64_t> count_vault_media(SqliteStore& store, const VaultFileQuery& query);

}  // namespace corvetail::core
