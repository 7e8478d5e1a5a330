/*
 * Maps a HolePunch to and from its protobuf body. HolePunchFields hands the fields to the writer,
 * while hole_punch_field takes one field at a time from the reader and fills the message.
 */
#include "p2p/protocols/dcutr/hole_punch_message.hpp"

#include "p2p/protobuf/reader.hpp"
#include "p2p/protobuf/writer.hpp"

namespace corvetail::p2p::dcutr {
namespace {

using protobuf::Field;
using protobuf::WireType;

struct HolePunchFields {
  template <class Sink>
  void operator()(Sink& sink, const HolePunch& message) const {
    sink.optional_uint64(1, static_cast<std::uint64_t>(message.type));
    sink.repeated_bytes(2, message.obs_addrs);
  }
};

protobuf::Status hole_punch_field(Field& field, HolePunch& message) {
  if (field.number() == 1 && field.wire_type() == WireType::Varint) {
    std::uint64_t type = 0;
    if (auto read = field.uint64("type", type); !read) return read;
    // The full 64-bit number is compared, with no narrowing to the 16-bit enum first, so 65836
    // (65536 + 300) reads as Connect. If the field is repeated, the last one counts.
    message.type = type == 300 ? HolePunch::Type::Sync : HolePunch::Type::Connect;
    return {};
  }
  if (field.number() == 2 && field.wire_type() == WireType::LengthDelimited) {
    return field.bytes("ObsAddrs", message.obs_addrs.emplace_back());
  }
  // Fields 1 and 2 get here too when their wire type is not the expected one, since the tests
  // above need both to match.
  if (field.wire_type() == WireType::StartGroup || field.wire_type() == WireType::EndGroup) {
    return tl::unexpected(protobuf::DecodeError{"unsupported wire type: group", {}});
  }
  return field.skip();
}

}  // namespace

Bytes encode_body(const HolePunch& message) { return protobuf::encode(message, HolePunchFields{}); }

protobuf::Decoded<HolePunch> decode_hole_punch(ByteView body) {
  return protobuf::decode<HolePunch>(body, "HolePunch", hole_punch_field);
}

}  // namespace corvetail::p2p::dcutr
