#include "app/swarm_task/messages/live_outbox.hpp"

#include <spdlog/spdlog.h>

#include <algorithm>

#include "app/program/log_text.hpp"
#include "core/identity/topics.hpp"
#include "core/store/live_outbox_rows.hpp"
#include "core/store/pchat_direct_chats.hpp"

namespace corvetail::app::swarm_task {
namespace {

bool no_peers(const PublishResult& result) {
  return !result && result.error().kind == p2p::gossipsub::PublishError::Kind::InsufficientPeers;
}

constexpr std::int64_t kBlockedChatState = 3;

/// A stored send comes back only for a chat that still exists, is not blocked and is recent.
bool worth_restoring(core::SqliteStore& store, const core::LiveOutboxRow& row, std::int64_t cutoff) {
  if (row.created_at < cutoff) return false;
  auto chat = core::get_direct_chat(store, row.group_id);
  return chat && *chat && (**chat).state != kBlockedChatState;
}

}  // namespace

LiveOutcome LiveOutbox::publish(GossipPort& gossip, const std::string& topic, std::string send_id, Bytes data,
                                std::int64_t now_seconds) {
  std::vector<std::string> gone;
  LiveOutcome outcome;
  {
    std::lock_guard lock(mutex_);
    // A send never overtakes one that waits on the same topic: the chat reads them in order.
    if (auto found = topics_.find(topic); found != topics_.end() && !found->second.empty()) {
      outcome = keep_locked(topic, Send{std::move(send_id), std::move(data), now_seconds}, gone);
    } else if (auto result = gossip.publish(topic, data); no_peers(result)) {
      outcome = keep_locked(topic, Send{std::move(send_id), std::move(data), now_seconds}, gone);
    } else {
      outcome = result ? LiveOutcome::Published : LiveOutcome::Failed;
      forget_locked(send_id);
      gone.push_back(std::move(send_id));
    }
  }
  delete_rows(std::move(gone));
  return outcome;
}

LiveOutcome LiveOutbox::enqueue(const std::string& topic, std::string send_id, Bytes data, std::int64_t created_at) {
  std::vector<std::string> gone;
  LiveOutcome outcome;
  {
    std::lock_guard lock(mutex_);
    outcome = keep_locked(topic, Send{std::move(send_id), std::move(data), created_at}, gone);
  }
  delete_rows(std::move(gone));
  return outcome;
}

LiveOutcome LiveOutbox::keep_locked(const std::string& topic, Send send, std::vector<std::string>& gone) {
  forget_locked(send.send_id);
  if (count_ >= capacity_) {
    spdlog::warn("[LIVE] la cola de envíos en vivo está llena ({}): el envío {} no se guarda", capacity_,
                 truncate_utf8(send.send_id, 8));
    return LiveOutcome::Failed;
  }
  auto& sends = topics_[topic];
  // After every send of the same time or earlier, so equal times keep their arrival order.
  const auto at = std::upper_bound(sends.begin(), sends.end(), send.created_at,
                                   [](std::int64_t time, const Send& queued) { return time < queued.created_at; });
  sends.insert(at, std::move(send));
  ++count_;
  if (sends.size() > topic_capacity_) {
    gone.push_back(std::move(sends.front().send_id));
    sends.pop_front();
    --count_;
  }
  return LiveOutcome::Waiting;
}

void LiveOutbox::forget_locked(const std::string& send_id) {
  for (auto it = topics_.begin(); it != topics_.end();) {
    count_ -= std::erase_if(it->second, [&](const Send& send) { return send.send_id == send_id; });
    it = it->second.empty() ? topics_.erase(it) : std::next(it);
  }
}

std::size_t LiveOutbox::waiting(const std::optional<std::string>& topic) const {
  std::lock_guard lock(mutex_);
  if (!topic) return count_;
  auto found = topics_.find(*topic);
  return found == topics_.end() ? 0 : found->second.size();
}

FlushCounts LiveOutbox::flush(GossipPort& gossip, const std::optional<std::string>& topic) {
  std::vector<std::string> gone;
  FlushCounts total;
  {
    std::lock_guard lock(mutex_);
    for (auto it = topics_.begin(); it != topics_.end();) {
      if (topic && it->first != *topic) {
        ++it;
        continue;
      }
      const FlushCounts counts = flush_topic_locked(gossip, it->first, it->second, gone);
      total.sent += counts.sent;
      total.waiting += counts.waiting;
      total.discarded += counts.discarded;
      it = it->second.empty() ? topics_.erase(it) : std::next(it);
    }
  }
  delete_rows(std::move(gone));
  return total;
}

FlushCounts LiveOutbox::flush_topic_locked(GossipPort& gossip, const std::string& topic, std::deque<Send>& sends,
                                           std::vector<std::string>& gone) {
  FlushCounts counts;
  while (!sends.empty()) {
    auto result = gossip.publish(topic, sends.front().data);
    if (no_peers(result)) break;
    if (result) {
      ++counts.sent;
    } else {
      ++counts.discarded;
    }
    gone.push_back(std::move(sends.front().send_id));
    sends.pop_front();
    --count_;
  }
  counts.waiting = sends.size();
  return counts;
}

std::size_t LiveOutbox::forget_topic(const std::string& topic) {
  std::vector<std::string> gone;
  {
    std::lock_guard lock(mutex_);
    auto found = topics_.find(topic);
    if (found == topics_.end()) return 0;
    for (auto& send : found->second) gone.push_back(std::move(send.send_id));
    count_ -= found->second.size();
    topics_.erase(found);
  }
  const std::size_t dropped = gone.size();
  delete_rows(std::move(gone));
  return dropped;
}

void LiveOutbox::attach_store(core::SqliteStorePtr store, RunBlocking run_blocking) {
  std::lock_guard lock(mutex_);
  if (store_ || !store) return;
  store_ = std::move(store);
  run_blocking_ = std::move(run_blocking);
}

void LiveOutbox::delete_rows(std::vector<std::string> ids) {
  if (ids.empty()) return;
  core::SqliteStorePtr store;
  RunBlocking run;
  {
    std::lock_guard lock(mutex_);
    store = store_;
    run = run_blocking_;
  }
  if (!store) return;
  // A row that cannot be deleted comes back at the next start and is judged again there.
  auto job = [store, ids = std::move(ids)] {
    for (const auto& id : ids) (void)core::delete_live_outbox(*store, id);
  };
  if (run) {
    run(std::move(job));
  } else {
    job();
  }
}

std::size_t LiveOutbox::restore(core::SqliteStorePtr store, RunBlocking run_blocking, std::int64_t now_seconds) {
  attach_store(store, std::move(run_blocking));
  if (!store) return waiting();
  auto rows = core::list_live_outbox(*store);
  if (!rows) return waiting();
  const std::int64_t cutoff = now_seconds - kLiveOutboxMaxAgeSeconds;
  std::vector<std::string> gone;
  for (auto& row : *rows) {
    if (!worth_restoring(*store, row, cutoff)) {
      gone.push_back(std::move(row.msg_id));
      continue;
    }
    enqueue(core::group_topic(row.group_id), std::move(row.msg_id), std::move(row.envelope), row.created_at);
  }
  delete_rows(std::move(gone));
  return waiting();
}

}  // namespace corvetail::app::swarm_task
