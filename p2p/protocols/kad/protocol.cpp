/*
 * Turns Kademlia requests and responses into protocol-buffer message bodies and back. Both
 * directions pass through plain wire structs: encoding picks a layout by variant alternative and
 * writes it out in one pass, while decoding first fills the structs field by field and only then
 * checks ids, addresses and the message type. Structural errors therefore surface before errors of
 * meaning, and both come back as InvalidData. No state is kept between calls; the caller supplies
 * `now`, which converts between an absolute expiry and the seconds left on the wire.
 */
#include "p2p/protocols/kad/protocol.hpp"

#include <algorithm>
#include <chrono>
#include <limits>
#include <string>

#include <spdlog/spdlog.h>

#include "p2p/identity/peer_id_format.hpp"
#include "p2p/multiformats/multiaddr_format.hpp"
#include "p2p/protobuf/reader.hpp"
#include "p2p/protobuf/writer.hpp"
#include "p2p/util/overloaded.hpp"

namespace corvetail::p2p::kad {
namespace {

namespace pb = protobuf;

// The values are the wire numbers. The enum is unscoped over uint32 so that the raw number read
// from a peer can be switched on directly, including numbers that have no enumerator here.
enum MessageType : std::uint32_t { PutValue = 0, GetValue = 1, AddProvider = 2, GetProviders = 3, FindNode = 4, Ping = 5 };

// Requests name the cluster level 10, responses 9, and both ping forms and put forms 0; readers
// ignore it, but it is written so that other implementations see the fields they expect.
constexpr std::int32_t kRequestClusterLevel = 10;
// Used for the lookup responses only; Pong and the PutValue response keep 0.
constexpr std::int32_t kResponseClusterLevel = 9;

// ---- the wire records ----------------------------------------------------------------------

struct WirePeer {
  Bytes id;
  std::vector<Bytes> addrs;
  std::uint32_t connection = 0;
};

// Absence is expressed by defaults: an empty publisher means none, and a ttl of 0 means no expiry.
// from_wire relies on both.
struct WireRecord {
  Bytes key;
  Bytes value;
  std::string time_received;
  Bytes publisher;
  std::uint32_t ttl = 0;
};

// Member order matters, because the encoders fill this struct with positional braces. The default
// type is 0, so a body that carries no type field is handled as PutValue.
struct WireMessage {
  std::uint32_t type = PutValue;
  std::int32_t cluster_level = 0;
  Bytes key;
  std::optional<WireRecord> record;
  std::vector<WirePeer> closer_peers;
  std::vector<WirePeer> provider_peers;
};

// ---- writing: fields in the order other implementations write them.

template <class Sink>
void peer_fields(Sink& sink, const WirePeer& peer) {
  sink.bytes(1, peer.id);
  for (const auto& address : peer.addrs) sink.bytes(2, address);
  // Written as the plain number; the enum's numbering already matches the schema.
  sink.uint32(3, peer.connection);
}

template <class Sink>
void record_fields(Sink& sink, const WireRecord& record) {
  sink.bytes(1, record.key);
  sink.bytes(2, record.value);
  sink.bytes(666, record.publisher);
  sink.uint32(777, record.ttl);
}

template <class Sink>
void message_fields(Sink& sink, const WireMessage& message) {
  sink.uint32(1, message.type);
  // Field 10 goes out before field 2. Protocol-buffer readers accept fields in any order, so a
  // change here would alter the bytes but not the meaning.
  sink.int32(10, message.cluster_level);
  sink.bytes(2, message.key);
  if (message.record) sink.message(3, *message.record, [](auto& s, const WireRecord& r) { record_fields(s, r); });
  sink.messages(8, message.closer_peers, [](auto& s, const WirePeer& p) { peer_fields(s, p); });
  sink.messages(9, message.provider_peers, [](auto& s, const WirePeer& p) { peer_fields(s, p); });
}

WirePeer to_wire(const KadPeer& peer) {
  // The cast needs no table because KadConnectionType is numbered as on the wire; renumbering it
  // would change what peers read.
  WirePeer out{peer.node_id.to_bytes(), {}, static_cast<std::uint32_t>(peer.connection_ty)};
  for (const auto& address : peer.multiaddrs) out.addrs.push_back(address.to_vec());
  return out;
}

std::vector<WirePeer> to_wire(const std::vector<KadPeer>& peers) {
  std::vector<WirePeer> out;
  out.reserve(peers.size());
  for (const auto& peer : peers) out.push_back(to_wire(peer));
  return out;
}

// 0 on the wire means "never expires", so a record with any expiry at all is sent with at
// least one second left, even when it is already past it.
std::uint32_t ttl_seconds(const std::optional<Instant>& expires, Instant now) {
  // Only a record without an expiry may yield 0. One that expires 2.9 s from now gives 2, as the
  // cast cuts off the fraction.
  if (!expires) return 0;
  if (*expires <= now) return 1;
  const auto left = std::chrono::duration_cast<std::chrono::seconds>(*expires - now).count();
  // An expiry 0.4 s away is cut to 0, which would read as "never expires", so the lower bound
  // lifts it to 1. The upper bound keeps the narrowing to 32 bits from wrapping a very distant
  // expiry into a short one.
  return static_cast<std::uint32_t>(std::clamp<std::int64_t>(left, 1, std::numeric_limits<std::uint32_t>::max()));
}

WireRecord to_wire(const Record& record, Instant now) {
  // A missing publisher becomes empty bytes, which from_wire turns back into no publisher.
  return {record.key, record.value, {}, record.publisher ? record.publisher->to_bytes() : Bytes{},
          ttl_seconds(record.expires, now)};
}

Bytes encode_message(const WireMessage& message) {
  return pb::encode(message, [](auto& sink, const WireMessage& m) { message_fields(sink, m); });
}

// ---- reading: a field is known by its number and wire type together.

bool is(const pb::Field& f, pb::WireType type) { return f.wire_type() == type; }

// Called for one field at a time. A known number with an unexpected wire type is skipped like an
// unknown field, so it leaves the default in place instead of failing the message.
pb::Status peer_field(pb::Field& f, WirePeer& peer) {
  switch (f.number()) {
    case 1: return is(f, pb::WireType::LengthDelimited) ? f.bytes("id", peer.id) : f.skip();
    // The new address is appended only once the wire type fits; a skipped field adds no empty
    // entry.
    case 2: return is(f, pb::WireType::LengthDelimited) ? f.bytes("addrs", peer.addrs.emplace_back()) : f.skip();
    case 3: return is(f, pb::WireType::Varint) ? f.uint32("connection", peer.connection) : f.skip();
    default: return f.skip();
  }
}

pb::Status record_field(pb::Field& f, WireRecord& record) {
  switch (f.number()) {
    case 1: return is(f, pb::WireType::LengthDelimited) ? f.bytes("key", record.key) : f.skip();
    case 2: return is(f, pb::WireType::LengthDelimited) ? f.bytes("value", record.value) : f.skip();
    case 5: return is(f, pb::WireType::LengthDelimited) ? f.string("timeReceived", record.time_received) : f.skip();
    case 666: return is(f, pb::WireType::LengthDelimited) ? f.bytes("publisher", record.publisher) : f.skip();
    case 777: return is(f, pb::WireType::Varint) ? f.uint32("ttl", record.ttl) : f.skip();
    default: return f.skip();
  }
}

// Nested records and peers are handed on to record_field and peer_field, so the same skipping rule
// holds at both levels.
pb::Status message_field(pb::Field& f, WireMessage& message) {
  const bool delimited = is(f, pb::WireType::LengthDelimited);
  const bool varint = is(f, pb::WireType::Varint);
  switch (f.number()) {
    case 1: return varint ? f.uint32("type", message.type) : f.skip();
    case 10: return varint ? f.int32("clusterLevelRaw", message.cluster_level) : f.skip();
    case 2: return delimited ? f.bytes("key", message.key) : f.skip();
    case 3:
      // A second record replaces the first rather than merging into it.
      if (!delimited) return f.skip();
      message.record.emplace();
      return f.message("record", "Record", *message.record, record_field);
    case 8: return delimited ? f.messages("closerPeers", "Peer", message.closer_peers, peer_field) : f.skip();
    case 9: return delimited ? f.messages("providerPeers", "Peer", message.provider_peers, peer_field) : f.skip();
    default: return f.skip();
  }
}

tl::unexpected<IoError> invalid(std::string text) { return io_fail(IoErrorKind::InvalidData, std::move(text)); }

// Checks the encoding only. Ids, addresses and the meaning of the type are left to decode_request
// and decode_response.
IoResult<WireMessage> decode_message(ByteView body) {
  auto decoded = pb::decode<WireMessage>(body, "Message", message_field);
  if (!decoded) return invalid(decoded.error().text());
  return std::move(*decoded);
}

IoResult<KadPeer> from_wire(const WirePeer& peer) {
  // The id comes first because every address below is checked against it, and without it the entry
  // is useless.
  auto id = PeerId::from_bytes(peer.id);
  if (!id) return invalid("invalid peer id");
  KadPeer out{*id, {}, KadConnectionType::NotConnected};
  for (const auto& bytes : peer.addrs) {
    auto address = Multiaddr::from_bytes(bytes);
    if (!address) {
      // One bad address costs only itself; a peer may end up with no addresses and still be valid.
      spdlog::debug("Unable to parse multiaddr: {}", address.error().to_string());
      continue;
    }
    // Ties the address to this peer's id; one that cannot be joined with it is dropped.
    auto attached = address->with_p2p(*id);
    if (!attached) {
      spdlog::debug("Unable to parse multiaddr: {} is not compatible with {}", address->to_string(), id->to_base58());
      continue;
    }
    out.multiaddrs.push_back(std::move(*attached));
  }
  // The range test guards the cast: 3 becomes CannotConnect, while 7 leaves NotConnected from
  // above rather than producing a value outside the enum.
  if (peer.connection <= 3) out.connection_ty = static_cast<KadConnectionType>(peer.connection);
  return out;
}

// Entries with a bad id are dropped; the rest of the list stands.
std::vector<KadPeer> valid_peers(const std::vector<WirePeer>& peers) {
  std::vector<KadPeer> out;
  for (const auto& peer : peers) {
    if (auto converted = from_wire(peer)) out.push_back(std::move(*converted));
  }
  return out;
}

// Takes the record by mutable reference because key and value are moved out of it; the caller must
// not read them afterwards.
IoResult<Record> from_wire(WireRecord& record, Instant now) {
  Record out{std::move(record.key), std::move(record.value), std::nullopt, std::nullopt};
  if (!record.publisher.empty()) {
    auto publisher = PeerId::from_bytes(record.publisher);
    // Unlike a bad peer in a list, a bad publisher fails the whole record, and with it the message
    // that carries it.
    if (!publisher) return invalid("Invalid publisher peer ID.");
    out.publisher = *publisher;
  }
  // The seconds are counted from the receiver's `now`, so the two nodes' clocks need not agree. A
  // ttl of 30 expires 30 s after `now`; 0 leaves the record without an expiry.
  if (record.ttl > 0) out.expires = now + std::chrono::seconds(record.ttl);
  return out;
}

}  // namespace

// Only PutValue uses `now`, to express the record's expiry as seconds left.
Bytes encode_request(const KadRequestMsg& request, Instant now) {
  WireMessage m;
  std::visit(Overloaded{
                 [&](const request::Ping&) { m.type = Ping; },
                 [&](const request::FindNode& r) { m = {FindNode, kRequestClusterLevel, r.key, {}, {}, {}}; },
                 [&](const request::GetProviders& r) { m = {GetProviders, kRequestClusterLevel, r.key, {}, {}, {}}; },
                 [&](const request::AddProvider& r) {
                   // The provider travels as the sole entry of the provider list, which is where
                   // decode_request looks for it.
                   m = {AddProvider, kRequestClusterLevel, r.key, {}, {}, {to_wire(r.provider)}};
                 },
                 [&](const request::GetValue& r) { m = {GetValue, kRequestClusterLevel, r.key, {}, {}, {}}; },
                 [&](const request::PutValue& r) { m = {PutValue, 0, r.record.key, to_wire(r.record, now), {}, {}}; },
             },
             request);
  return encode_message(m);
}

Bytes encode_response(const KadResponseMsg& response, Instant now) {
  WireMessage m;
  std::visit(Overloaded{
                 [&](const response::Pong&) { m.type = Ping; },
                 [&](const response::FindNode& r) { m = {FindNode, kResponseClusterLevel, {}, {}, to_wire(r.closer_peers), {}}; },
                 [&](const response::GetProviders& r) {
                   m = {GetProviders, kResponseClusterLevel, {}, {}, to_wire(r.closer_peers), to_wire(r.provider_peers)};
                 },
                 [&](const response::GetValue& r) {
                   m = {GetValue, kResponseClusterLevel, {}, {}, to_wire(r.closer_peers), {}};
                   // A missing record stays absent on the wire, so the reader can tell "not found"
                   // from a record with an empty value.
                   if (r.record) m.record = to_wire(*r.record, now);
                 },
                 [&](const response::PutValue& r) {
                   // The key is sent twice, in the message and in the record. The record carries
                   // no publisher and no ttl, since this only echoes what was stored.
                   m = {PutValue, 0, r.key, WireRecord{r.key, r.value, {}, {}, 0}, {}, {}};
                 },
             },
             response);
  return encode_message(m);
}

IoResult<KadRequestMsg> decode_request(ByteView body, Instant now) {
  auto m = decode_message(body);
  if (!m) return tl::unexpected(m.error());
  switch (m->type) {
    case Ping: return request::Ping{};
    case FindNode: return request::FindNode{std::move(m->key)};
    case GetProviders: return request::GetProviders{std::move(m->key)};
    case GetValue: return request::GetValue{std::move(m->key)};
    case AddProvider:
      // The first entry with a valid id wins and later ones are ignored: of a bad, a good and
      // another good entry, the second is taken. An empty list ends in the error below.
      for (const auto& peer : m->provider_peers) {
        if (auto provider = from_wire(peer)) return request::AddProvider{std::move(m->key), std::move(*provider)};
      }
      return invalid("AddProvider message with no valid peer.");
    case PutValue: {
      // An absent record is read as an all-empty one; the message's own key is not used.
      WireRecord wire = m->record ? std::move(*m->record) : WireRecord{};
      auto record = from_wire(wire, now);
      if (!record) return tl::unexpected(record.error());
      return request::PutValue{std::move(*record)};
    }
    default:
      // A garbled type must not turn into a store attempt.
      return invalid("unknown message type " + std::to_string(m->type));
  }
}

IoResult<KadResponseMsg> decode_response(ByteView body, Instant now) {
  auto m = decode_message(body);
  if (!m) return tl::unexpected(m.error());
  switch (m->type) {
    case Ping: return response::Pong{};
    case FindNode: return response::FindNode{valid_peers(m->closer_peers)};
    case GetProviders: return response::GetProviders{valid_peers(m->closer_peers), valid_peers(m->provider_peers)};
    case GetValue: {
      response::GetValue out{std::nullopt, valid_peers(m->closer_peers)};
      // No record is a normal answer here: the closer peers alone tell the asker where to go on.
      if (m->record) {
        auto record = from_wire(*m->record, now);
        // A record that fails conversion refuses the whole response, closer peers included.
        if (!record) return tl::unexpected(record.error());
        out.record = std::move(*record);
      }
      return out;
    }
    // Needs its own case, or the default below would read it as a PutValue response.
    case AddProvider: return invalid("received an unexpected AddProvider message");
    default:
      // Any other number reads as PUT_VALUE, as the protocol's readers have always done.
      if (!m->record) return invalid("received PutValue message with no record");
      // The key comes from the message and the value from the record. The record does not pass
      // through from_wire, so its publisher and ttl play no part.
      return response::PutValue{std::move(m->key), std::move(m->record->value)};
  }
}

}  // namespace corvetail::p2p::kad
