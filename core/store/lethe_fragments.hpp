#pragma once
// The store's record of the fragments a Lethe node keeps (`lethe_fragments`): one row per
// content id held, stamped with its shard at store time. The files themselves are written
// and removed by the fragment folder code; nothing here touches the disk.
//
// Serve time and hit count are written once with the row and never raised, so the eviction
// order is in practice the oldest stored first.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/store/sqlite/sqlite_store.hpp"

namespace corvetail::core {

struct LetheUsage {
  std::int64_t count = 0;
  std::int64_t total_size = 0;  // sum of the recorded sizes, not of the files
  bool operator==(const LetheUsage&) const = default;
};

struct FragmentShardRow {
  std::string cid;
  std::string shard_prefix;
  std::uint8_t shard_bits = 0;
  bool operator==(const FragmentShardRow&) const = default;
};

struct ShardPageRow {
  std::string cid;
  std::int64_t stored_at = 0;
  bool operator==(const ShardPageRow&) const = default;
};

/// Records the fragment at the current time; a row already there for the id is replaced whole.
Result<void> insert_lethe_fragment(SqliteStore& store, std::string_view cid, std::string_view mime_type,
                                   std::int64_t size, std::string_view shard_prefix, std::uint8_t shard_bits);

/// False for a missing row and for any database error alike: a fault makes the fragment look
/// absent, so it is fetched again and its row replaced.
bool has_lethe_fragment(SqliteStore& store, std::string_view cid);

Result<void> delete_lethe_fragment(SqliteStore& store, std::string_view cid);

/// The rows deleted, in list order under one hold of the writer lock; the first failing delete
/// ends the call and the deletes before it stay done.
Result<std::int64_t> remove_lethe_fragments(SqliteStore& store, const std::vector<std::string>& cids);

Result<LetheUsage> get_lethe_usage(SqliteStore& store);

/// Every row's shard tag, in no defined order; rows that do not convert are left out.
Result<std::vector<FragmentShardRow>> list_lethe_fragment_shards(SqliteStore& store);

/// Rows stored under exactly this shard tag at or after `since` (inclusive, so the last second
/// of a page comes again with the next), oldest first, at most `limit`.
Result<std::vector<ShardPageRow>> list_shard_fragments_since(SqliteStore& store, std::string_view shard_prefix,
                                                             std::uint8_t shard_bits, std::int64_t since,
                                                             std::uint32_t limit);

/// Deletes rows in eviction order until the recorded sizes fit `budget`; the evicted ids in
/// the order deleted. Removing their files is the caller's work.
Result<std::vector<std::string>> evict_lethe_fragments(SqliteStore& store, std::uint64_t budget);

}  // namespace corvetail::core
