#pragma once
// Whether a database mixes accounts, and which accounts own each of its rows. The mixed
// database is only read, through a query-only connection.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/account_split/split_model.hpp"
#include "p2p/util/bytes.hpp"
#include "p2p/util/result.hpp"

namespace corvetail::core {

struct OtherAccounts {
  std::string own;
  std::vector<std::string> others;  // ascending by bytes
};

/// Nothing when the database holds one account only (also a missing file, missing tables or a
/// blank own account); an error only when the database cannot be opened or read.
Result<std::optional<OtherAccounts>> list_other_accounts(const std::filesystem::path& database);

struct SplitInput {
  std::vector<std::string> accounts_with_folder;
  std::optional<std::string> in_use_account_id;
  std::function<bool(std::string_view key, ByteView value)> state_filter;
};

/// The filter the split passes: every key but a "grp/" key whose record says the group was left.
bool live_state_counts(std::string_view key, ByteView value);

Result<SplitClassification> classify_mixed_db(const std::filesystem::path& database, const SplitInput& input);

}  // namespace corvetail::core
