/*
 * Converts key events and their wraps to and from protobuf. Each record has a field list for
 * writing and a switch for reading, and the two must agree on every number and type. The event
 * pair hands its nested wraps to the wrap pair.
 */
#include "core/crypto/key_event_records.hpp"

#include "p2p/protobuf/reader.hpp"
#include "p2p/protobuf/writer.hpp"

namespace corvetail::core {
namespace pb = p2p::protobuf;
namespace {

// These bytes are also part of what the creator signs (build_key_event_record), so renumbering or
// retyping a field makes existing signatures fail.
constexpr auto key_wrap_fields = [](auto& out, const KeyWrap& w) {
  out.bytes(1, w.recipient);
  out.bytes(2, w.eph_pub);
  out.bytes(3, w.nonce);
  out.bytes(4, w.sealed);
};

constexpr auto key_event_fields = [](auto& out, const KeyEventData& e) {
  out.string(1, e.group_id);
  out.uint32(2, e.key_version);
  out.bytes(3, e.created_by);
  out.int64(4, e.timestamp);
  out.messages(5, e.wrapped_for, key_wrap_fields);
  out.bytes(6, e.signature);
};

pb::Status key_wrap_field(pb::Field& f, KeyWrap& w) {
  switch (f.number()) {
    case 1: return f.bytes("recipient", w.recipient);
    case 2: return f.bytes("eph_pub", w.eph_pub);
    case 3: return f.bytes("nonce", w.nonce);
    case 4: return f.bytes("sealed", w.sealed);
    default: return f.skip();
  }
}

pb::Status key_event_field(pb::Field& f, KeyEventData& e) {
  switch (f.number()) {
    case 1: return f.string("group_id", e.group_id);
    case 2: return f.uint32("key_version", e.key_version);
    case 3: return f.bytes("created_by", e.created_by);
    case 4: return f.int64("timestamp", e.timestamp);
    case 5: return f.messages("wrapped_for", "KeyWrap", e.wrapped_for, key_wrap_field);
    case 6: return f.bytes("signature", e.signature);
    // An unknown field does not fail the decode, but KeyEventData has no place for it, so encoding
    // the event again drops it.
    default: return f.skip();
  }
}

}  // namespace

Bytes encode_key_event(const KeyEventData& event) { return pb::encode(event, key_event_fields); }

RecordResult<KeyEventData> decode_key_event(ByteView input) {
  return pb::decode<KeyEventData>(input, "KeyEventData", key_event_field);
}

Bytes encode_key_wrap(const KeyWrap& wrap) { return pb::encode(wrap, key_wrap_fields); }

}  // namespace corvetail::core
