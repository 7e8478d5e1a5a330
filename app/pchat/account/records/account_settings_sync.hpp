#pragma once
// Two private-chat settings that follow the account: the request switch
// ("set/allow_from_groups", one byte "1" or "0", against "pchat:allow_from_groups") and the
// inbox epoch ("set/inbox_epoch", 8 bytes big-endian with the upper 4 zero, against
// "pchat:epoch"). The epoch only grows: the projection writes only a larger local epoch, and
// the apply raises the local one only upwards, sending a larger local one back to the account.
#include <cstdint>
#include <optional>
#include <string_view>

#include "app/pchat/account/apply_notes.hpp"
#include "app/pchat/service/pchat_service.hpp"

namespace corvetail::app::pchat {

/// Nothing while the local setting is missing; whether it wrote.
Result<bool> project_request_switch(PchatService& service);
/// Nothing for a local epoch of 0 or one the account already holds or exceeds.
Result<bool> project_inbox_epoch(PchatService& service);
/// The apply of "set/inbox_epoch" and "set/allow_from_groups"; an unreadable value is logged
/// and ignored.
Result<void> apply_account_setting(PchatService& service, std::string_view key, const std::optional<Bytes>& value,
                                   ApplyNotes& notes);
/// Whether the local epoch rose to `epoch`.
Result<bool> raise_inbox_epoch(PchatService& service, std::uint32_t epoch, ApplyNotes& notes);
/// Whether the local switch changed.
Result<bool> set_request_switch(PchatService& service, bool allowed, ApplyNotes& notes);

}  // namespace corvetail::app::pchat
