#pragma once
// Sending an album into a group or a private chat as an album card: the album's files and
// tree, and for a live card first a new version of the live album with its address and key;
// the card stored, sealed for the group (no card ever leaves in the clear: a group whose key
// is missing refuses it before anything is stored), published, handed to the Nerve outbox,
// recorded as carrying the album, and its files announced unless the target is a private
// chat. Blocking.
#include <string>
#include <tl/expected.hpp>

#include "app/records/message_info.hpp"

namespace corvetail::app {

class AppState;

/// The card as the interface shows it, or the sentence for the user.
tl::expected<MessageInfo, std::string> publish_album_card(const AppState& state, const std::string& album_id,
                                                         const std::string& group_id, bool live);

}  // namespace corvetail::app
