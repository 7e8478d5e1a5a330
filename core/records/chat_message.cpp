/*
 * Converts chat messages and their separate body record to protobuf and back, keeping no state
 * between calls. Each of the two types pairs a field list for writing with a switch on field
 * numbers for reading, and the public functions hand these to the shared protobuf encoder and
 * decoder. A new field therefore needs the same number and type in both places, since a mismatch
 * would lose or reject it on reading. No encryption happens here: encrypted content passes through
 * as plain bytes.
 */
#include "core/records/chat_message.hpp"

#include "p2p/protobuf/reader.hpp"
#include "p2p/protobuf/writer.hpp"

namespace corvetail::core {
namespace pb = p2p::protobuf;
namespace {

// The numbers identify the fields in encoded messages, so changing or reusing one would make
// existing messages read wrongly. Numbers up to 15 cost one key byte and those from 16 on cost
// two.
constexpr auto chat_message_fields = [](auto& out, const ChatMessage& m) {
  out.string(1, m.id);
  out.string(2, m.group_id);
  out.bytes(3, m.sender_peer_id);
  out.string(4, m.sender_name);
  out.int64(5, m.timestamp);
  out.string(6, m.text);
  out.string(7, m.reply_to_id);
  out.string(8, m.media_cid);
  out.string(9, m.media_type);
  out.string(10, m.media_filename);
  out.int64(11, m.media_size);
  out.uint32(12, m.media_width);
  out.uint32(13, m.media_height);
  out.string(14, m.thumb_cid);
  out.bytes(15, m.thumb_data);
  out.string(16, m.hls_manifest);
  out.string(17, m.hls_init_cid);
  // Written as a repeated field, one entry per segment. The keys travel in their own list under
  // field 23, and nothing here ties the lengths of the two lists together.
  out.strings(18, m.hls_segment_cids);
  out.string(19, m.reshare_of_msg_id);
  out.uint32(20, m.media_enc);
  out.string(21, m.media_key);
  out.string(22, m.hls_init_key);
  out.strings(23, m.hls_segment_keys);
  out.bytes(24, m.enc_body);
  out.string(25, m.thumb_key);
  out.bytes(26, m.seal);
  out.bytes(27, m.wire_sender);
};

// Fields are chosen by number, so the reader does not depend on the order in which the writer
// emits them.
pb::Status chat_message_field(pb::Field& f, ChatMessage& m) {
  switch (f.number()) {
    case 1: return f.string("id", m.id);
    case 2: return f.string("group_id", m.group_id);
    case 3: return f.bytes("sender_peer_id", m.sender_peer_id);
    case 4: return f.string("sender_name", m.sender_name);
    case 5: return f.int64("timestamp", m.timestamp);
    case 6: return f.string("text", m.text);
    case 7: return f.string("reply_to_id", m.reply_to_id);
    case 8: return f.string("media_cid", m.media_cid);
    case 9: return f.string("media_type", m.media_type);
    case 10: return f.string("media_filename", m.media_filename);
    case 11: return f.int64("media_size", m.media_size);
    case 12: return f.uint32("media_width", m.media_width);
    case 13: return f.uint32("media_height", m.media_height);
    case 14: return f.string("thumb_cid", m.thumb_cid);
    case 15: return f.bytes("thumb_data", m.thumb_data);
    case 16: return f.string("hls_manifest", m.hls_manifest);
    case 17: return f.string("hls_init_cid", m.hls_init_cid);
    case 18: return f.strings("hls_segment_cids", m.hls_segment_cids);
    case 19: return f.string("reshare_of_msg_id", m.reshare_of_msg_id);
    case 20: return f.uint32("media_enc", m.media_enc);
    case 21: return f.string("media_key", m.media_key);
    case 22: return f.string("hls_init_key", m.hls_init_key);
    case 23: return f.strings("hls_segment_keys", m.hls_segment_keys);
    case 24: return f.bytes("enc_body", m.enc_body);
    case 25: return f.string("thumb_key", m.thumb_key);
    case 26: return f.bytes("seal", m.seal);
    case 27: return f.bytes("wire_sender", m.wire_sender);
    // Lets messages with unknown field numbers still be read. Those fields are not stored, so a
    // message that is decoded and encoded again comes out without them.
    default: return f.skip();
  }
}

// This record has its own numbering, independent of ChatMessage: text is field 1 here and 6 there,
// media_key is 6 here and 21 there. The bytes of one type must not be given to the decoder of the
// other.
constexpr auto encrypted_body_fields = [](auto& out, const EncryptedBody& b) {
  out.string(1, b.text);
  out.string(2, b.sender_name);
  out.bytes(3, b.thumb_data);
  out.string(4, b.hls_manifest);
  out.string(5, b.media_filename);
  out.string(6, b.media_key);
  out.string(7, b.hls_init_key);
  out.strings(8, b.hls_segment_keys);
  out.string(9, b.thumb_key);
};

// Must follow the numbering of encrypted_body_fields, not that of the chat message, even where the
// field names coincide.
pb::Status encrypted_body_field(pb::Field& f, EncryptedBody& b) {
  switch (f.number()) {
    case 1: return f.string("text", b.text);
    case 2: return f.string("sender_name", b.sender_name);
    case 3: return f.bytes("thumb_data", b.thumb_data);
    case 4: return f.string("hls_manifest", b.hls_manifest);
    case 5: return f.string("media_filename", b.media_filename);
    case 6: return f.string("media_key", b.media_key);
    case 7: return f.string("hls_init_key", b.hls_init_key);
    case 8: return f.strings("hls_segment_keys", b.hls_segment_keys);
    case 9: return f.string("thumb_key", b.thumb_key);
    default: return f.skip();
  }
}

}  // namespace

Bytes encode_chat_message(const ChatMessage& message) { return pb::encode(message, chat_message_fields); }

RecordResult<ChatMessage> decode_chat_message(ByteView input) {
  return pb::decode<ChatMessage>(input, "ChatMessage", chat_message_field);
}

// Returns the plain protobuf encoding of the body; any encryption has to be applied to the result
// by the caller.
Bytes encode_encrypted_body(const EncryptedBody& body) { return pb::encode(body, encrypted_body_fields); }

// Expects the bytes already decrypted, in the form encode_encrypted_body produces.
RecordResult<EncryptedBody> decode_encrypted_body(ByteView input) {
  return pb::decode<EncryptedBody>(input, "EncryptedBody", encrypted_body_field);
}

}  // namespace corvetail::core
