#pragma once
// The content blocklist (`blocked_hashes`) and the record of refused media (`blocked_events`).
// Each source's entries are kept apart, keyed by (hash, hash type, source): a source's next
// list replaces its entries whole in one transaction, so what it no longer lists goes, while a
// hash another source lists stays listed. One hash may be listed as a SHA-256 and as a
// perceptual hash. The readers that answer a number or a truth value hide a failed query as 0
// or false.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/store/sqlite/sqlite_store.hpp"

namespace corvetail::core {

/// One entry of a fetched list: `type` is "sha256" or "phash" (others are stored, never used).
struct BlocklistEntry {
  std::string hash;
  std::string type;
  std::string category;
  bool operator==(const BlocklistEntry&) const = default;
};

/// A SHA-256 entry with exactly this hash; false also when the query fails.
bool is_hash_blocked(SqliteStore& store, std::string_view hash);

/// Every entry as (hash, type, category), the oldest write first; a hash listed by two sources
/// comes twice.
Result<std::vector<BlocklistEntry>> list_blocked_hashes(SqliteStore& store);

/// Hashes of the type, each once whatever the sources listing it; 0 when the query fails.
std::int64_t count_blocked_hashes(SqliteStore& store, std::string_view hash_type);

/// Replaces every entry of `source` by the list, in its order and with one time for all; the
/// number written (the list's length; an entry repeated in the list ends as its last copy). On
/// a failure the source keeps the entries it had.
Result<std::uint64_t> replace_source_blocklist(SqliteStore& store, std::string_view source,
                                               const std::vector<BlocklistEntry>& entries);

/// Deletes the entries of every source not in `kept`; the number of entries deleted.
Result<std::uint64_t> drop_other_blocklist_sources(SqliteStore& store, const std::vector<std::string>& kept);

/// Records one refusal, stamped now.
Result<void> insert_blocked_event(SqliteStore& store, std::string_view cid, std::string_view hash_matched,
                                  std::string_view hash_type, std::string_view category,
                                  std::string_view source_context);

/// Refusals recorded; 0 when the query fails.
std::int64_t count_blocked_events(SqliteStore& store);

}  // namespace corvetail::core
