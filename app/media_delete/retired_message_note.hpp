#pragma once
// The account state's note that the user withdrew a message, so the account's other devices
// drop it too: "msgdel/" + group + "/" + message, whose value names the withdrawn media (empty
// when none). A key the account state could not carry (empty, over 256 bytes, or with a byte
// outside printable ASCII, the space included) is not written. A failed write is only logged:
// the withdrawal itself has already gone out.
#include <string>

#include "core/store/account_replica_slot.hpp"

namespace corvetail::app {

/// Writes only when the key's value changes. Synchronous store user.
void note_retired_message(core::AccountReplicaSlot& replica, const std::string& group_id,
                          const std::string& message_id, const std::string& media_cid);

}  // namespace corvetail::app
