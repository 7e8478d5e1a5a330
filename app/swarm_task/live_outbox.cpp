/*
 * Sends private-chat messages through gossip and queues, by topic, those that meet no peers. The
 * public methods take the mutex and the _locked helpers rely on it being held, so a helper must
 * not lock again. count_ is the total over all the queues and moves with each push and pop, which
 * lets the capacity test and the overall waiting figure do without a walk over the map.
 */
#include "app/swarm_task/live_outbox.hpp"

#include <spdlog/spdlog.h>

#include "app/swarm_task/log_text.hpp"

namespace corvetail::app::swarm_task {
namespace {

bool no_peers(const PublishResult& result) {
  return !result && result.error().kind == p2p::gossipsub::PublishError::Kind::InsufficientPeers;
}

}  // namespace

LiveOutcome LiveOutbox::publish(GossipPort& gossip, const std::string& topic, std::string send_id, Bytes data) {
  std::lock_guard lock(mutex_);
  // A send never overtakes one that waits on the same topic: the chat reads them in order.
  if (auto found = topics_.find(topic); found != topics_.end() && !found->second.empty()) {
    return keep_locked(topic, Send{std::move(send_id), std::move(data)});
  }
  // Passed without a move: the bytes are needed again on the next lines if the send has to wait.
  auto result = gossip.publish(topic, data);
  if (result) return LiveOutcome::Published;
  if (no_peers(result)) return keep_locked(topic, Send{std::move(send_id), std::move(data)});
  return LiveOutcome::Failed;
}

LiveOutcome LiveOutbox::keep_locked(const std::string& topic, Send send) {
  // The limit is shared by all topics, so one chat with many waiting sends can leave no room for
  // another.
  if (count_ >= capacity_) {
    spdlog::warn("[LIVE] la cola de envíos en vivo está llena ({}): el envío {} no se guarda", capacity_,
                 truncate_utf8(send.send_id, 8));
    return LiveOutcome::Failed;
  }
  topics_[topic].push_back(std::move(send));
  ++count_;
  return LiveOutcome::Waiting;
}

std::size_t LiveOutbox::waiting(const std::optional<std::string>& topic) const {
  std::lock_guard lock(mutex_);
  if (!topic) return count_;
  auto found = topics_.find(*topic);
  return found == topics_.end() ? 0 : found->second.size();
}

FlushCounts LiveOutbox::flush(GossipPort& gossip, const std::optional<std::string>& topic) {
  std::lock_guard lock(mutex_);
  FlushCounts total;
  for (auto it = topics_.begin(); it != topics_.end();) {
    if (topic && it->first != *topic) {
      ++it;
      continue;
    }
    const FlushCounts counts = flush_topic_locked(gossip, it->first, it->second);
    total.sent += counts.sent;
    total.waiting += counts.waiting;
    total.discarded += counts.discarded;
    // An emptied queue leaves the map here, so topics that have drained do not pile up.
    it = it->second.empty() ? topics_.erase(it) : std::next(it);
  }
  return total;
}

FlushCounts LiveOutbox::flush_topic_locked(GossipPort& gossip, const std::string& topic, std::deque<Send>& sends) {
  FlushCounts counts;
  while (!sends.empty()) {
    // The send stays at the front until its result is known, so a break leaves it first in line.
    // With three sends, of which the first goes out, the second is refused for another reason and
    // the third finds no peers, the counts are sent 1, discarded 1, waiting 1.
    auto result = gossip.publish(topic, sends.front().data);
    if (no_peers(result)) break;
    if (result) {
      ++counts.sent;
    } else {
      ++counts.discarded;
    }
    sends.pop_front();
    --count_;
  }
  counts.waiting = sends.size();
  return counts;
}

}  // namespace corvetail::app::swarm_task
