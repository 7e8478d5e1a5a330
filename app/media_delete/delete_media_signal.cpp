/*
 * Fills and signs a deletion signal, then encodes it inside a gossip envelope and returns both.
 */
#include "app/media_delete/delete_media_signal.hpp"

#include "core/records/gossip_envelope.hpp"
#include "core/records/moderation_signing.hpp"

namespace corvetail::app {

SignedDeletion build_delete_media_signal(const p2p::Keypair& signer, std::string message_id, std::string group_id,
                                         std::string media_cid, std::int64_t timestamp) {
  SignedDeletion signed_deletion;
  auto& signal = signed_deletion.signal;
  signal.message_id = std::move(message_id);
  signal.group_id = std::move(group_id);
  signal.media_cid = std::move(media_cid);
  signal.timestamp = timestamp;
  // The signed fields must be set by now, as a later change would break the signature. The
  // envelope follows because it encodes the signed signal and reads sender_peer_id, which is not
  // set above.
  core::sign_delete_media(signal, signer);
  const core::GossipEnvelope envelope{core::envelope_type::delete_media, core::encode_delete_media_signal(signal),
                                      signal.sender_peer_id, timestamp};
  signed_deletion.envelope = core::encode_gossip_envelope(envelope);
  return signed_deletion;
}

}  // namespace corvetail::app
