/*
 * Hands a just-sent message to the preview step and lends it the group tasks as the place to
 * launch the re-send; without a private chat service nothing happens.
 */
#include "app/pchat/requests/pchat_image_preview.hpp"

#include "app/pchat/requests/request_preview.hpp"

namespace corvetail::app::pchat {

void note_chat_request_preview(const AppState& state, const core::ChatMessage& message) {
  if (!state.pchat_service) return;
  (void)offer_first_message_preview(state.pchat_service, message, [&state](p2p::BoxFuture<void> task) {
    state.groups->launch(std::move(task), "request preview");
  });
}

void pchat_image_preview(const AppState& state, const core::ChatMessage& message) {
  note_chat_request_preview(state, message);
}

}  // namespace corvetail::app::pchat
