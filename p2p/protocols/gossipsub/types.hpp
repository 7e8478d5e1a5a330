#pragma once
// The value types every part of gossipsub shares: topics, message ids and the
// message as it travels between peers.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "p2p/identity/peer_id.hpp"
#include "p2p/protocols/gossipsub/rpc_proto.hpp"
#include "p2p/util/bytes.hpp"

namespace corvetail::p2p::gossipsub {

/// A topic; two topics are the same when their texts are equal.
struct TopicHash {
  std::string hash;
  bool operator==(const TopicHash&) const = default;
  auto operator<=>(const TopicHash&) const = default;
};

struct MessageId {
  Bytes bytes;
  bool operator==(const MessageId&) const = default;
  auto operator<=>(const MessageId&) const = default;
  /// "MessageId(<hex>)"
  std::string debug() const;
  /// The bytes as lower-case hexadecimal.
  std::string to_string() const;
};

/// A message as the application and the message-id function see it.
struct GossipMessage {
  std::optional<PeerId> source;
  Bytes data;
  std::optional<std::uint64_t> sequence_number;
  TopicHash topic;
  bool operator==(const GossipMessage&) const = default;
};

/// A message as carried in frames, cached and forwarded.
struct RawMessage {
  std::optional<PeerId> source;
  Bytes data;
  std::optional<std::uint64_t> sequence_number;
  TopicHash topic;
  std::optional<Bytes> signature;
  std::optional<Bytes> key;
  /// True once the message may be forwarded and served from the cache; never sent.
  bool validated = false;

  bool operator==(const RawMessage&) const = default;

  /// Size of the wire record that carries this message.
  std::size_t encoded_len() const;
  proto::Message to_proto() const;
};

/// The 8-byte big-endian form of a sequence number.
Bytes sequence_number_bytes(std::uint64_t sequence_number);

}  // namespace corvetail::p2p::gossipsub

template <>
struct std::hash<corvetail::p2p::gossipsub::TopicHash> {
  std::size_t operator()(const corvetail::p2p::gossipsub::TopicHash& topic) const noexcept {
    return std::hash<std::string>{}(topic.hash);
  }
};

template <>
struct std::hash<corvetail::p2p::gossipsub::MessageId> {
  std::size_t operator()(const corvetail::p2p::gossipsub::MessageId& id) const noexcept;
};
