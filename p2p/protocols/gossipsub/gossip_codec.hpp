#pragma once
// The frame codec of a gossip stream: an unsigned-varint length, then one RPC
// body. Decoding validates each carried message (all but the signature's arithmetic, which the
// behaviour does for the messages it has not seen) and turns the records into the behaviour's
// own types; encoding writes one item per frame.
#include <cstdint>
#include <optional>
#include <vector>

#include "p2p/core/io_error.hpp"
#include "p2p/protocols/gossipsub/rpc_item.hpp"
#include "p2p/protocols/gossipsub/validation.hpp"

namespace corvetail::p2p::gossipsub {

struct SubscriptionChange {
  enum class Action : std::uint8_t { Subscribe, Unsubscribe };
  Action action;
  TopicHash topic_hash;
  bool operator==(const SubscriptionChange&) const = default;
};

struct DecodedRpc {
  std::vector<RawMessage> messages;
  std::vector<SubscriptionChange> subscriptions;
  std::vector<ControlItem> control;
  bool operator==(const DecodedRpc&) const = default;
};

struct ReceivedRpc {
  DecodedRpc rpc;
  std::vector<RejectedMessage> invalid_messages;
  /// Empty, or one entry for each of `rpc.messages`: the signature check it still owes.
  std::vector<std::optional<PendingSignature>> pending_signatures;
  bool operator==(const ReceivedRpc&) const = default;
};

/// Turns a decoded wire record into the behaviour's types, validating messages; each
/// signature's verification is left to the behaviour (`pending_signatures`).
ReceivedRpc to_received_rpc(proto::RPC rpc, ValidationMode mode);

class GossipCodec {
 public:
  GossipCodec(std::uint64_t max_transmission_size, ValidationMode validation_mode)
      : max_transmission_size_(max_transmission_size), validation_mode_(validation_mode) {}

  /// Takes one whole frame off the front of `buffer`; nothing (buffer untouched)
  /// while the frame is incomplete. An oversized frame is refused from its prefix.
  IoResult<std::optional<ReceivedRpc>> decode(Bytes& buffer) const;

  /// Appends one frame holding `item`. No size limit applies here.
  static void encode(const RpcItem& item, Bytes& buffer);

 private:
  std::uint64_t max_transmission_size_;
  ValidationMode validation_mode_;
};

}  // namespace corvetail::p2p::gossipsub
