#pragma once
// A group that another device of the account joined, stored here: its row and key, the
// messages that waited for the key opened, its saved invitation dropped, the group queued for
// activation; and whatever this device knows better than the record goes back to the account.
#include <optional>
#include <string_view>

#include "app/pchat/account/apply_notes.hpp"
#include "app/pchat/service/pchat_service.hpp"
#include "core/account_state/acct_keys.hpp"
#include "core/account_state/acct_values.hpp"

namespace corvetail::app::pchat {

inline constexpr std::string_view kGroupWithoutKey = "El grupo aún no tiene clave.";

/// With the account's "gkey/" record (a value of another length is logged and ignored).
/// `already_held`: the store held the group's row and key before this pass.
Result<void> apply_group_from_account(PchatService& service, std::string_view group_id,
                                      const std::optional<core::GroupV1>& record, bool already_held, ApplyNotes& notes);
Result<void> apply_group_record(PchatService& service, std::string_view group_id,
                                const std::optional<core::GroupV1>& record,
                                const std::optional<core::GroupKeyValue>& account_key, bool already_held,
                                ApplyNotes& notes);

}  // namespace corvetail::app::pchat
