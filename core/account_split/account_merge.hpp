#pragma once
// Adds an account's extracted rows to the database its own folder already holds, as a new
// file: existing rows are never overwritten, and what the account deleted or left (its
// account state says so) does not come back. Both inputs are only read. When an earlier
// version wrote the folder's database, the new file is first brought to the schema this
// program writes (the store's own opening), so that every table and column of the extracted
// rows has its place; it must then be a store's database file, "corvetail.db" in a "db" folder.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "p2p/util/bytes.hpp"
#include "p2p/util/result.hpp"

namespace corvetail::core {

struct MergeOutcome {
  std::vector<std::pair<std::string, std::uint64_t>> tables;  // rows added, ascending by name
  std::uint64_t skipped = 0;
};

using SkipPredicate = std::function<bool(std::string_view key, bool deleted, ByteView value)>;

/// True when the merge added rows to the table "messages" itself (a look-alike name does not
/// count): the group statistics must then be rebuilt.
bool added_messages(const MergeOutcome& outcome);

/// A deleted entry, a left group, or a deleted message marker.
bool is_skip_marker(std::string_view key, bool deleted, ByteView value);

Result<MergeOutcome> merge_account_copy(const std::filesystem::path& existing, const std::filesystem::path& extracted,
                                        const std::filesystem::path& target, const SkipPredicate& skip);

}  // namespace corvetail::core
