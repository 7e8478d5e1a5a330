#pragma once
// The Kademlia wire ("/crvt3/kad/1.0.0"): one request and at most one response per substream,
// each a frame of a varint length and one protocol-buffer `Message` of the published DHT schema:
//
//   message Record { bytes key = 1; bytes value = 2; string timeReceived = 5;
//                    bytes publisher = 666; uint32 ttl = 777; }
//   message Message {
//     enum MessageType { PUT_VALUE = 0; GET_VALUE = 1; ADD_PROVIDER = 2; GET_PROVIDERS = 3;
//                        FIND_NODE = 4; PING = 5; }
//     enum ConnectionType { NOT_CONNECTED = 0; CONNECTED = 1; CAN_CONNECT = 2; CANNOT_CONNECT = 3; }
//     message Peer { bytes id = 1; repeated bytes addrs = 2; ConnectionType connection = 3; }
//     MessageType type = 1; int32 clusterLevelRaw = 10; bytes key = 2; Record record = 3;
//     repeated Peer closerPeers = 8; repeated Peer providerPeers = 9;
//   }
//
// Everything a peer sends is read here and nowhere else. The rule for hostile input: a frame
// is refused from its length prefix alone when it exceeds the limit; a peer entry with a bad id
// is dropped and the rest of the message stands; an address that does not parse, or names
// another peer, is dropped; a request of a type this protocol does not define is refused
// instead of being taken for a store request. No input reaches an internal-invariant stop.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <variant>
#include <vector>

#include "p2p/core/io_error.hpp"
#include "p2p/core/timer.hpp"
#include "p2p/identity/peer_id.hpp"
#include "p2p/multiformats/multiaddr.hpp"
#include "p2p/protocols/kad/record.hpp"
#include "p2p/util/bytes.hpp"

namespace corvetail::p2p::kad {

inline constexpr std::string_view kProtocolName = "/crvt3/kad/1.0.0";
inline constexpr std::size_t kMaxPacketSize = 16384;

/// Numbered as on the wire.
enum class KadConnectionType : std::uint8_t { NotConnected = 0, Connected = 1, CanConnect = 2, CannotConnect = 3 };

struct KadPeer {
  PeerId node_id;
  std::vector<Multiaddr> multiaddrs;
  KadConnectionType connection_ty = KadConnectionType::NotConnected;
  bool operator==(const KadPeer&) const = default;
};

namespace request {
struct Ping {
  bool operator==(const Ping&) const = default;
};
struct FindNode {
  Bytes key;
  bool operator==(const FindNode&) const = default;
};
struct GetProviders {
  Bytes key;
  bool operator==(const GetProviders&) const = default;
};
struct AddProvider {
  Bytes key;
  KadPeer provider;
  bool operator==(const AddProvider&) const = default;
};
struct GetValue {
  Bytes key;
  bool operator==(const GetValue&) const = default;
};
struct PutValue {
  Record record;
  bool operator==(const PutValue&) const = default;
};
}  // namespace request

using KadRequestMsg = std::variant<request::Ping, request::FindNode, request::GetProviders, request::AddProvider,
                                   request::GetValue, request::PutValue>;

namespace response {
struct Pong {
  bool operator==(const Pong&) const = default;
};
struct FindNode {
  std::vector<KadPeer> closer_peers;
  bool operator==(const FindNode&) const = default;
};
struct GetProviders {
  std::vector<KadPeer> closer_peers;
  std::vector<KadPeer> provider_peers;
  bool operator==(const GetProviders&) const = default;
};
struct GetValue {
  std::optional<Record> record;
  std::vector<KadPeer> closer_peers;
  bool operator==(const GetValue&) const = default;
};
struct PutValue {
  Bytes key;
  Bytes value;
  bool operator==(const PutValue&) const = default;
};
}  // namespace response

using KadResponseMsg =
    std::variant<response::Pong, response::FindNode, response::GetProviders, response::GetValue, response::PutValue>;

/// The bodies of frames (no length prefix). Expiry travels as whole seconds left at `now`.
Bytes encode_request(const KadRequestMsg& request, Instant now);
Bytes encode_response(const KadResponseMsg& response, Instant now);
/// Invalid data with the failure's text on anything that is not a valid message.
IoResult<KadRequestMsg> decode_request(ByteView body, Instant now);
IoResult<KadResponseMsg> decode_response(ByteView body, Instant now);

}  // namespace corvetail::p2p::kad
