#pragma once
// The last stretch of a send: the message that points to the stored media, stored and sealed
// for its group or private chat, published (the live send), queued for the Nerve nodes, and
// the answer the interface shows at once. Blocking (store and sealing).
#include <string>
#include <tl/expected.hpp>
#include <vector>

#include "app/commands/identity/open_account.hpp"
#include "app/media_send/send_pictures.hpp"
#include "app/media_send/sent_hls_pieces.hpp"
#include "app/records/message_info.hpp"

namespace corvetail::app {

struct SentMedia {
  MessageInfo info;
  /// What to announce in the distributed hash table, in order: the media, its thumbnail
  /// piece, the init segment and each media segment. Empty for a private chat.
  std::vector<std::string> provide;
};

/// Fails with the store's text, or the sealing's (the message row is then removed again); the
/// media stays stored either way.
tl::expected<SentMedia, std::string> send_media_message(const AppState& state, const OpenAccount& account,
                                                        const MediaSendRequest& request, const StoredMedia& media,
                                                        const SendPictures& pictures, SentHlsPieces hls);

}  // namespace corvetail::app
