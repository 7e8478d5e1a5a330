/*
 * Turns a gossip envelope into protobuf bytes and back through a writer lambda and a field switch
 * that must agree on each number and wire type, leaving `payload` as raw bytes whatever
 * `envelope_type` says.
 */
#include "core/records/gossip_envelope.hpp"

#include "p2p/protobuf/reader.hpp"
#include "p2p/protobuf/writer.hpp"

namespace corvetail::core {
namespace pb = p2p::protobuf;
namespace {

constexpr auto gossip_envelope_fields = [](auto& out, const GossipEnvelope& e) {
  out.int32(1, e.envelope_type);
  out.bytes(2, e.payload);
  out.bytes(3, e.sender_peer_id);
  out.int64(4, e.timestamp);
};

pb::Status gossip_envelope_field(pb::Field& f, GossipEnvelope& e) {
  switch (f.number()) {
    case 1: return f.int32("envelope_type", e.envelope_type);
    case 2: return f.bytes("payload", e.payload);
    case 3: return f.bytes("sender_peer_id", e.sender_peer_id);
    case 4: return f.int64("timestamp", e.timestamp);
    // Skipping an unknown number lets an envelope with newer fields still decode.
    default: return f.skip();
  }
}

}  // namespace

Bytes encode_gossip_envelope(const GossipEnvelope& envelope) { return pb::encode(envelope, gossip_envelope_fields); }

RecordResult<GossipEnvelope> decode_gossip_envelope(ByteView input) {
  return pb::decode<GossipEnvelope>(input, "GossipEnvelope", gossip_envelope_field);
}

}  // namespace corvetail::core
