#pragma once
// Marks on local data that belongs to another account (`acct_foreign`). When the store passes
// to another account, its items are marked with the previous one and the account state is wiped;
// a marked item is not published into the current account until the user claims it here.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/store/sqlite/sqlite_store.hpp"

namespace corvetail::core {

/// Marks every account item with the account recorded in "acct:account" (an item already
/// marked keeps its first account), then empties the replica, the queues and the "acct:"
/// settings. All or nothing; the local data itself stays.
Result<void> acct_reset(SqliteStore& store);
/// Removes the marks of the given keys and queues the keys that carried one; their number.
Result<std::uint64_t> acct_claim(SqliteStore& store, std::span<const std::string> keys);
/// Removes the key's mark without queueing anything; true when it had one.
Result<bool> acct_forget_foreign(SqliteStore& store, std::string_view key);
/// The account the key is marked with, absent when it carries no mark.
Result<std::optional<std::string>> get_foreign_account(SqliteStore& store, std::string_view key);
/// Whether any item is marked with that account.
Result<bool> has_foreign_account_keys(SqliteStore& store, std::string_view account);

}  // namespace corvetail::core
