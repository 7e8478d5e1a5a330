#include "p2p/protocols/autonat/autonat_message.hpp"

#include "p2p/protobuf/reader.hpp"
#include "p2p/util/varint.hpp"

namespace corvetail::p2p::autonat {
namespace {

namespace pb = protobuf;

constexpr std::int32_t kTypeDial = 0;
constexpr std::int32_t kTypeDialResponse = 1;
constexpr std::int32_t kStatusOk = 0;

// The records are proto2: a field that is set is written even when it holds zero, so the
// writing is done by hand rather than by the writer that leaves defaults out.
void put_key(Bytes& out, std::uint32_t number, pb::WireType type) {
  write_uvarint(out, (static_cast<std::uint64_t>(number) << 3) | static_cast<std::uint64_t>(type));
}
void put_varint(Bytes& out, std::uint32_t number, std::uint64_t value) {
  put_key(out, number, pb::WireType::Varint);
  write_uvarint(out, value);
}
void put_delimited(Bytes& out, std::uint32_t number, ByteView value) {
  put_key(out, number, pb::WireType::LengthDelimited);
  write_uvarint(out, value.size());
  append(out, value);
}

// ---- decoding: fields match by number and wire type together; others are skipped.

bool is(const pb::Field& f, pb::WireType type) { return f.wire_type() == type; }

struct PeerInfoRecord {
  std::optional<Bytes> id;
  std::vector<Bytes> addrs;
};
struct DialRecord {
  std::optional<PeerInfoRecord> peer;
};
struct DialResponseRecord {
  std::int32_t status = kStatusOk;
  std::optional<std::string> status_text;
  std::optional<Bytes> addr;
};
struct MessageRecord {
  std::int32_t type = kTypeDial;
  std::optional<DialRecord> dial;
  std::optional<DialResponseRecord> dial_response;
};

pb::Status peer_info_field(pb::Field& f, PeerInfoRecord& r) {
  if (!is(f, pb::WireType::LengthDelimited)) return f.skip();
  switch (f.number()) {
    case 1: return f.bytes("id", r.id.emplace());
    case 2: return f.bytes("addrs", r.addrs.emplace_back());
    default: return f.skip();
  }
}

pb::Status dial_field(pb::Field& f, DialRecord& r) {
  if (f.number() != 1 || !is(f, pb::WireType::LengthDelimited)) return f.skip();
  if (!r.peer) r.peer.emplace();
  return f.message("peer", "PeerInfo", *r.peer, peer_info_field);
}

pb::Status dial_response_field(pb::Field& f, DialResponseRecord& r) {
  switch (f.number()) {
    case 1: return is(f, pb::WireType::Varint) ? f.int32("status", r.status) : f.skip();
    case 2: return is(f, pb::WireType::LengthDelimited) ? f.string("statusText", r.status_text.emplace()) : f.skip();
    case 3: return is(f, pb::WireType::LengthDelimited) ? f.bytes("addr", r.addr.emplace()) : f.skip();
    default: return f.skip();
  }
}

pb::Status message_field(pb::Field& f, MessageRecord& r) {
  switch (f.number()) {
    case 1: return is(f, pb::WireType::Varint) ? f.int32("type", r.type) : f.skip();
    case 2:
      if (!is(f, pb::WireType::LengthDelimited)) return f.skip();
      if (!r.dial) r.dial.emplace();
      return f.message("dial", "Dial", *r.dial, dial_field);
    case 3:
      if (!is(f, pb::WireType::LengthDelimited)) return f.skip();
      if (!r.dial_response) r.dial_response.emplace();
      return f.message("dialResponse", "DialResponse", *r.dial_response, dial_response_field);
    default: return f.skip();
  }
}

IoError invalid(std::string text) { return IoError(IoErrorKind::InvalidData, std::move(text)); }

IoResult<MessageRecord> decode_message(ByteView record) {
  auto decoded = pb::decode<MessageRecord>(record, "Message", message_field);
  if (!decoded) return tl::unexpected(invalid(decoded.error().text()));
  return std::move(*decoded);
}

bool is_probe_error_status(std::int32_t status) {
  return status == 100 || status == 101 || status == 200 || status == 300;
}

}  // namespace

std::string_view probe_response_error_name(ProbeResponseError error) {
  switch (error) {
    case ProbeResponseError::DialError: return "DialError";
    case ProbeResponseError::DialRefused: return "DialRefused";
    case ProbeResponseError::BadRequest: return "BadRequest";
    case ProbeResponseError::InternalError: return "InternalError";
  }
  return "";
}

Bytes encode_dial_request(const DialRequest& request) {
  Bytes peer_info;
  put_delimited(peer_info, 1, request.peer.to_bytes());
  for (const auto& address : request.addresses) put_delimited(peer_info, 2, address.bytes());
  Bytes dial;
  put_delimited(dial, 1, peer_info);
  Bytes message;
  put_varint(message, 1, kTypeDial);
  put_delimited(message, 2, dial);
  return message;
}

Bytes encode_dial_response(const DialResponse& response) {
  Bytes body;
  const std::int32_t status = response.result ? kStatusOk : static_cast<std::int32_t>(response.result.error());
  put_varint(body, 1, static_cast<std::uint64_t>(status));
  if (response.status_text) put_delimited(body, 2, as_bytes(*response.status_text));
  if (response.result) put_delimited(body, 3, response.result->bytes());
  Bytes message;
  put_varint(message, 1, kTypeDialResponse);
  put_delimited(message, 3, body);
  return message;
}

IoResult<DialRequest> decode_dial_request(ByteView record) {
  auto message = decode_message(record);
  if (!message) return tl::unexpected(message.error());
  if (message->type != kTypeDial || !message->dial || !message->dial->peer || !message->dial->peer->id) {
    return tl::unexpected(invalid("expected a dial request with a peer id"));
  }
  const PeerInfoRecord& info = *message->dial->peer;
  auto peer = PeerId::from_bytes(*info.id);
  if (!peer) return tl::unexpected(invalid("invalid peer id in dial request"));
  DialRequest request{*peer, {}};
  for (const auto& bytes : info.addrs) {
    if (auto address = Multiaddr::from_bytes(bytes)) request.addresses.push_back(std::move(*address));
  }
  return request;
}

IoResult<DialResponse> decode_dial_response(ByteView record) {
  auto message = decode_message(record);
  if (!message) return tl::unexpected(message.error());
  if (message->type != kTypeDialResponse || !message->dial_response) {
    return tl::unexpected(invalid("expected a dial response"));
  }
  DialResponseRecord& body = *message->dial_response;
  DialResponse response{tl::unexpected(ProbeResponseError::InternalError), std::move(body.status_text)};
  if (body.status == kStatusOk) {
    if (!body.addr) return tl::unexpected(invalid("dial response without the reached address"));
    auto address = Multiaddr::from_bytes(*body.addr);
    if (!address) return tl::unexpected(invalid("invalid address in dial response"));
    response.result = std::move(*address);
  } else if (is_probe_error_status(body.status)) {
    response.result = tl::unexpected(static_cast<ProbeResponseError>(body.status));
  } else {
    return tl::unexpected(invalid("unknown dial response status " + std::to_string(body.status)));
  }
  return response;
}

}  // namespace corvetail::p2p::autonat
