#pragma once
// The last stretch of a send: the message that points to the stored media, stored and sealed
// for its group or private chat, tracked until a storage node holds a copy and its pieces handed
// to the Lethe copies; then, once the command has waited for those copies, published (the live
// send), queued for the Nerve nodes and shown to the private chats. Blocking (store and sealing).
#include <optional>
#include <string>
#include <tl/expected.hpp>
#include <vector>

#include "app/media_send/send_pictures.hpp"
#include "app/media_send/sent_hls_segments.hpp"
#include "app/records/message_info.hpp"
#include "app/state/media/media_neighbour_services.hpp"
#include "app/state/open_account.hpp"

namespace corvetail::app {

/// A stored and sealed send, before it is published.
struct PreparedMedia {
  core::ChatMessage message;  ///< as stored
  Bytes envelope;             ///< the sealed message's gossip envelope
  MessageInfo info;           ///< the command's answer
  /// The media and, when it has one, its thumbnail piece.
  std::vector<NewPiece> pieces;
  /// One completion per Lethe copy started for the pieces.
  std::vector<p2p::OneshotReceiver<bool>> copies;
  /// What to announce in the distributed hash table, in order: the media, its thumbnail
  /// piece, the init segment and each media segment. Empty for a private chat.
  std::vector<std::string> provide;
  /// A sentence for the user on how the file went out (`StoredMedia::notice`), or empty.
  std::string notice;
};

/// The pieces of a send: (media, its stored type, sealed length), then (thumbnail,
/// "image/jpeg", sealed length) when the piece was stored.
std::vector<NewPiece> sent_pieces(const StoredMedia& media, const SendPictures& pictures);

/// Fails with the store's text, or the sealing's (the message row is then removed again); the
/// media stays stored either way.
tl::expected<PreparedMedia, std::string> store_media_message(const AppState& state, const OpenAccount& account,
                                                             const MediaSendRequest& request,
                                                             const StoredMedia& media, const SendPictures& pictures,
                                                             SentHlsPieces hls);

/// Publishes the stored send and queues it for the Nerve nodes; the sentence the sender is shown
/// when the send could not be stored for the live outbox (then nothing went). What cannot be
/// queued is logged where it waits.
std::optional<std::string> publish_media_message(const AppState& state, const PreparedMedia& prepared);

}  // namespace corvetail::app
