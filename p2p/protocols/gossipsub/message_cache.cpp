/*
 * Keeps messages in a map for lookup by id and, beside it, a deque of windows listing ids in
 * arrival order. A put writes to both, the two readers hand out validated messages only, and each
 * shift ages every window by one place and erases what falls off the end. With a history length of
 * 5 and 3 gossip windows, an id is advertised until the third shift and served until the fifth.
 */
#include "p2p/identity/peer_id_format.hpp"
#include "p2p/protocols/gossipsub/message_cache.hpp"

#include <algorithm>

#include <spdlog/spdlog.h>

namespace corvetail::p2p::gossipsub {

MessageCache::MessageCache(std::size_t gossip_windows, std::size_t history_length)
    : history_(std::max<std::size_t>(history_length, 1)), gossip_windows_(gossip_windows) {}

bool MessageCache::put(const MessageId& id, RawMessage message) {
  if (messages_.contains(id)) return false;
  spdlog::trace("[libp2p_gossipsub] Put message in mcache message={}", id.to_string());
  // The topic is copied here before the next line moves the message away.
  history_.front().push_back(Entry{id, message.topic});
  messages_.emplace(id, std::move(message));
  return true;
}

std::optional<std::pair<RawMessage, std::uint32_t>> MessageCache::get_for_iwant(const MessageId& id,
                                                                                 const PeerId& peer) {
  auto it = messages_.find(id);
  if (it == messages_.end() || !it->second.validated) return std::nullopt;
  // Counting starts after the lookup has succeeded, so requests for absent or unvalidated ids add
  // no entry; the first served request returns 1.
  auto& count = request_counts_[id][peer];
  ++count;
  return std::make_pair(it->second, count);
}

std::vector<MessageId> MessageCache::gossip_ids(const TopicHash& topic) const {
  std::vector<MessageId> ids;
  // Clamped so that a larger gossip setting cannot index past the last window.
  const std::size_t windows = std::min(gossip_windows_, history_.size());
  for (std::size_t w = 0; w < windows; ++w) {
    for (const auto& entry : history_[w]) {
      if (entry.topic != topic) continue;
      auto it = messages_.find(entry.id);
      if (it != messages_.end() && it->second.validated) ids.push_back(entry.id);
    }
  }
  return ids;
}

void MessageCache::shift() {
  for (const auto& entry : history_.back()) {
    auto it = messages_.find(entry.id);
    if (it != messages_.end()) {
      if (!it->second.validated) {
        spdlog::debug("[libp2p_gossipsub] The message got removed from the cache without being validated. message={}",
                      entry.id.to_string());
      }
      messages_.erase(it);
    }
    spdlog::trace("[libp2p_gossipsub] Remove message from the cache message={}", entry.id.to_string());
    request_counts_.erase(entry.id);
  }
  history_.pop_back();
  history_.emplace_front();
}

}  // namespace corvetail::p2p::gossipsub
