#pragma once
// The author's deletion of one of their messages, with its photo or video: signed and announced
// to the group (item "del:" + message id), taken out of the live outbox when it is not out yet
// there (it waits, or was sent and not confirmed: it never goes again, row and all), withdrawn
// from the Nerve nodes (the message's own outbox entries dropped, the announcement queued under
// "retract:" + message id), recorded as known absent so history synchronisation does not bring
// it back, noted for the account's other devices and withdrawn from Lethe storage, and only then
// the local copy of the media removed (when nothing else names it) and the interface told with
// `message-deleted`. A step that fails after the announcement left does not undo it.
//
// In a private chat the signal is signed with the chat's own pseudonym, never the node's
// identity (media_retraction.hpp); a chat this device cannot sign for is refused untouched.
//
// Blocking (store and disk): call it from the command's blocking work.
#include <string>
#include <tl/expected.hpp>

#include "app/records/interface_events.hpp"
#include "app/state/state.hpp"

namespace corvetail::app {

/// Success, or the sentence for the user. An unknown message is still announced, with no media.
tl::expected<void, std::string> delete_message_with_media(const AppState& state, InterfaceEvents& events,
                                                          const std::string& message_id, const std::string& group_id);

/// The work of the `delete_media` command: `delete_message_with_media` for a message this node
/// wrote; another sender's message, or one the store does not hold, is refused untouched.
tl::expected<void, std::string> delete_own_message_with_media(const AppState& state, InterfaceEvents& events,
                                                              const std::string& message_id,
                                                              const std::string& group_id);

}  // namespace corvetail::app
