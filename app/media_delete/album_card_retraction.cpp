/*
 * Opens the account and publishes the card's withdrawal for the given chat, handing back the error
 * text of whichever step fails.
 */
#include "app/media_delete/album_card_retraction.hpp"

#include "app/media_delete/media_retraction.hpp"
#include "app/state/open_account.hpp"

namespace corvetail::app {

tl::expected<void, std::string> retract_album_card(const AppState& state, const std::string& card_id,
                                                   const std::string& chat_id) {
  auto open = open_account(state);
  if (!open) return tl::unexpected(open.error());
  auto sent = publish_media_retraction(state, *open, card_id, chat_id, "");
  if (!sent) return tl::unexpected(sent.error());
  // The signed deletion that came back is dropped; callers learn only that it succeeded.
  return {};
}

}  // namespace corvetail::app
