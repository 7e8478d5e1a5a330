#pragma once
// Store-wide probes about the account itself.
#include "core/store/sqlite/sqlite_store.hpp"
#include "p2p/util/result.hpp"

namespace corvetail::core {

/// True when the store holds account data: a group, group key, private chat, chat link, vault
/// file or album, saved invitation or message. Settings, peers and media indexes do not count.
Result<bool> has_account_data(SqliteStore& store);

}  // namespace corvetail::core
