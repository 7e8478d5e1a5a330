#pragma once
// The network side of withdrawing a message: the deletion signal, signed by whoever speaks in
// that conversation (the node's identity in a group, the chat's own pseudonym in a private
// chat), announced to the conversation under "del:" + message id (a private chat keeps it in
// the live outbox until it is delivered), and handed to the Nerve nodes in place of the
// message (its own outbox entries dropped, the signal queued under "retract:" + message id).
// Nothing local changes here. Blocking (store): call it from blocking work.
#include <string>
#include <tl/expected.hpp>

#include "app/media_delete/delete_media_signal.hpp"
#include "app/state/open_account.hpp"

namespace corvetail::app {

/// The signal sent, or the sentence for the user when nothing was sent (a conversation this
/// device cannot sign for). `media_cid` may be empty.
tl::expected<SignedDeletion, std::string> publish_media_retraction(const AppState& state, const OpenAccount& open,
                                                                   const std::string& message_id,
                                                                   const std::string& group_id,
                                                                   const std::string& media_cid);

}  // namespace corvetail::app
