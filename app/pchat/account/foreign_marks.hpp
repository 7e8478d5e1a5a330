#pragma once
// Whether a key of the account state names data the store holds for another account
// (`acct_foreign`). Such a key stays out of the account state until a gesture claims it
// (foreign_claims.hpp) or the replica learns a record for it from the nodes; "read/", "gkey/"
// and "set/inbox_epoch" stay foreign while marked, whatever the replica holds.
#include <string_view>

#include "app/pchat/service/pchat_service.hpp"

namespace corvetail::app::pchat {

/// Whether the key names data held for another account; an error text when the store fails.
Result<bool> is_foreign_key(PchatService& service, std::string_view key);
/// Removes the key's mark; a failure is logged.
void drop_foreign_mark(PchatService& service, std::string_view key);

}  // namespace corvetail::app::pchat
