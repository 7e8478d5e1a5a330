#pragma once
// The protocol-buffer records of a gossip frame body, as they appear on the
// wire. Every optional field keeps its presence: present-and-empty is not the
// same as absent. The records own their bytes; nothing refers to the frame.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "p2p/protobuf/decode_error.hpp"
#include "p2p/util/bytes.hpp"

namespace corvetail::p2p::gossipsub::proto {

struct SubOpts {
  std::optional<bool> subscribe;
  std::optional<std::string> topic_id;
  bool operator==(const SubOpts&) const = default;
};

struct Message {
  std::optional<Bytes> from;
  std::optional<Bytes> data;
  std::optional<Bytes> seqno;
  std::string topic;  // required on the wire; empty when a peer left it out
  std::optional<Bytes> signature;
  std::optional<Bytes> key;
  bool operator==(const Message&) const = default;
};

struct ControlIHave {
  std::optional<std::string> topic_id;
  std::vector<Bytes> message_ids;
  bool operator==(const ControlIHave&) const = default;
};

struct ControlIWant {
  std::vector<Bytes> message_ids;
  bool operator==(const ControlIWant&) const = default;
};

struct ControlGraft {
  std::optional<std::string> topic_id;
  bool operator==(const ControlGraft&) const = default;
};

struct PeerInfo {
  std::optional<Bytes> peer_id;
  std::optional<Bytes> signed_peer_record;
  bool operator==(const PeerInfo&) const = default;
};

struct ControlPrune {
  std::optional<std::string> topic_id;
  std::vector<PeerInfo> peers;
  std::optional<std::uint64_t> backoff;  // seconds
  bool operator==(const ControlPrune&) const = default;
};

struct ControlMessage {
  std::vector<ControlIHave> ihave;
  std::vector<ControlIWant> iwant;
  std::vector<ControlGraft> graft;
  std::vector<ControlPrune> prune;
  bool operator==(const ControlMessage&) const = default;
};

struct RPC {
  std::vector<SubOpts> subscriptions;
  std::vector<Message> publish;
  std::optional<ControlMessage> control;
  bool operator==(const RPC&) const = default;
};

/// Exact size of the encodings below.
std::size_t encoded_len(const RPC& rpc);
std::size_t encoded_len(const Message& message);

/// Appends the body of `rpc` (no length prefix) to `out`.
void gossipsub_encode_rpc(const RPC& rpc, Bytes& out);
/// The encoding of one `Message` record alone (what a signature covers).
Bytes encode_message(const Message& message);

/// Decodes one whole frame body; any malformed part fails the whole record.
protobuf::Decoded<RPC> gossipsub_decode_rpc(ByteView body);

}  // namespace corvetail::p2p::gossipsub::proto
