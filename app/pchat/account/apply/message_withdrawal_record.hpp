#pragma once
// A message the user withdrew on another device of the account ("msgdel/" + group + "/" +
// message in the account state) goes here too: recorded as known absent, so a copy arriving
// later is not stored, and when this device holds it, removed with the media only it named
// (a reshare or a file the user filed keeps its object) and the interface told with
// `message-deleted`; an album card's withdrawal is sent once more from here. A deleted record
// changes nothing.
#include <optional>
#include <string>
#include <string_view>

#include "app/pchat/service/pchat_env.hpp"
#include "p2p/util/bytes.hpp"
#include "p2p/util/result.hpp"

namespace corvetail::app::pchat {

inline constexpr std::string_view kMessagesArea = "messages";

/// The area "messages" when a stored message went, nothing when there was nothing to remove, or
/// the user's sentence of a failure (the key stays to apply). Synchronous store and disk user.
Result<std::optional<std::string>> apply_message_withdrawal(PchatEnv& env, std::string_view group_id,
                                                            std::string_view message_id,
                                                            const std::optional<Bytes>& value);

}  // namespace corvetail::app::pchat
