/*
 * Signs a message's deletion, publishes it live, then swaps the message's entries in the Nerve
 * outbox for the deletion.
 */
#include "app/media_delete/media_retraction.hpp"

#include "app/outbound/live_send.hpp"
#include "app/outbound/nerve_push.hpp"
#include "core/messaging/chat_signer.hpp"
#include "core/store/nerve_outbox.hpp"
#include "core/store/store_clock.hpp"

namespace corvetail::app {

tl::expected<SignedDeletion, std::string> publish_media_retraction(const AppState& state, const OpenAccount& open,
                                                                   const std::string& message_id,
                                                                   const std::string& group_id,
                                                                   const std::string& media_cid) {
  auto& store = *open.store;
  // The signer is settled before anything is published or dropped, so a refusal leaves the outbox
  // entries untouched.
  auto signer = core::check_private_chat_id(store, open.identity->keypair, group_id);
  if (!signer) return tl::unexpected(signer.error());
  auto deletion = build_delete_media_signal(signer->keypair, message_id, group_id, media_cid, core::store_now_seconds());
  publish_live_send(state, group_id, "del:" + message_id, deletion.envelope);
  // The message is no longer pushed to the Nerve nodes; its withdrawal is, in its place.
  (void)core::delete_nerve_outbox(store, message_id);
  (void)core::delete_nerve_outbox(store, "album-refresh:" + message_id);
  // The envelope already published is queued again as it is, so both routes carry one signature
  // and one timestamp. The results of the two drops above are ignored: a failed one does not keep
  // the deletion from being queued.
  queue_nerve_push(state, "retract:" + message_id, group_id, deletion.envelope);
  return deletion;
}

}  // namespace corvetail::app
