/*
 * Builds a chat message around an already stored media object, seals it for its conversation and
 * gathers what the later steps need. store_media_message does this without publishing;
 * publish_media_message must come after it, since it takes the message ids and the envelope from
 * the resulting PreparedMedia. The same envelope then goes to the live send and to the Nerve
 * queue. Between the two calls the caller can wait on the copies that the first one started.
 */
#include "app/media_send/media_message.hpp"

#include <spdlog/spdlog.h>

#include "app/outbound/live_send.hpp"
#include "app/outbound/nerve_push.hpp"
#include "app/outbound/own_seal_hooks.hpp"
#include "app/state/media/message_view.hpp"
#include "core/messaging/group_send.hpp"
#include "core/store/group_media.hpp"
#include "core/store/media_cids.hpp"
#include "core/store/shared_file_thumbs.hpp"
#include "core/store/store_clock.hpp"
#include "core/util/uuid.hpp"

namespace corvetail::app {
namespace {

// A store error of the lookup counts as no earlier send.
std::string earlier_send(core::SqliteStore& store, const std::string& group_id, const std::string& cid) {
  // The result has two layers, a store error outside and an absent message inside; both end as an
  // empty id, so the send goes on as a first one.
  auto first = core::get_first_message_with_media(store, group_id, cid);
  if (!first || !*first) return {};
  spdlog::info("[MEDIA] Reshare detected: cid={} group={} → original msg {}", cid.substr(0, 16),
               group_id.substr(0, 12), (*first)->substr(0, 12));
  return std::move(**first);
}

core::ChatMessage build_message(const AppState& state, const OpenAccount& account, const MediaSendRequest& request,
                                const StoredMedia& media, const SendPictures& pictures, SentHlsPieces hls) {
  core::ChatMessage message;
  message.id = core::uuid_v7();
  message.group_id = request.group_id;
  message.sender_peer_id = account.identity->peer_id.to_bytes();
  message.sender_name = state.account->display_name();
  // A given batch_ts is used as it is, even 0, so files sent with the same value carry the same
  // time; the store's clock counts only when it is absent.
  message.timestamp = request.batch_ts.value_or(core::store_now_seconds());
  message.media_cid = media.cid;
  message.media_type = media.mime_type;
  message.media_filename = request.filename;
  // The message states the plain length, while upload tracking and the pieces use the sealed
  // length of the stored object.
  message.media_size = static_cast<std::int64_t>(media.plain_size);
  message.media_width = pictures.width;
  message.media_height = pictures.height;
  // The piece's CID and key are filled together or both stay empty; the inline thumbnail can be
  // present without them, when the piece could not be sealed or stored.
  message.thumb_cid = pictures.thumb_cid;
  message.thumb_key = pictures.thumb_key;
  message.thumb_data = pictures.inline_thumb;
  message.hls_manifest = std::move(hls.manifest);
  message.hls_init_cid = std::move(hls.init_cid);
  message.hls_segment_cids = std::move(hls.segment_cids);
  // This lookup runs before the new message is stored, so it cannot find the message itself as its
  // own earlier send.
  message.reshare_of_msg_id = earlier_send(*account.store, request.group_id, media.cid);
  message.media_enc = 1;
  message.media_key = media.key_hex;
  message.hls_init_key = std::move(hls.init_key);
  message.hls_segment_keys = std::move(hls.segment_keys);
  return message;
}

// The vault row of the same file, if the user keeps one, learns the thumbnail piece.
void note_vault_thumb(core::SqliteStore& store, const std::string& cid, const std::string& thumb_cid) {
  // A failure is only logged: by now the message is stored and sealed, and the send does not
  // depend on this row.
  if (auto noted = core::set_shared_file_thumb_if_empty(store, cid, thumb_cid); !noted) {
    spdlog::warn("[THUMB] la miniatura aparte del envío no se anotó en la fila del baúl: {}", noted.error().message);
  }
}

// A private chat's media stays out of the distributed hash table; so does any conversation
// whose kind cannot be told.
std::vector<std::string> announcements(core::SqliteStore& store, const core::ChatMessage& message) {
  if (!core::may_announce_group_media(store, message.group_id)) return {};
  std::vector<std::string> cids{message.media_cid};
  // Absent parts add no empty CID: a photo with a stored thumbnail puts two CIDs forward, a
  // document one.
  if (!message.thumb_cid.empty()) cids.push_back(message.thumb_cid);
  if (!message.hls_init_cid.empty()) cids.push_back(message.hls_init_cid);
  cids.insert(cids.end(), message.hls_segment_cids.begin(), message.hls_segment_cids.end());
  return core::announceable_media_cids(store, std::move(cids));
}

MessageInfo answer_of(const core::ChatMessage& message, const OpenAccount& account) {
  const MediaFolders folders{account.identity->account_folder, {}};
  MessageInfo info = build_message_info(message, account.identity->peer_id.to_bytes(), *account.store, folders);
  // Set after build_message_info so that they replace whatever it worked out: this node has just
  // stored the object it is sending.
  info.is_own = true;
  info.media_available = true;
  info.media_on_disk = true;
  info.media_start_ready = true;
  return info;
}

// The pieces become own objects of this run and go to the Lethe nodes chosen for them.
std::vector<p2p::OneshotReceiver<bool>> back_up_pieces(const AppState& state, const std::vector<NewPiece>& pieces) {
  std::vector<p2p::OneshotReceiver<bool>> copies;
  for (const NewPiece& piece : pieces) {
    // One piece can start several copies, and all land in one flat list: two pieces with three
    // copies each give six receivers, without a note of which piece each belongs to.
    for (auto& copy : state.media_neighbours->back_up_new_piece(state, piece)) copies.push_back(std::move(copy));
  }
  return copies;
}

}  // namespace

std::vector<NewPiece> sent_pieces(const StoredMedia& media, const SendPictures& pictures) {
  std::vector<NewPiece> pieces{{media.cid, media.mime_type, media.sealed_size}};
  // Without a sealed length there is no piece to hand over. HLS segments are not listed here; they
  // appear only among the announcements.
  if (!pictures.thumb_cid.empty() && pictures.thumb_sealed_size != 0) {
    pieces.push_back({pictures.thumb_cid, "image/jpeg", pictures.thumb_sealed_size});
  }
  return pieces;
}

// Sealing is the one step that can end this function early, so the vault note, the upload tracking
// and the copies come after it: a refused seal starts none of them.
tl::expected<PreparedMedia, std::string> store_media_message(const AppState& state, const OpenAccount& account,
                                                             const MediaSendRequest& request,
                                                             const StoredMedia& media, const SendPictures& pictures,
                                                             SentHlsPieces hls) {
  PreparedMedia prepared;
  prepared.message = build_message(state, account, request, media, pictures, std::move(hls));
  const auto& message = prepared.message;
  const Bytes own_peer = account.identity->peer_id.to_bytes();
  // Storing and sealing succeed or fail together: a refused seal leaves no message row.
  auto outgoing =
      core::seal_for_group(*account.store, account.identity->keypair, message, own_seal_hooks(state, own_peer));
  if (!outgoing) return tl::unexpected(core::seal_refusal_text(outgoing.error()));
  if (!message.thumb_cid.empty()) note_vault_thumb(*account.store, message.media_cid, message.thumb_cid);
  prepared.envelope = std::move(outgoing->envelope);

  // Followed until a storage node confirms a copy of the stored (sealed) object.
  state.network_uploads->track_upload_now(media.cid, media.mime_type, media.sealed_size);
  prepared.pieces = sent_pieces(media, pictures);
  // The copies start here, before anything is published, and their receivers are what
  // wait_for_lethe_copies takes.
  prepared.copies = back_up_pieces(state, prepared.pieces);
  prepared.info = answer_of(message, account);
  prepared.provide = announcements(*account.store, message);
  prepared.notice = media.notice;
  return prepared;
}

std::optional<std::string> publish_media_message(const AppState& state, const PreparedMedia& prepared) {
  const auto& message = prepared.message;
  // The early return keeps a send that the live outbox refused out of the Nerve queue too.
  if (auto refused = publish_stored_live_send(state, message.group_id, message.id, prepared.envelope)) return refused;
  queue_nerve_push(state, message.id, message.group_id, prepared.envelope);
  return std::nullopt;
}

}  // namespace corvetail::app
