/*
 * Builds the bytes a key event's creator signs, checks that signature, and prepares the event for
 * gossip with an envelope and a message id. Signing and verifying must both go through
 * build_key_event_record, since any difference in its bytes breaks the signature.
 */
#include "core/crypto/key_events.hpp"

#include <algorithm>

#include "core/records/gossip_envelope.hpp"
#include "core/util/media_names.hpp"
#include "p2p/identity/peer_id.hpp"
#include "p2p/identity/peer_id_keys.hpp"
#include "p2p/util/hex.hpp"

namespace corvetail::core {

namespace {

constexpr std::string_view kAlbumType = "application/x-corvetail-album";

bool same_bytes(ByteView a, ByteView b) { return std::ranges::equal(a, b); }

}  // namespace

Bytes build_key_event_record(const KeyEventData& event) {
  KeyEventData header = event;
  header.wrapped_for.clear();
  header.signature.clear();
  Bytes out = encode_key_event(header);
  // Wraps go in bare, without the field number and length they have inside an encoded event, so
  // this is not the encoding of the event. Reordering the list changes the signed bytes.
  for (const KeyWrap& wrap : event.wrapped_for) append(out, encode_key_wrap(wrap));
  return out;
}

bool verify_key_event(const KeyEventData& event) {
  if (event.signature.empty()) return false;
  auto creator = p2p::PeerId::from_bytes(event.created_by);
  // Only an id of the Ed25519 length goes on to have its public key read out of it.
  if (!creator || creator->to_bytes().size() != p2p::kEd25519PeerIdBytes) return false;
  auto key = p2p::public_key_of_peer_id(creator->to_bytes());
  return key && key->verify(build_key_event_record(event), event.signature);
}

bool republishes_own_event(const KeyEventData& event, KeyEventOutcome outcome, const X25519Key& own_public) {
  if (outcome != KeyEventOutcome::Own && outcome != KeyEventOutcome::KeyGained) return false;
  // all_of is true for an empty list, so an event without wraps needs its own test.
  return !event.wrapped_for.empty() && std::ranges::all_of(event.wrapped_for, [&](const KeyWrap& wrap) {
    return same_bytes(wrap.recipient, own_public);
  });
}

Bytes key_event_envelope(const KeyEventData& event, ByteView local_peer_id) {
  return encode_gossip_envelope(GossipEnvelope{
      .envelope_type = envelope_type::key_event,
      .payload = encode_key_event(event),
      .sender_peer_id = Bytes(local_peer_id.begin(), local_peer_id.end()),
      .timestamp = event.timestamp,
  });
}

std::string key_event_message_id(const KeyEventData& event) {
  const ByteView signature(event.signature);
  // Taking 8 bytes from a shorter signature would be undefined: 3 bytes give 6 hex digits, none
  // leave the id ending in "-".
  return "keyevent-" + event.group_id + "-" + hex_encode(signature.first(std::min<std::size_t>(signature.size(), 8)));
}

std::string plain_media_cid(const ChatMessage* message) {
  if (message == nullptr || message->media_type == kAlbumType || !is_safe_media_name(message->media_cid)) return {};
  return message->media_cid;
}

}  // namespace corvetail::core
