#pragma once
// The account-state replica on disk (`acct_state`): one `RecordV1` per key, stored exactly as
// given; which record wins is the synchronisation's decision.
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/records/account_state.hpp"
#include "core/store/sqlite/sqlite_store.hpp"

namespace corvetail::core {

using SettingPair = std::pair<std::string, std::string>;

/// Writes the records, replacing rows with the same key (all or none).
Result<void> put_acct_state(SqliteStore& store, std::span<const RecordV1> records);
Result<void> delete_acct_record(SqliteStore& store, std::span<const std::string> keys);
/// Whether a record, live or deleted, is stored under the key.
Result<bool> has_acct_record(SqliteStore& store, std::string_view key);
/// Every record in ascending key order.
Result<std::vector<RecordV1>> list_acct_state(SqliteStore& store);
/// Writes the records, with `pending` also notes their keys as waiting to be applied, and writes
/// the settings: all in one transaction.
Result<void> acct_save(SqliteStore& store, std::span<const RecordV1> records, std::span<const SettingPair> settings,
                       bool pending);

}  // namespace corvetail::core
