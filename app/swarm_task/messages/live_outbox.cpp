#include "app/swarm_task/messages/live_outbox.hpp"

#include <spdlog/spdlog.h>

#include <algorithm>

#include "app/program/log_text.hpp"
#include "core/identity/topics.hpp"
#include "core/store/groups.hpp"
#include "core/store/live_outbox_rows.hpp"
#include "core/store/pchat_direct_chats.hpp"

namespace corvetail::app::swarm_task {
namespace {

bool no_peers(const PublishResult& result) {
  return !result && result.error().kind == p2p::gossipsub::PublishError::Kind::InsufficientPeers;
}

constexpr std::int64_t kBlockedChatState = 3;

/// Whom a stored send is for, when it may still go: a private chat that exists and is not
/// blocked, or a group the account still holds. A store that cannot tell keeps nothing.
std::optional<LiveAudience> audience_still_there(core::SqliteStore& store, const core::LiveOutboxRow& row) {
  auto chat = core::get_direct_chat(store, row.group_id);
  if (!chat) return std::nullopt;
  if (*chat) {
    if ((**chat).state == kBlockedChatState) return std::nullopt;
    return LiveAudience::PrivateChat;
  }
  auto group = core::get_group(store, row.group_id);
  if (group && *group) return LiveAudience::Group;
  return std::nullopt;
}

}  // namespace

LiveOutcome LiveOutbox::publish(GossipPort& gossip, const std::string& topic, LiveAudience audience,
                                std::string send_id, Bytes data, std::int64_t now_seconds) {
  std::vector<std::string> gone;
  LiveOutcome outcome;
  {
    std::lock_guard lock(mutex_);
    settle_locked(gone);
    // A send never overtakes one that waits on the same topic: its readers take them in order.
    if (auto found = topics_.find(topic); found != topics_.end() && !found->second.sends.empty()) {
      outcome = keep_locked(topic, audience, Send{std::move(send_id), std::move(data), now_seconds}, gone);
    } else if (auto result = gossip.publish(topic, data); no_peers(result)) {
      outcome = keep_locked(topic, audience, Send{std::move(send_id), std::move(data), now_seconds}, gone);
    } else if (result) {
      outcome = LiveOutcome::Published;
      forget_locked(send_id);
      taken_locked(topic, audience, Send{std::move(send_id), std::move(data), now_seconds}, gone);
    } else {
      outcome = LiveOutcome::Failed;
      forget_locked(send_id);
      gone.push_back(std::move(send_id));
    }
  }
  delete_rows(std::move(gone));
  return outcome;
}

LiveOutcome LiveOutbox::enqueue(const std::string& topic, LiveAudience audience, std::string send_id, Bytes data,
                                std::int64_t created_at) {
  std::vector<std::string> gone;
  LiveOutcome outcome;
  {
    std::lock_guard lock(mutex_);
    outcome = keep_locked(topic, audience, Send{std::move(send_id), std::move(data), created_at}, gone);
  }
  delete_rows(std::move(gone));
  return outcome;
}

std::size_t LiveOutbox::topic_sends(LiveAudience audience) const {
  return audience == LiveAudience::PrivateChat ? limits_.chat_topic_sends : limits_.group_topic_sends;
}

LiveOutcome LiveOutbox::keep_locked(const std::string& topic, LiveAudience audience, Send send,
                                    std::vector<std::string>& gone) {
  forget_locked(send.send_id);
  if (count_ >= limits_.total_sends || bytes_ + send.data.size() > limits_.total_bytes) {
    spdlog::warn("[LIVE] la cola de envíos en vivo está llena ({}): el envío {} no se guarda", count_,
                 truncate_utf8(send.send_id, 8));
    return LiveOutcome::Failed;
  }
  auto& queued = topics_[topic];
  queued.audience = audience;
  // After every send of the same time or earlier, so equal times keep their arrival order.
  const auto at = std::upper_bound(queued.sends.begin(), queued.sends.end(), send.created_at,
                                   [](std::int64_t time, const Send& kept) { return time < kept.created_at; });
  queued.bytes += send.data.size();
  bytes_ += send.data.size();
  ++count_;
  queued.sends.insert(at, std::move(send));
  while (queued.sends.size() > 1 &&
         (queued.sends.size() > topic_sends(audience) || queued.bytes > limits_.topic_bytes)) {
    gone.push_back(pop_front_locked(queued).send_id);
  }
  return LiveOutcome::Waiting;
}

LiveOutbox::Send LiveOutbox::pop_front_locked(Topic& queued) {
  Send front = std::move(queued.sends.front());
  queued.sends.pop_front();
  queued.bytes -= front.data.size();
  bytes_ -= front.data.size();
  --count_;
  return front;
}

void LiveOutbox::forget_locked(const std::string& send_id) {
  if (auto taken = taken_.find(send_id); taken != taken_.end()) drop_taken_locked(taken);
  for (auto it = topics_.begin(); it != topics_.end();) {
    auto& queued = it->second;
    for (auto send = queued.sends.begin(); send != queued.sends.end();) {
      if (send->send_id != send_id) {
        ++send;
        continue;
      }
      queued.bytes -= send->data.size();
      bytes_ -= send->data.size();
      --count_;
      send = queued.sends.erase(send);
    }
    it = queued.sends.empty() ? topics_.erase(it) : std::next(it);
  }
}

void LiveOutbox::taken_locked(const std::string& topic, LiveAudience audience, Send send,
                              std::vector<std::string>& gone) {
  const p2p::Instant until = now_() + kLiveSettleTime;
  if (auto earlier = taken_.find(send.send_id); earlier != taken_.end()) drop_taken_locked(earlier);
  Taken taken{until, topic, std::nullopt, {}};
  if (audience == LiveAudience::PrivateChat) {
    taken_bytes_ += send.data.size();
    ++copies_by_topic_[topic];
    taken.copy = std::move(send.data);
  }
  taken_.emplace(send.send_id, std::move(taken));
  settling_.push_back(Settling{until, std::move(send.send_id)});
  // Beyond the bound the rows that settled longest go first, before their time.
  while (taken_.size() > limits_.settling_rows && !settling_.empty()) {
    Settling oldest = std::move(settling_.front());
    settling_.pop_front();
    auto found = taken_.find(oldest.send_id);
    if (found == taken_.end() || found->second.until != oldest.until) continue;
    drop_taken_locked(found);
    gone.push_back(std::move(oldest.send_id));
  }
  // Beyond the bytes bound the oldest copies go; their rows still settle in their time.
  for (auto it = settling_.begin(); taken_bytes_ > limits_.settling_bytes && it != settling_.end(); ++it) {
    auto found = taken_.find(it->send_id);
    if (found == taken_.end() || found->second.until != it->until) continue;
    drop_copy_locked(found->second);
  }
}

void LiveOutbox::drop_copy_locked(Taken& taken) {
  if (!taken.copy) return;
  taken_bytes_ -= taken.copy->size();
  taken.copy.reset();
  if (auto count = copies_by_topic_.find(taken.topic); --count->second == 0) copies_by_topic_.erase(count);
}

void LiveOutbox::drop_taken_locked(std::unordered_map<std::string, Taken>::iterator taken) {
  drop_copy_locked(taken->second);
  taken_.erase(taken);
}

void LiveOutbox::settle_locked(std::vector<std::string>& gone) {
  const p2p::Instant now = now_();
  while (!settling_.empty() && settling_.front().until <= now) {
    Settling due = std::move(settling_.front());
    settling_.pop_front();
    // An id sent again since keeps its row for that later send.
    auto found = taken_.find(due.send_id);
    if (found == taken_.end() || found->second.until != due.until) continue;
    drop_taken_locked(found);
    gone.push_back(std::move(due.send_id));
  }
}

std::size_t LiveOutbox::resend_settling(GossipPort& gossip, const std::string& topic, const p2p::PeerId& subscriber) {
  std::vector<std::string> gone;
  std::size_t sent = 0;
  {
    std::lock_guard lock(mutex_);
    settle_locked(gone);
    if (copies_by_topic_.contains(topic)) sent = resend_copies_locked(gossip, topic, subscriber);
  }
  delete_rows(std::move(gone));
  return sent;
}

std::size_t LiveOutbox::resend_copies_locked(GossipPort& gossip, const std::string& topic,
                                             const p2p::PeerId& subscriber) {
  std::size_t sent = 0;
  for (const auto& entry : settling_) {
    auto found = taken_.find(entry.send_id);
    if (found == taken_.end() || found->second.until != entry.until) continue;
    Taken& taken = found->second;
    if (taken.topic != topic || !taken.copy) continue;
    if (std::find(taken.resent_for.begin(), taken.resent_for.end(), subscriber) != taken.resent_for.end()) continue;
    // Gossip's duplicate cache still holds the id of the first copy: only publishing again passes.
    if (!gossip.publish_again(topic, *taken.copy)) break;
    taken.resent_for.push_back(subscriber);
    ++sent;
  }
  return sent;
}

void LiveOutbox::settle() {
  std::vector<std::string> gone;
  {
    std::lock_guard lock(mutex_);
    settle_locked(gone);
  }
  delete_rows(std::move(gone));
}

std::size_t LiveOutbox::waiting(const std::optional<std::string>& topic) const {
  std::lock_guard lock(mutex_);
  if (!topic) return count_;
  auto found = topics_.find(*topic);
  return found == topics_.end() ? 0 : found->second.sends.size();
}

std::size_t LiveOutbox::settling() const {
  std::lock_guard lock(mutex_);
  return taken_.size();
}

FlushCounts LiveOutbox::flush(GossipPort& gossip, const std::optional<std::string>& topic) {
  std::vector<std::string> gone;
  FlushCounts total;
  {
    std::lock_guard lock(mutex_);
    settle_locked(gone);
    for (auto it = topics_.begin(); it != topics_.end();) {
      if (topic && it->first != *topic) {
        ++it;
        continue;
      }
      const FlushCounts counts = flush_topic_locked(gossip, it->first, it->second, gone);
      total.sent += counts.sent;
      total.waiting += counts.waiting;
      total.discarded += counts.discarded;
      it = it->second.sends.empty() ? topics_.erase(it) : std::next(it);
    }
  }
  delete_rows(std::move(gone));
  return total;
}

FlushCounts LiveOutbox::flush_topic_locked(GossipPort& gossip, const std::string& topic, Topic& queued,
                                           std::vector<std::string>& gone) {
  FlushCounts counts;
  while (!queued.sends.empty()) {
    auto result = gossip.publish(topic, queued.sends.front().data);
    if (no_peers(result)) break;
    Send sent = pop_front_locked(queued);
    if (result) {
      ++counts.sent;
      taken_locked(topic, queued.audience, std::move(sent), gone);
    } else {
      ++counts.discarded;
      gone.push_back(std::move(sent.send_id));
    }
  }
  counts.waiting = queued.sends.size();
  return counts;
}

std::size_t LiveOutbox::forget_topic(const std::string& topic) {
  std::vector<std::string> gone;
  {
    std::lock_guard lock(mutex_);
    auto found = topics_.find(topic);
    if (found == topics_.end()) return 0;
    while (!found->second.sends.empty()) gone.push_back(pop_front_locked(found->second).send_id);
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
  auto job = [store, ids = std::move(ids)] { (void)core::delete_live_outbox(*store, ids); };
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
    const auto audience = row.created_at < cutoff ? std::nullopt : audience_still_there(*store, row);
    if (!audience) {
      gone.push_back(std::move(row.msg_id));
      continue;
    }
    enqueue(core::group_topic(row.group_id), *audience, std::move(row.msg_id), std::move(row.envelope),
            row.created_at);
  }
  delete_rows(std::move(gone));
  return waiting();
}

}  // namespace corvetail::app::swarm_task
