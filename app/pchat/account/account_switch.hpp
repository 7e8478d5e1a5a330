#pragma once
// Whether the store's account state belongs to the account that runs now. "acct:account" names
// the account it was built for; a store without it yet belongs to the current account unless
// its vault holds own media that another peer sent (an old folder of another account). On a
// switch the previous account's data is marked as foreign (it stays out of this account's state
// until the user claims it), its bookkeeping and its composers' drafts are discarded, the restore
// status is told, and the first projection runs again. Every failure leaves "acct:account" as it
// was, so the next check tries again.
#include <cstdint>
#include <string_view>

#include "core/store/sqlite/sqlite_store.hpp"
#include "p2p/util/bytes.hpp"

namespace corvetail::app::pchat {

/// Whether the store switched account (`own_account`: the own peer id bytes; `now_s`: the
/// environment's clock); the user's sentence on any failure.
Result<bool> check_account_switch(core::SqliteStore& store, ByteView own_account, std::int64_t now_s);

}  // namespace corvetail::app::pchat
