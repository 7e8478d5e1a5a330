#pragma once
// A chat link that the account records ("lnk/" + token), stored here: the flags used and
// revoked and the mark that it was given only ever become set (what this device knows and the
// record lacks goes back to the account), a cached link text that no longer describes the row
// goes, and the requests still pending through a link that has just been spent elsewhere are
// discarded here and on the nodes. A record whose token does not come from its number is
// refused.
#include <optional>

#include "app/pchat/account/apply_notes.hpp"
#include "app/pchat/service/pchat_service.hpp"
#include "core/account_state/acct_keys.hpp"
#include "core/account_state/acct_values.hpp"

namespace corvetail::app::pchat {

Result<void> apply_link_from_account(PchatService& service, const core::LinkToken& token,
                                     const std::optional<Bytes>& value, ApplyNotes& notes);
/// Whether the row changed.
Result<bool> store_link_record(PchatService& service, const core::LinkToken& token, const core::ChatLinkV1& link,
                               ApplyNotes& notes);

}  // namespace corvetail::app::pchat
