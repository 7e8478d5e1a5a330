#pragma once
// Lifting a block on a person: their blocked chats come back (waiting when the user asked and
// the person never answered, active otherwise) and start again one after another, and the time
// of the unblock is kept so that a block arriving late from another device does not undo it.
#include <string>
#include <tl/expected.hpp>

#include "app/pchat/service/pchat_service.hpp"

namespace corvetail::app::pchat {

/// The setting holding the last unblock of `peer`: "pchat:unblocked:" + lower-case hex.
std::string unblocked_setting_key(ByteView peer);

/// Unblocking someone who was not blocked is no error. Events: "blocked", then "chats" when a
/// chat came back. A store failure ends it with the sentence for the user; what was done stays.
tl::expected<void, std::string> unblock_person(PchatService& service, ByteView peer);

}  // namespace corvetail::app::pchat
