#pragma once
// Claiming for the running account what the store holds for another one: on a gesture of the
// user that touches a thing (joining its group, blocking a person, saving a file…), the marks
// that attributed its account-state keys to another account are removed and the keys queued,
// so the next change flush publishes them here. Every claim goes through here, so that none
// fails unseen: a key left marked is never published for this account.
#include <span>
#include <string>

#include "core/store/sqlite/sqlite_store.hpp"

namespace corvetail::core {

/// A failed claim is tried again this many times in all before its marks are left for the
/// next gesture.
inline constexpr int kForeignClaimAttempts = 3;

/// Never fails towards the caller: each failed attempt is logged, and after the last one the
/// marks stay. Costs one read when no key of the store carries a mark.
void claim_foreign_keys(SqliteStore& store, std::span<const std::string> keys);
void claim_foreign_key(SqliteStore& store, std::string key);

}  // namespace corvetail::core
