#pragma once
// A message this user just sent, as the pending request of its chat sees it: in a private chat
// of theirs still waiting for its answer, the first message that yields a preview (a text, or
// a picture's thumbnail with its caption) is sent along with the request once more. Any other
// group or chat is left alone. Both run where the sending runs (blocking: a large thumbnail is
// made again for the preview); the re-send itself is a task of its own.
#include "app/state/state.hpp"
#include "core/records/chat_message.hpp"

namespace corvetail::app::pchat {

/// The text send path's call, with the message as built (plain text, before sealing).
void note_chat_request_preview(const AppState& state, const core::ChatMessage& message);

/// The media send path's call, for every stored picture.
void pchat_image_preview(const AppState& state, const core::ChatMessage& message);

}  // namespace corvetail::app::pchat
