#pragma once
// Claiming for the running account what the store holds for another one: on a gesture of the
// user that touches a thing (joining its group, blocking a person, saving a file…), the marks
// that attributed its account-state keys to another account are removed and the keys queued,
// so the next change flush publishes them here.
#include <span>
#include <string>

#include "core/store/sqlite/sqlite_store.hpp"

namespace corvetail::app::pchat {

/// Never fails: a store failure is logged and the marks stay. Costs one read when no key of
/// the store carries a mark.
void claim_foreign_keys(core::SqliteStore& store, std::span<const std::string> keys);
void claim_foreign_key(core::SqliteStore& store, std::string key);

}  // namespace corvetail::app::pchat
