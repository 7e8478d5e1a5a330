#pragma once
// The vault rows the media commands touch: entering a file (a new row, or a known one taking
// the new name, type and size and an origin it lacked), the rows of given content ids, and the
// vault's media counted per group of origin. The account-state and card bookkeeping of every
// change is the store's triggers' work.
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/store/sqlite/sqlite_store.hpp"

namespace corvetail::core {

struct VaultFileRow {
  std::string cid;
  std::string filename;
  std::string mime_type;
  std::int64_t size = 0;
  bool operator==(const VaultFileRow&) const = default;
};

/// A new row stamped now, with `media_ts` of the newest message carrying the id. A known row
/// keeps its time, own flag and thumbnail; an origin it had is never replaced. Not atomic.
Result<void> add_shared_file(SqliteStore& store, std::string_view cid, std::string_view filename,
                             std::string_view mime_type, std::int64_t size, std::string_view origin_group_id,
                             bool own);

/// The rows of those ids that are in the vault, each once, in no set order.
Result<std::vector<VaultFileRow>> get_shared_files_by_cids(SqliteStore& store, const std::vector<std::string>& cids);

/// (origin group id, media files), largest count first, for rows with an origin whose type is
/// image, video or audio (in any letter case).
Result<std::vector<std::pair<std::string, std::int64_t>>> count_vault_media_by_origin(SqliteStore& store);

}  // namespace corvetail::core
