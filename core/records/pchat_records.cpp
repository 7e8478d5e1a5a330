/*
 * Converts the private-chat records to and from protocol-buffer bytes. Each record has a pair: a
 * lambda that lists its fields for the writer and a switch that stores fields met by the reader,
 * and the two must agree on number and type. The public encoders pass the lambda to the writer;
 * the decoders go through decode_limited, which puts a size check before parsing and narrows
 * failures to a RecordError. Lengths, ranges and signatures are not looked at here.
 */
#include "core/records/pchat_records.hpp"

#include "p2p/protobuf/reader.hpp"
#include "p2p/protobuf/writer.hpp"

namespace corvetail::core {
namespace pb = p2p::protobuf;
namespace {

constexpr auto preview_fields = [](auto& out, const Preview& p) {
  out.uint32(1, p.kind);
  out.string(2, p.text);
  out.bytes(3, p.thumb);
};

// Fields go out in ascending number. The signature is 13, so it is not the last field of a request
// that has a reply inbox in 14 and 15.
constexpr auto chat_request_fields = [](auto& out, const ChatRequestV1& r) {
  out.bytes(1, r.chat_id);
  out.bytes(2, r.chat_key);
  out.uint32(3, r.key_version);
  out.bytes(4, r.requester_peer);
  out.string(5, r.requester_name);
  out.bytes(6, r.requester_pseudo);
  out.uint32(7, r.via);
  out.bytes(8, r.via_group_id);
  out.bytes(9, r.via_proof);
  out.string(10, r.via_group_name);
  out.uint64(11, r.created_at);
  // An absent preview writes no field 12, and the decoder creates the optional only on meeting
  // that field, so "no preview" stays distinct from a preview of kind nothing.
  if (r.preview) out.message(12, *r.preview, preview_fields);
  out.bytes(13, r.signature);
  out.bytes(14, r.reply_inbox_addr);
  out.bytes(15, r.reply_kem_pk);
};

constexpr auto chat_accept_fields = [](auto& out, const ChatAcceptV1& a) {
  out.bytes(1, a.chat_id);
  out.uint32(2, a.key_version);
  out.bytes(3, a.accepter_peer);
  out.bytes(4, a.accepter_pseudo);
  out.string(5, a.accepter_name);
  out.uint64(6, a.created_at);
  out.bytes(7, a.signature);
};

constexpr auto delivery_record_fields = [](auto& out, const DeliveryRecordV1& d) {
  out.bytes(1, d.peer);
  out.bytes(2, d.inbox_addr);
  out.bytes(3, d.kem_pk);
  out.uint32(4, d.suite);
  out.uint32(5, d.epoch);
  out.uint64(6, d.ts);
  out.bytes(7, d.signature);
};

// A link carries a hash of the inbox key, 32 bytes under pchat_rules.hpp, where a delivery record
// carries the whole key of 1,216 bytes.
constexpr auto link_fields = [](auto& out, const LinkV1& l) {
  out.bytes(1, l.peer);
  out.string(2, l.name);
  out.bytes(3, l.inbox_addr);
  out.bytes(4, l.kem_hash);
  out.bytes(5, l.token);
  out.uint32(6, l.kind);
  out.uint64(7, l.expires_at);
  out.bytes(8, l.signature);
};

pb::Status preview_field(pb::Field& f, Preview& p) {
  switch (f.number()) {
    case 1: return f.uint32("kind", p.kind);
    case 2: return f.string("text", p.text);
    case 3: return f.bytes("thumb", p.thumb);
    default: return f.skip();
  }
}

pb::Status chat_request_field(pb::Field& f, ChatRequestV1& r) {
  switch (f.number()) {
    case 1: return f.bytes("chat_id", r.chat_id);
    case 2: return f.bytes("chat_key", r.chat_key);
    case 3: return f.uint32("key_version", r.key_version);
    case 4: return f.bytes("requester_peer", r.requester_peer);
    case 5: return f.string("requester_name", r.requester_name);
    case 6: return f.bytes("requester_pseudo", r.requester_pseudo);
    case 7: return f.uint32("via", r.via);
    case 8: return f.bytes("via_group_id", r.via_group_id);
    case 9: return f.bytes("via_proof", r.via_proof);
    case 10: return f.string("via_group_name", r.via_group_name);
    case 11: return f.uint64("created_at", r.created_at);
    case 12:
      // A repeated occurrence merges into the preview read so far.
      if (!r.preview) r.preview.emplace();
      // Field 12 met twice, first with kind 1 alone and then with a text alone, gives one preview
      // holding both.
      return f.message("preview", "Preview", *r.preview, preview_field);
    case 13: return f.bytes("signature", r.signature);
    case 14: return f.bytes("reply_inbox_addr", r.reply_inbox_addr);
    case 15: return f.bytes("reply_kem_pk", r.reply_kem_pk);
    // Skipped fields are not kept anywhere: a record decoded and encoded again comes out without
    // them, so its bytes can differ from those received.
    default: return f.skip();
  }
}

pb::Status chat_accept_field(pb::Field& f, ChatAcceptV1& a) {
  switch (f.number()) {
    case 1: return f.bytes("chat_id", a.chat_id);
    case 2: return f.uint32("key_version", a.key_version);
    case 3: return f.bytes("accepter_peer", a.accepter_peer);
    case 4: return f.bytes("accepter_pseudo", a.accepter_pseudo);
    case 5: return f.string("accepter_name", a.accepter_name);
    case 6: return f.uint64("created_at", a.created_at);
    case 7: return f.bytes("signature", a.signature);
    default: return f.skip();
  }
}

pb::Status delivery_record_field(pb::Field& f, DeliveryRecordV1& d) {
  switch (f.number()) {
    case 1: return f.bytes("peer", d.peer);
    case 2: return f.bytes("inbox_addr", d.inbox_addr);
    case 3: return f.bytes("kem_pk", d.kem_pk);
    case 4: return f.uint32("suite", d.suite);
    case 5: return f.uint32("epoch", d.epoch);
    case 6: return f.uint64("ts", d.ts);
    case 7: return f.bytes("signature", d.signature);
    default: return f.skip();
  }
}

pb::Status link_field(pb::Field& f, LinkV1& l) {
  switch (f.number()) {
    case 1: return f.bytes("peer", l.peer);
    case 2: return f.string("name", l.name);
    case 3: return f.bytes("inbox_addr", l.inbox_addr);
    case 4: return f.bytes("kem_hash", l.kem_hash);
    case 5: return f.bytes("token", l.token);
    case 6: return f.uint32("kind", l.kind);
    case 7: return f.uint64("expires_at", l.expires_at);
    case 8: return f.bytes("signature", l.signature);
    default: return f.skip();
  }
}

// The shared path of the four decoders. Only two failures can come out: TooLarge from the size
// check, and BadFormat in place of whatever the reader reports.
template <class T, class OnField>
PchatResult<T> decode_limited(ByteView input, std::size_t limit, std::string_view record, OnField on_field) {
  // The limit itself is allowed: with 16,384, an input of 16,384 bytes is parsed and one of 16,385
  // is refused before the reader touches it.
  if (input.size() > limit) return tl::unexpected(RecordError::TooLarge);
  auto decoded = pb::decode<T>(input, record, on_field);
  if (!decoded) return tl::unexpected(RecordError::BadFormat);
  // decoded holds a different error type from PchatResult, so the record is taken out and moved
  // into the new result, which spares a copy of its byte strings.
  return std::move(*decoded);
}

}  // namespace

// No size limit applies on writing, yet a request over 16,384 bytes is refused on reading. The
// rules leave ample room: the largest thumb, preview text and reply key take 6,144 + 1,120 + 1,216
// = 8,480 bytes, at four bytes per character of text.
Bytes encode_chat_request_v1(const ChatRequestV1& request) { return pb::encode(request, chat_request_fields); }
Bytes encode_chat_accept_v1(const ChatAcceptV1& accept) { return pb::encode(accept, chat_accept_fields); }
Bytes encode_delivery_record(const DeliveryRecordV1& record) { return pb::encode(record, delivery_record_fields); }
Bytes encode_link_v1(const LinkV1& link) { return pb::encode(link, link_fields); }

PchatResult<ChatRequestV1> decode_chat_request_v1(ByteView input) {
  return decode_limited<ChatRequestV1>(input, kChatRecordMaxBytes, "ChatRequestV1", chat_request_field);
}

PchatResult<ChatAcceptV1> decode_chat_accept_v1(ByteView input) {
  return decode_limited<ChatAcceptV1>(input, kChatRecordMaxBytes, "ChatAcceptV1", chat_accept_field);
}

PchatResult<DeliveryRecordV1> decode_delivery_record(ByteView input) {
  return decode_limited<DeliveryRecordV1>(input, kDeliveryRecordMaxBytes, "DeliveryRecordV1", delivery_record_field);
}

// Passing the input's own size as the limit makes the size check never fire, so this decoder
// cannot return TooLarge.
PchatResult<LinkV1> decode_link_v1(ByteView input) {
  return decode_limited<LinkV1>(input, input.size(), "LinkV1", link_field);
}

}  // namespace corvetail::core
