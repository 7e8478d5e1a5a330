#pragma once
// The content blocklist (`blocked_hashes`) and the record of refused media (`blocked_events`).
// A fetched list is loaded whole in one transaction and only adds or overwrites entries: an
// entry dropped from a later list stays. Entries are keyed by (hash, hash type), so one hash may
// be listed as a SHA-256 and as a perceptual hash. The readers that answer a number or a truth
// value hide a failed query as 0 or false.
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

/// Every entry as (hash, type, category), the oldest write first.
Result<std::vector<BlocklistEntry>> list_blocked_hashes(SqliteStore& store);

/// Entries of the type; 0 when the query fails.
std::int64_t count_blocked_hashes(SqliteStore& store, std::string_view hash_type);

/// Stores the list in its order with source "remote_blocklist" and one time for all; the number
/// written (the list's length). On a failure nothing of the list stays.
Result<std::uint64_t> replace_remote_blocklist(SqliteStore& store, const std::vector<BlocklistEntry>& entries);

/// Records one refusal, stamped now.
Result<void> insert_blocked_event(SqliteStore& store, std::string_view cid, std::string_view hash_matched,
                                  std::string_view hash_type, std::string_view category,
                                  std::string_view source_context);

/// Refusals recorded; 0 when the query fails.
std::int64_t count_blocked_events(SqliteStore& store);

}  // namespace corvetail::core
