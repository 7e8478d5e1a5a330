#pragma once
// The refresh step of a seal round: each own album message of the round rebuilt against the
// re-sealed vault and, when it changed, stored, sealed and published again in its group (and
// handed to the Nerve nodes) under its own id; in a private chat it is sealed by the chat's
// own gate, under the chat pseudonym, and waits in the chat's live outbox. What cannot be done
// now goes to the retry set for the next round. Blocking (sealing may wait for a group key).
#include <string>
#include <tl/expected.hpp>
#include <vector>

#include "app/state/open_account.hpp"
#include "app/vault/cards/album_message_watch.hpp"

namespace corvetail::app {

/// Fills `retry` with the messages to look at again; an error that ends the step (the albums
/// unreadable, a refresh that failed on the store, an envelope that cannot be encoded) as text.
tl::expected<void, std::string> refresh_own_album_messages(const AppState& state, const OpenAccount& account,
                                                           const std::vector<core::ChatMessage>& messages,
                                                           AlbumMessageKeys& retry);

}  // namespace corvetail::app
