#include "p2p/protocols/relay/relay_message.hpp"

#include "p2p/protobuf/reader.hpp"
#include "p2p/protobuf/writer.hpp"

namespace corvetail::p2p::relay {
namespace {

using protobuf::DecodeError;
using protobuf::Field;
using protobuf::WireType;

// ---- writing ---------------------------------------------------------------------------------

struct PeerFields {
  template <class Sink>
  void operator()(Sink& sink, const Peer& peer) const {
    sink.required_bytes(1, peer.id);
    sink.repeated_bytes(2, peer.addrs);
  }
};

struct ReservationFields {
  template <class Sink>
  void operator()(Sink& sink, const Reservation& reservation) const {
    sink.optional_uint64(1, reservation.expire);
    sink.repeated_bytes(2, reservation.addrs);
    sink.optional_bytes(3, reservation.voucher);
  }
};

struct LimitFields {
  template <class Sink>
  void operator()(Sink& sink, const Limit& limit) const {
    if (limit.duration) sink.optional_uint64(1, *limit.duration);
    sink.optional_uint64(2, limit.data);
  }
};

template <class Sink, class T, class Fields>
void optional_message(Sink& sink, std::uint32_t number, const std::optional<T>& value, Fields fields) {
  if (value) sink.message(number, *value, fields);
}

template <class Sink>
void optional_status(Sink& sink, std::uint32_t number, const std::optional<Status>& status) {
  if (status) sink.optional_uint64(number, static_cast<std::uint64_t>(*status));
}

struct HopFields {
  template <class Sink>
  void operator()(Sink& sink, const HopMessage& message) const {
    sink.optional_uint64(1, static_cast<std::uint64_t>(message.type));
    optional_message(sink, 2, message.peer, PeerFields{});
    optional_message(sink, 3, message.reservation, ReservationFields{});
    optional_message(sink, 4, message.limit, LimitFields{});
    optional_status(sink, 5, message.status);
  }
};

struct StopFields {
  template <class Sink>
  void operator()(Sink& sink, const StopMessage& message) const {
    sink.optional_uint64(1, static_cast<std::uint64_t>(message.type));
    optional_message(sink, 2, message.peer, PeerFields{});
    optional_message(sink, 3, message.limit, LimitFields{});
    optional_status(sink, 4, message.status);
  }
};

// ---- reading ---------------------------------------------------------------------------------
// A field is known by its number and wire type together; anything else is passed over, except
// groups, which these records never carry.

protobuf::Status unknown(Field& field) {
  if (field.wire_type() == WireType::StartGroup || field.wire_type() == WireType::EndGroup) {
    return tl::unexpected(DecodeError{"unsupported wire type: group", {}});
  }
  return field.skip();
}

bool is(const Field& field, std::uint32_t number, WireType type) {
  return field.number() == number && field.wire_type() == type;
}

Status lenient_status(std::uint64_t number) {
  switch (number) {
    case 200: case 201: case 202: case 203: case 204: case 400: case 401:
      return static_cast<Status>(number);
    default: return Status::Ok;
  }
}

protobuf::Status read_status(Field& field, std::optional<Status>& out) {
  std::uint64_t number = 0;
  if (auto read = field.uint64("status", number); !read) return read;
  out = lenient_status(number);
  return {};
}

protobuf::Status peer_field(Field& field, Peer& peer) {
  if (is(field, 1, WireType::LengthDelimited)) return field.bytes("id", peer.id);
  if (is(field, 2, WireType::LengthDelimited)) return field.bytes("addrs", peer.addrs.emplace_back());
  return unknown(field);
}

protobuf::Status reservation_field(Field& field, Reservation& reservation) {
  if (is(field, 1, WireType::Varint)) return field.uint64("expire", reservation.expire);
  if (is(field, 2, WireType::LengthDelimited)) return field.bytes("addrs", reservation.addrs.emplace_back());
  if (is(field, 3, WireType::LengthDelimited)) return field.bytes("voucher", reservation.voucher.emplace());
  return unknown(field);
}

protobuf::Status limit_field(Field& field, Limit& limit) {
  if (is(field, 1, WireType::Varint)) return field.uint32("duration", limit.duration.emplace());
  if (is(field, 2, WireType::Varint)) return field.uint64("data", limit.data.emplace());
  return unknown(field);
}

// A later sub-record replaces an earlier one whole.
template <class T, class OnField>
protobuf::Status replace(Field& field, std::string_view name, std::string_view record, std::optional<T>& out,
                         OnField on_field) {
  T fresh{};
  if (auto read = field.message(name, record, fresh, on_field); !read) return read;
  out = std::move(fresh);
  return {};
}

protobuf::Status hop_field(Field& field, HopMessage& message) {
  if (is(field, 1, WireType::Varint)) {
    std::uint64_t type = 0;
    if (auto read = field.uint64("type", type); !read) return read;
    message.type = type == 1 ? HopMessage::Type::Connect : type == 2 ? HopMessage::Type::Status : HopMessage::Type::Reserve;
    return {};
  }
  if (is(field, 2, WireType::LengthDelimited)) return replace(field, "peer", "Peer", message.peer, peer_field);
  if (is(field, 3, WireType::LengthDelimited)) {
    return replace(field, "reservation", "Reservation", message.reservation, reservation_field);
  }
  if (is(field, 4, WireType::LengthDelimited)) return replace(field, "limit", "Limit", message.limit, limit_field);
  if (is(field, 5, WireType::Varint)) return read_status(field, message.status);
  return unknown(field);
}

protobuf::Status stop_field(Field& field, StopMessage& message) {
  if (is(field, 1, WireType::Varint)) {
    std::uint64_t type = 0;
    if (auto read = field.uint64("type", type); !read) return read;
    message.type = type == 1 ? StopMessage::Type::Status : StopMessage::Type::Connect;
    return {};
  }
  if (is(field, 2, WireType::LengthDelimited)) return replace(field, "peer", "Peer", message.peer, peer_field);
  if (is(field, 3, WireType::LengthDelimited)) return replace(field, "limit", "Limit", message.limit, limit_field);
  if (is(field, 4, WireType::Varint)) return read_status(field, message.status);
  return unknown(field);
}

}  // namespace

std::string_view status_name(Status status) {
  switch (status) {
    case Status::Ok: return "OK";
    case Status::ReservationRefused: return "RESERVATION_REFUSED";
    case Status::ResourceLimitExceeded: return "RESOURCE_LIMIT_EXCEEDED";
    case Status::PermissionDenied: return "PERMISSION_DENIED";
    case Status::ConnectionFailed: return "CONNECTION_FAILED";
    case Status::NoReservation: return "NO_RESERVATION";
    case Status::MalformedMessage: return "MALFORMED_MESSAGE";
    case Status::UnexpectedMessage: return "UNEXPECTED_MESSAGE";
  }
  return "OK";
}

Bytes encode_body(const HopMessage& message) { return protobuf::encode(message, HopFields{}); }
Bytes encode_body(const StopMessage& message) { return protobuf::encode(message, StopFields{}); }

protobuf::Decoded<HopMessage> decode_hop_body(ByteView body) {
  return protobuf::decode<HopMessage>(body, "HopMessage", hop_field);
}

protobuf::Decoded<StopMessage> decode_stop_body(ByteView body) {
  return protobuf::decode<StopMessage>(body, "StopMessage", stop_field);
}

}  // namespace corvetail::p2p::relay
