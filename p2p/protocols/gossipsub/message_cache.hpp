#pragma once
// The recent messages this node published or accepted, in windows of one
// heartbeat each: served to IWANT requests for `history_length` heartbeats and
// advertised in IHAVE gossip during the first `gossip_windows` of them.
#include <cstdint>
#include <deque>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include "p2p/identity/peer_id.hpp"
#include "p2p/protocols/gossipsub/types.hpp"

namespace corvetail::p2p::gossipsub {

class MessageCache {
 public:
  /// `history_length` below 1 is raised to 1: a message needs a window to land in.
  MessageCache(std::size_t gossip_windows, std::size_t history_length);

  /// False (and the given copy dropped) when the id is already cached.
  bool put(const MessageId& id, RawMessage message);

  /// The validated message with the number of times `peer` has now asked for it.
  std::optional<std::pair<RawMessage, std::uint32_t>> get_for_iwant(const MessageId& id, const PeerId& peer);

  /// Validated ids of `topic` in the gossip windows, newest window first.
  std::vector<MessageId> gossip_ids(const TopicHash& topic) const;

  /// Drops the oldest window and opens a new one; once per heartbeat.
  void shift();

 private:
  struct Entry {
    MessageId id;
    TopicHash topic;
  };

  std::unordered_map<MessageId, RawMessage> messages_;
  std::unordered_map<MessageId, std::unordered_map<PeerId, std::uint32_t>> request_counts_;
  std::deque<std::vector<Entry>> history_;  // newest first
  std::size_t gossip_windows_;
};

}  // namespace corvetail::p2p::gossipsub
