#pragma once
// Taking an album card back from a conversation once more: the card's withdrawal signed as
// that conversation speaks (a private chat with its own pseudonym) and sent the way a deletion
// is (media_retraction.hpp), naming no media, since the album's files are not the card's.
// Nothing local changes. Blocking (store).
#include <string>
#include <tl/expected.hpp>

#include "app/state/state.hpp"

namespace corvetail::app {

/// Success, or the sentence of a conversation this device cannot sign for.
tl::expected<void, std::string> retract_album_card(const AppState& state, const std::string& card_id,
                                                   const std::string& chat_id);

}  // namespace corvetail::app
