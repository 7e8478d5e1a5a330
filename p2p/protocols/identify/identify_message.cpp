#include "p2p/protocols/identify/identify_message.hpp"

#include <string_view>

#include "p2p/protobuf/reader.hpp"
#include "p2p/protobuf/writer.hpp"

namespace corvetail::p2p::identify {
namespace pb = protobuf;
namespace {

// The shared writer leaves out empty values; identify keeps a present field even when empty,
// so the record is laid out here with the writer's raw primitives.
std::size_t delimited_size(std::uint32_t number, std::size_t length) {
  return pb::key_size(number) + uvarint_size(length) + length;
}

void write_delimited(pb::Writer& out, std::uint32_t number, const void* data, std::size_t length) {
  out.key(number, pb::WireType::LengthDelimited);
  out.varint(length);
  out.raw(data, length);
}

template <class Visit>
void visit_fields(const IdentifyMessage& m, Visit&& visit) {
  if (m.protocol_version) visit(5, m.protocol_version->data(), m.protocol_version->size());
  if (m.agent_version) visit(6, m.agent_version->data(), m.agent_version->size());
  if (m.public_key) visit(1, m.public_key->data(), m.public_key->size());
  for (const auto& address : m.listen_addrs) visit(2, address.data(), address.size());
  if (m.observed_addr) visit(4, m.observed_addr->data(), m.observed_addr->size());
  for (const auto& protocol : m.protocols) visit(3, protocol.data(), protocol.size());
}

template <class T>
pb::Status read_optional(pb::Status (pb::Field::*read)(std::string_view, T&), pb::Field& f, std::string_view name,
                         std::optional<T>& out) {
  T value{};
  if (auto status = (f.*read)(name, value); !status) return status;
  out = std::move(value);
  return {};
}

// Every identify field is length-delimited; a known number with another wire type is a
// field this record does not know, and is passed over like one.
pb::Status identify_field(pb::Field& f, IdentifyMessage& m) {
  if (f.wire_type() != pb::WireType::LengthDelimited) return f.skip();
  switch (f.number()) {
    case 1: return read_optional(&pb::Field::bytes, f, "public_key", m.public_key);
    case 2: return f.bytes("listen_addrs", m.listen_addrs.emplace_back());
    case 3: return f.strings("protocols", m.protocols);
    case 4: return read_optional(&pb::Field::bytes, f, "observed_addr", m.observed_addr);
    case 5: return read_optional(&pb::Field::string, f, "protocol_version", m.protocol_version);
    case 6: return read_optional(&pb::Field::string, f, "agent_version", m.agent_version);
    default: return f.skip();
  }
}

}  // namespace

Bytes encode_identify_message(const IdentifyMessage& message) {
  std::size_t size = 0;
  visit_fields(message, [&](std::uint32_t number, const void*, std::size_t length) {
    size += delimited_size(number, length);
  });
  Bytes out(size);
  pb::Writer writer(out.data());
  visit_fields(message, [&](std::uint32_t number, const void* data, std::size_t length) {
    write_delimited(writer, number, data, length);
  });
  return out;
}

pb::Decoded<IdentifyMessage> decode_identify_message(ByteView bytes) {
  return pb::decode<IdentifyMessage>(bytes, "Identify", identify_field);
}

}  // namespace corvetail::p2p::identify
