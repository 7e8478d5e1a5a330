/*
 * Encodes and decodes the gossip records, with one field-listing lambda and one field-reading
 * function for each record type. The lambdas are generic over their sink: the same list runs once
 * to count bytes and once to write them, so both runs must agree to the byte. In the other
 * direction, the reader functions receive one field at a time, store it if number and wire type
 * match, and otherwise pass it to skip_unknown. Nested records work by handing the inner lambda or
 * reader to the outer one.
 */
#include "p2p/protocols/gossipsub/rpc_proto.hpp"

#include <type_traits>

#include "p2p/protobuf/reader.hpp"
#include "p2p/protobuf/writer.hpp"

namespace corvetail::p2p::gossipsub::proto {
namespace pb = protobuf;
namespace {

// The shared writer leaves out empty and zero values; these records must write
// an optional field whenever it is present, so present-but-empty values go
// through the two forms below. An empty nested record is exactly key + 0.
constexpr auto no_fields = [](auto&, const int&) {};

// An empty byte string and an empty nested record look the same on the wire, so message() can
// stand in for bytes(). An empty value in field 2 becomes the two bytes 0x12 0x00.
template <class Sink>
void present_bytes(Sink& out, std::uint32_t number, ByteView value) {
  if (value.empty()) {
    out.message(number, 0, no_fields);
  } else {
    out.bytes(number, value);
  }
}

template <class Sink>
void present_string(Sink& out, std::uint32_t number, const std::string& value) {
  present_bytes(out, number, as_bytes(value));
}

// A present zero must still reach the wire. A backoff of 0 in field 3 is written as 0x18 0x00, and
// the counting sink is given the value 1 instead, which also comes to two bytes.
template <class Sink>
void present_varint(Sink& out, std::uint32_t number, std::uint64_t value) {
  if (value != 0) {
    out.uint64(number, value);
  } else if constexpr (std::is_same_v<Sink, pb::Writer>) {
    out.key(number, pb::WireType::Varint);
    out.varint(0);
  } else {
    out.uint64(number, 1);  // a zero varint takes one byte, as 1 does
  }
}

// These overloads let optional_bytes take either Bytes or std::string. The view borrows from its
// argument, which must outlive it.
ByteView view(const Bytes& value) { return value; }
ByteView view(const std::string& value) { return as_bytes(value); }

template <class Sink, class T>
void optional_bytes(Sink& out, std::uint32_t number, const std::optional<T>& value) {
  // An absent value writes nothing, while a present one leaves at least its key and a zero length.
  if (value) present_bytes(out, number, view(*value));
}

constexpr auto sub_opts_fields = [](auto& out, const SubOpts& s) {
  // An explicit false has to be written as 0, since it is what marks an unsubscribe; leaving it
  // out would read back as no flag at all.
  if (s.subscribe) present_varint(out, 1, *s.subscribe ? 1 : 0);
  optional_bytes(out, 2, s.topic_id);
};

// Signatures cover this encoding too, through encode_message. Changing the field order or the
// presence rules changes the signed bytes, and signatures made over the old form stop verifying.
// The topic is written even when it is empty.
constexpr auto message_fields = [](auto& out, const Message& m) {
  optional_bytes(out, 1, m.from);
  optional_bytes(out, 2, m.data);
  optional_bytes(out, 3, m.seqno);
  present_string(out, 4, m.topic);
  optional_bytes(out, 5, m.signature);
  optional_bytes(out, 6, m.key);
};

constexpr auto ihave_fields = [](auto& out, const ControlIHave& i) {
  optional_bytes(out, 1, i.topic_id);
  for (const auto& id : i.message_ids) present_bytes(out, 2, id);
};

constexpr auto iwant_fields = [](auto& out, const ControlIWant& i) {
  for (const auto& id : i.message_ids) present_bytes(out, 1, id);
};

constexpr auto graft_fields = [](auto& out, const ControlGraft& g) { optional_bytes(out, 1, g.topic_id); };

constexpr auto peer_info_fields = [](auto& out, const PeerInfo& p) {
  optional_bytes(out, 1, p.peer_id);
  optional_bytes(out, 2, p.signed_peer_record);
};

constexpr auto prune_fields = [](auto& out, const ControlPrune& p) {
  optional_bytes(out, 1, p.topic_id);
  out.messages(2, p.peers, peer_info_fields);
  if (p.backoff) present_varint(out, 3, *p.backoff);
};

constexpr auto control_fields = [](auto& out, const ControlMessage& c) {
  // Each element becomes its own record under the list's field number, so an empty list leaves no
  // trace on the wire.
  out.messages(1, c.ihave, ihave_fields);
  out.messages(2, c.iwant, iwant_fields);
  out.messages(3, c.graft, graft_fields);
  out.messages(4, c.prune, prune_fields);
};

constexpr auto rpc_fields = [](auto& out, const RPC& r) {
  out.messages(1, r.subscriptions, sub_opts_fields);
  out.messages(2, r.publish, message_fields);
  // A present control record is written even when all four of its lists are empty.
  if (r.control) out.message(3, *r.control, control_fields);
};

// A field is known only by number and wire type together; anything else is
// skipped, except groups, which these records never carry.
pb::Status skip_unknown(pb::Field& f) {
  // The readers compare the wire type before they store anything, so a group ends up here and
  // fails the decode even under a known field number.
  if (f.wire_type() == pb::WireType::StartGroup) {
    return tl::unexpected(pb::DecodeError{"group wire type not allowed", {}});
  }
  return f.skip();
}

bool is(const pb::Field& f, pb::WireType type) { return f.wire_type() == type; }
constexpr auto LD = pb::WireType::LengthDelimited;
constexpr auto VARINT = pb::WireType::Varint;

pb::Status sub_opts_field(pb::Field& f, SubOpts& s) {
  if (f.number() == 1 && is(f, VARINT)) {
    std::uint64_t value = 0;
    if (auto status = f.uint64("subscribe", value); !status) return status;
    // The cast keeps the low 32 bits before the test: 2 reads as true, while 0x100000000 reads as
    // false.
    s.subscribe = static_cast<std::uint32_t>(value) != 0;  // read as a 32-bit bool
    return {};
  }
  // emplace() makes the value present before it is read, so a zero-length field ends up present
  // and empty. It also discards an earlier value, so the last occurrence of a repeated field wins.
  if (f.number() == 2 && is(f, LD)) return f.string("topic_id", s.topic_id.emplace());
  return skip_unknown(f);
}

pb::Status message_field(pb::Field& f, Message& m) {
  // Every known field of this record is length-delimited, so one test covers the whole switch; a
  // known number with another wire type counts as unknown.
  if (!is(f, LD)) return skip_unknown(f);
  switch (f.number()) {
    case 1: return f.bytes("from", m.from.emplace());
    case 2: return f.bytes("data", m.data.emplace());
    case 3: return f.bytes("seqno", m.seqno.emplace());
    case 4: return f.string("topic", m.topic);
    case 5: return f.bytes("signature", m.signature.emplace());
    case 6: return f.bytes("key", m.key.emplace());
    default: return skip_unknown(f);
  }
}

pb::Status ihave_field(pb::Field& f, ControlIHave& i) {
  if (!is(f, LD)) return skip_unknown(f);
  switch (f.number()) {
    case 1: return f.string("topic_id", i.topic_id.emplace());
    // Each occurrence appends one id. Empty ids and duplicates are kept as they come.
    case 2: return f.bytes("message_ids", i.message_ids.emplace_back());
    default: return skip_unknown(f);
  }
}

pb::Status iwant_field(pb::Field& f, ControlIWant& i) {
  if (f.number() == 1 && is(f, LD)) return f.bytes("message_ids", i.message_ids.emplace_back());
  return skip_unknown(f);
}

pb::Status graft_field(pb::Field& f, ControlGraft& g) {
  if (f.number() == 1 && is(f, LD)) return f.string("topic_id", g.topic_id.emplace());
  return skip_unknown(f);
}

pb::Status peer_info_field(pb::Field& f, PeerInfo& p) {
  if (!is(f, LD)) return skip_unknown(f);
  switch (f.number()) {
    case 1: return f.bytes("peer_id", p.peer_id.emplace());
    case 2: return f.bytes("signed_peer_record", p.signed_peer_record.emplace());
    default: return skip_unknown(f);
  }
}

pb::Status prune_field(pb::Field& f, ControlPrune& p) {
  if (f.number() == 1 && is(f, LD)) return f.string("topic_id", p.topic_id.emplace());
  if (f.number() == 2 && is(f, LD)) return f.messages("peers", "PeerInfo", p.peers, peer_info_field);
  // No range is applied here: any 64-bit value is stored, zero included.
  if (f.number() == 3 && is(f, VARINT)) return f.uint64("backoff", p.backoff.emplace());
  return skip_unknown(f);
}

pb::Status control_field(pb::Field& f, ControlMessage& c) {
  if (!is(f, LD)) return skip_unknown(f);
  switch (f.number()) {
    case 1: return f.messages("ihave", "ControlIHave", c.ihave, ihave_field);
    case 2: return f.messages("iwant", "ControlIWant", c.iwant, iwant_field);
    case 3: return f.messages("graft", "ControlGraft", c.graft, graft_field);
    case 4: return f.messages("prune", "ControlPrune", c.prune, prune_field);
    default: return skip_unknown(f);
  }
}

pb::Status rpc_field(pb::Field& f, RPC& r) {
  if (!is(f, LD)) return skip_unknown(f);
  switch (f.number()) {
    case 1: return f.messages("subscriptions", "SubOpts", r.subscriptions, sub_opts_field);
    case 2: return f.messages("publish", "Message", r.publish, message_field);
    // A later control record replaces an earlier one rather than merging.
    case 3: return f.message("control", "ControlMessage", r.control.emplace(), control_field);
    default: return skip_unknown(f);
  }
}

// Grows the buffer once to its final size and writes behind the bytes already there. With 4 bytes
// in `out` and a 10-byte record, the size becomes 14 and writing starts at offset 4. The writer is
// given only a pointer, so the counted length has to match what `fields` writes.
template <class T, class Fields>
void append_encoding(const T& value, Fields&& fields, Bytes& out) {
  const std::size_t start = out.size();
  out.resize(start + pb::encoded_len(value, fields));
  // The pointer must be taken after the resize, which may move the buffer.
  pb::Writer writer(out.data() + start);
  fields(writer, value);
}

}  // namespace

std::size_t encoded_len(const RPC& rpc) { return pb::encoded_len(rpc, rpc_fields); }
std::size_t encoded_len(const Message& message) { return pb::encoded_len(message, message_fields); }

void gossipsub_encode_rpc(const RPC& rpc, Bytes& out) { append_encoding(rpc, rpc_fields, out); }

Bytes encode_message(const Message& message) { return pb::encode(message, message_fields); }

pb::Decoded<RPC> gossipsub_decode_rpc(ByteView body) { return pb::decode<RPC>(body, "RPC", rpc_field); }

}  // namespace corvetail::p2p::gossipsub::proto
