#include "app/swarm_task/messages/live_outbox.hpp"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <unordered_set>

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

bool duplicate(const PublishResult& result) {
  return !result && result.error().kind == p2p::gossipsub::PublishError::Kind::Duplicate;
}

constexpr std::int64_t kBlockedChatState = 3;

/// What the store says of whom a stored send is for.
struct Judged {
  /// Absent: the private chat or group is gone (or the chat blocked), its sends with it.
  std::optional<LiveAudience> audience;
  /// The store could not tell; the row waits for the next start.
  bool unknown = false;
};

Judged judge_audience(core::SqliteStore& store, const std::string& group_id) {
  auto chat = core::get_direct_chat(store, group_id);
  if (!chat) return {std::nullopt, true};
  if (*chat) {
    if ((**chat).state == kBlockedChatState) return {};
    return {LiveAudience::PrivateChat, false};
  }
  auto group = core::get_group(store, group_id);
  if (!group) return {std::nullopt, true};
  if (*group) return {LiveAudience::Group, false};
  return {};
}

}  // namespace

void LiveOutbox::count_members_with(MemberTest test) {
  std::lock_guard lock(mutex_);
  member_test_ = std::move(test);
}

bool LiveOutbox::counts(const std::string& topic, LiveAudience audience, const p2p::PeerId& peer) const {
  return audience == LiveAudience::PrivateChat || !member_test_ || member_test_(topic, peer);
}

bool LiveOutbox::listened_locked(GossipPort& gossip, const std::string& topic, LiveAudience audience) const {
  const auto peers = gossip.topic_peers(topic);
  return std::any_of(peers.begin(), peers.end(), [&](const p2p::PeerId& peer) { return counts(topic, audience, peer); });
}

std::size_t LiveOutbox::topic_sends(LiveAudience audience) const {
  return audience == LiveAudience::PrivateChat ? limits_.chat_topic_sends : limits_.group_topic_sends;
}

bool LiveOutbox::has_room_locked(const Topic& queued, std::size_t bytes) const {
  // A topic's first send is always taken, whatever its size, when the whole outbox has room.
  const bool topic_room = queued.sends.empty() || (queued.sends.size() < topic_sends(queued.audience) &&
                                                   queued.bytes + bytes <= limits_.topic_bytes);
  return topic_room && count_ < limits_.total_sends && bytes_ + bytes <= limits_.total_bytes;
}

LiveOutcome LiveOutbox::publish(GossipPort& gossip, const std::string& topic, LiveAudience audience,
                                std::string send_id, Bytes data, std::int64_t now_seconds) {
  std::vector<std::string> gone;
  LiveOutcome outcome;
  {
    std::lock_guard lock(mutex_);
    settle_locked(gone);
    // A send never overtakes one that waits on the same topic: its readers take them in order.
    const auto found = topics_.find(topic);
    const bool behind = found != topics_.end() && (!found->second.sends.empty() || found->second.parked > 0);
    const bool counted = listened_locked(gossip, topic, audience);
    if (behind || !counted) {
      // Whoever listens without counting (a reader not yet known for a member, or a stranger)
      // gets the send now all the same; it waits for a member, to whom a flush sends it again.
      // A member listening gets it in its turn, behind what waits.
      const auto offered = counted || gossip.topic_peers(topic).empty() ? PublishResult{} : gossip.publish(topic, data);
      if (offered || no_peers(offered) || duplicate(offered)) {
        outcome = keep_locked(topic, audience, Send{std::move(send_id), std::move(data), now_seconds});
      } else {
        outcome = LiveOutcome::Failed;
        forget_locked(send_id);
        gone.push_back(std::move(send_id));
      }
    } else if (auto result = gossip.publish(topic, data); no_peers(result)) {
      outcome = keep_locked(topic, audience, Send{std::move(send_id), std::move(data), now_seconds});
    } else if (result) {
      outcome = LiveOutcome::Published;
      forget_locked(send_id);
      taken_locked(gossip, topic, audience, Send{std::move(send_id), std::move(data), now_seconds}, gone);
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
  std::lock_guard lock(mutex_);
  return keep_locked(topic, audience, Send{std::move(send_id), std::move(data), created_at});
}

LiveOutcome LiveOutbox::keep_locked(const std::string& topic, LiveAudience audience, Send send, bool repeat) {
  if (repeat) forget_locked(send.send_id);
  auto& queued = topics_[topic];
  queued.audience = audience;
  // Once something of the topic is parked, later sends park behind it: read back in the table's
  // order, they keep the order they were written in.
  if (queued.parked > 0 || !has_room_locked(queued, send.data.size())) {
    ++queued.parked;
    ++parked_;
    return LiveOutcome::Waiting;
  }
  // After every send of the same time or earlier, so equal times keep their arrival order.
  const auto at = std::upper_bound(queued.sends.begin(), queued.sends.end(), send.created_at,
                                   [](std::int64_t time, const Send& kept) { return time < kept.created_at; });
  queued.bytes += send.data.size();
  bytes_ += send.data.size();
  ++count_;
  queued.sends.insert(at, std::move(send));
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
    it = queued.sends.empty() && queued.parked == 0 ? topics_.erase(it) : std::next(it);
  }
}

void LiveOutbox::taken_locked(GossipPort& gossip, const std::string& topic, LiveAudience audience, Send send,
                              std::vector<std::string>& gone) {
  const p2p::Instant until = now_() + kLiveSettleTime;
  if (auto earlier = taken_.find(send.send_id); earlier != taken_.end()) drop_taken_locked(earlier);
  Taken taken{until, topic, std::nullopt};
  const auto [kept, first] = kept_.try_emplace(topic, Kept{audience, 0, {}});
  // The flood reached everyone on the topic now: who held every earlier copy and is still there
  // holds this one too; for a topic's first copy, that is everyone there who counts.
  const auto peers = gossip.topic_peers(topic);
  auto& served = kept->second.served;
  if (first) {
    for (const auto& peer : peers) {
      if (counts(topic, audience, peer)) served.insert(peer);
    }
  } else {
    const std::set<p2p::PeerId> on_topic(peers.begin(), peers.end());
    std::erase_if(served, [&](const p2p::PeerId& peer) { return !on_topic.contains(peer); });
  }
  taken_bytes_ += send.data.size();
  ++kept->second.copies;
  taken.copy = std::move(send.data);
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
  if (auto kept = kept_.find(taken.topic); kept != kept_.end() && --kept->second.copies == 0) kept_.erase(kept);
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
    auto kept = kept_.find(topic);
    if (kept != kept_.end() && !kept->second.served.contains(subscriber) &&
        counts(topic, kept->second.audience, subscriber)) {
      sent = resend_copies_locked(gossip, topic, kept->second, subscriber);
    }
  }
  delete_rows(std::move(gone));
  return sent;
}

std::size_t LiveOutbox::resend_to_members(GossipPort& gossip) {
  std::vector<std::string> gone;
  std::size_t sent = 0;
  {
    std::lock_guard lock(mutex_);
    settle_locked(gone);
    for (auto& [topic, kept] : kept_) {
      for (const auto& peer : gossip.topic_peers(topic)) {
        if (!kept.served.contains(peer) && counts(topic, kept.audience, peer)) {
          sent += resend_copies_locked(gossip, topic, kept, peer);
        }
      }
    }
  }
  delete_rows(std::move(gone));
  return sent;
}

PublishResult LiveOutbox::publish_again_to_counted(GossipPort& gossip, const std::string& topic, LiveAudience audience,
                                                   const Bytes& data) const {
  PublishResult taken = tl::unexpected(
      p2p::gossipsub::PublishError{p2p::gossipsub::PublishError::Kind::InsufficientPeers, std::nullopt, std::nullopt});
  for (const auto& peer : gossip.topic_peers(topic)) {
    if (!counts(topic, audience, peer)) continue;
    if (auto again = gossip.publish_again_to(topic, data, peer); again && !taken) taken = std::move(again);
  }
  return taken;
}

std::size_t LiveOutbox::resend_copies_locked(GossipPort& gossip, const std::string& topic, Kept& kept,
                                             const p2p::PeerId& subscriber) {
  std::size_t sent = 0;
  for (const auto& entry : settling_) {
    auto found = taken_.find(entry.send_id);
    if (found == taken_.end() || found->second.until != entry.until) continue;
    const Taken& taken = found->second;
    if (taken.topic != topic || !taken.copy) continue;
    // Gossip's duplicate cache still holds the id of the first copy: only publishing again passes.
    if (!gossip.publish_again_to(topic, *taken.copy, subscriber)) return sent;
    ++sent;
  }
  kept.served.insert(subscriber);
  return sent;
}

void LiveOutbox::unsubscribed(const std::string& topic, const p2p::PeerId& peer) {
  std::lock_guard lock(mutex_);
  if (auto kept = kept_.find(topic); kept != kept_.end()) kept->second.served.erase(peer);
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
  if (!topic) return count_ + parked_;
  auto found = topics_.find(*topic);
  return found == topics_.end() ? 0 : found->second.sends.size() + found->second.parked;
}

std::size_t LiveOutbox::settling() const {
  std::lock_guard lock(mutex_);
  return taken_.size();
}

FlushCounts LiveOutbox::flush(GossipPort& gossip, const std::optional<std::string>& topic) {
  FlushCounts total;
  std::size_t budget = kLiveFlushBatch;
  // The first pass takes every topic asked; each later one only those just read back from the
  // table, until the batch is spent or nothing more comes back.
  std::optional<std::set<std::string>> again;
  for (;;) {
    std::vector<std::string> gone;
    std::vector<std::string> refills;
    {
      std::lock_guard lock(mutex_);
      settle_locked(gone);
      for (auto it = topics_.begin(); it != topics_.end();) {
        if ((topic && it->first != *topic) || (again && !again->contains(it->first))) {
          ++it;
          continue;
        }
        auto& queued = it->second;
        const FlushCounts counts = flush_topic_locked(gossip, it->first, queued, budget, gone);
        total.sent += counts.sent;
        total.discarded += counts.discarded;
        if (queued.sends.empty() && queued.parked > 0 && store_ && listened_locked(gossip, it->first, queued.audience)) {
          refills.push_back(it->first);
        }
        it = queued.sends.empty() && queued.parked == 0 ? topics_.erase(it) : std::next(it);
      }
    }
    delete_rows(std::move(gone));
    // Only a topic that got sends back goes round again: one whose table cannot be read, or that
    // finds memory full, waits for the next flush instead of spinning on it.
    std::set<std::string> refilled;
    for (const auto& parked : refills) {
      if (refill(parked)) refilled.insert(parked);
    }
    if (refilled.empty() || budget == 0) break;
    again = std::move(refilled);
  }
  total.waiting = waiting(topic);
  return total;
}

FlushCounts LiveOutbox::flush_topic_locked(GossipPort& gossip, const std::string& topic, Topic& queued,
                                           std::size_t& budget, std::vector<std::string>& gone) {
  FlushCounts counts;
  if (queued.sends.empty() || !listened_locked(gossip, topic, queued.audience)) return counts;
  while (!queued.sends.empty() && budget > 0) {
    auto result = gossip.publish(topic, queued.sends.front().data);
    // Offered a moment ago to whoever listened then: the members go on to get it now.
    if (duplicate(result)) result = publish_again_to_counted(gossip, topic, queued.audience, queued.sends.front().data);
    if (no_peers(result)) break;
    --budget;
    Send sent = pop_front_locked(queued);
    if (result) {
      ++counts.sent;
      taken_locked(gossip, topic, queued.audience, std::move(sent), gone);
    } else {
      ++counts.discarded;
      gone.push_back(std::move(sent.send_id));
    }
  }
  return counts;
}

bool LiveOutbox::refill(const std::string& topic) {
  const auto group_id = core::group_id_from_topic(topic);
  core::SqliteStorePtr store;
  {
    std::lock_guard lock(mutex_);
    store = store_;
  }
  if (!group_id || !store) return false;
  // The table is read without the lock: sends and flushes meanwhile only park behind, and what
  // was read is judged again under the lock.
  auto heads = core::list_live_outbox_heads_of(*store, *group_id);
  if (!heads) {
    spdlog::warn("[LIVE] no se pudieron leer los envíos aparcados de {}: {}; se reintenta en la próxima salida",
                 truncate_utf8(*group_id, 8), heads.error().message);
    return false;
  }
  std::vector<std::string> chosen;
  {
    std::lock_guard lock(mutex_);
    auto found = topics_.find(topic);
    if (found == topics_.end() || found->second.parked == 0) return false;
    const auto& queued = found->second;
    const std::size_t bound = topic_sends(queued.audience);
    const std::size_t room = std::min(bound - std::min(queued.sends.size(), bound),
                                      limits_.total_sends - std::min(count_, limits_.total_sends));
    const auto held = [&](const std::string& id) {
      return taken_.contains(id) || std::any_of(queued.sends.begin(), queued.sends.end(),
                                                [&](const Send& send) { return send.send_id == id; });
    };
    for (const auto& head : *heads) {
      if (chosen.size() == room) break;
      if (!held(head.msg_id)) chosen.push_back(head.msg_id);
    }
  }
  auto envelopes = core::get_live_outbox_envelopes(*store, chosen);
  if (!envelopes) {
    spdlog::warn("[LIVE] no se pudieron leer los envíos aparcados de {}: {}; se reintenta en la próxima salida",
                 truncate_utf8(*group_id, 8), envelopes.error().message);
    return false;
  }
  const std::unordered_set<std::string> asked(chosen.begin(), chosen.end());
  std::lock_guard lock(mutex_);
  auto found = topics_.find(topic);
  if (found == topics_.end()) return false;  // forgotten meanwhile
  auto& queued = found->second;
  std::unordered_set<std::string> in_memory;
  for (const auto& send : queued.sends) in_memory.insert(send.send_id);
  // The table's rows of the topic that are neither in memory nor settling are its parked sends:
  // they come back in order until one does not fit, and the count is the table's from here on.
  std::size_t still_parked = 0;
  std::size_t brought = 0;
  bool full = false;
  for (const auto& head : *heads) {
    if (taken_.contains(head.msg_id) || in_memory.contains(head.msg_id)) continue;
    if (!full) {
      auto envelope = envelopes->find(head.msg_id);
      if (envelope == envelopes->end() && asked.contains(head.msg_id)) continue;  // its row left meanwhile
      if (envelope != envelopes->end() && has_room_locked(queued, envelope->second.size())) {
        queued.bytes += envelope->second.size();
        bytes_ += envelope->second.size();
        ++count_;
        queued.sends.push_back(Send{head.msg_id, std::move(envelope->second), head.created_at});
        in_memory.insert(head.msg_id);
        ++brought;
        continue;
      }
      full = true;
    }
    ++still_parked;
  }
  parked_ = parked_ - queued.parked + still_parked;
  queued.parked = still_parked;
  if (queued.sends.empty() && queued.parked == 0) topics_.erase(found);
  return brought > 0;
}

std::size_t LiveOutbox::forget_topic(const std::string& topic) {
  std::vector<std::string> gone;
  std::size_t dropped = 0;
  core::SqliteStorePtr store;
  RunBlocking run;
  {
    std::lock_guard lock(mutex_);
    if (auto found = topics_.find(topic); found != topics_.end()) {
      dropped = found->second.sends.size() + found->second.parked;
      parked_ -= found->second.parked;
      while (!found->second.sends.empty()) gone.push_back(pop_front_locked(found->second).send_id);
      topics_.erase(found);
    }
    // What gossip took a moment ago must not go again to the person blocked either.
    for (auto it = taken_.begin(); it != taken_.end();) {
      if (it->second.topic != topic) {
        ++it;
        continue;
      }
      gone.push_back(it->first);
      auto next = std::next(it);
      drop_taken_locked(it);
      it = next;
    }
    store = store_;
    run = run_blocking_;
  }
  delete_rows(std::move(gone));
  // Parked sends are rows only.
  const auto group_id = core::group_id_from_topic(topic);
  if (store && group_id) {
    auto job = [store, id = *group_id] { (void)core::delete_live_outbox_of(*store, id); };
    run ? run(std::move(job)) : job();
  }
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
  auto heads = core::list_live_outbox_heads(*store);
  if (!heads) {
    spdlog::warn("[LIVE] no se pudo leer la cola de envíos: {}; sus envíos esperan al siguiente arranque",
                 heads.error().message);
    return waiting();
  }
  const std::int64_t cutoff = now_seconds - kLiveOutboxMaxAgeSeconds;
  std::map<std::string, Judged> judged;
  std::vector<std::string> gone;
  std::size_t unknown = 0;
  struct Back {
    core::LiveOutboxHead head;
    LiveAudience audience;
  };
  std::vector<Back> back;
  for (auto& head : *heads) {
    if (head.created_at < cutoff) {
      gone.push_back(std::move(head.msg_id));
      continue;
    }
    auto [verdict, first] = judged.try_emplace(head.group_id);
    if (first) verdict->second = judge_audience(*store, head.group_id);
    if (verdict->second.unknown) {
      ++unknown;
    } else if (!verdict->second.audience) {
      gone.push_back(std::move(head.msg_id));
    } else {
      back.push_back(Back{std::move(head), *verdict->second.audience});
    }
  }
  if (unknown > 0) {
    spdlog::warn("[LIVE] {} envío(s) sin saber si su grupo o chat sigue: esperan al siguiente arranque", unknown);
  }
  // What memory can hold is read whole; the rest stays parked in the table, in its order.
  std::vector<std::string> loaded;
  {
    std::lock_guard lock(mutex_);
    std::map<std::string, std::size_t> held;
    std::size_t total = count_;
    for (const auto& [head, audience] : back) {
      auto& topic_held = held[head.group_id];
      if (total < limits_.total_sends && topic_held < topic_sends(audience)) {
        ++topic_held;
        ++total;
        loaded.push_back(head.msg_id);
      }
    }
  }
  auto envelopes = core::get_live_outbox_envelopes(*store, loaded);
  if (!envelopes) {
    spdlog::warn("[LIVE] no se pudieron leer los envíos guardados: {}; quedan aparcados", envelopes.error().message);
    envelopes = std::map<std::string, Bytes>{};
  }
  {
    std::lock_guard lock(mutex_);
    for (auto& [head, audience] : back) {
      const std::string topic = core::group_topic(head.group_id);
      auto envelope = envelopes->find(head.msg_id);
      if (envelope == envelopes->end()) {
        auto& queued = topics_[topic];
        queued.audience = audience;
        ++queued.parked;
        ++parked_;
        continue;
      }
      // The table holds one row per id: nothing to replace.
      (void)keep_locked(topic, audience, Send{std::move(head.msg_id), std::move(envelope->second), head.created_at},
                        false);
    }
  }
  delete_rows(std::move(gone));
  return waiting();
}

std::optional<std::string> LiveOutbox::refusal(const std::string& group_id, LiveAudience audience) const {
  const std::string topic = core::group_topic(group_id);
  std::lock_guard lock(mutex_);
  const auto found = topics_.find(topic);
  const std::size_t here = found == topics_.end() ? 0 : found->second.sends.size() + found->second.parked;
  const std::size_t bound = topic_sends(audience);
  if (here >= bound) {
    return audience == LiveAudience::PrivateChat
               ? fmt::format("No se envía: {} mensajes de este chat esperan ya a que se conecte la otra persona. "
                             "Cuando salgan podrás enviar más.",
                             bound)
               : fmt::format("No se envía: {} mensajes de este grupo esperan ya a que se conecte alguien del grupo. "
                             "Cuando salgan podrás enviar más.",
                             bound);
  }
  if (count_ + parked_ >= limits_.total_sends) {
    return fmt::format("No se envía: {} mensajes esperan ya a que se conecte alguien de sus grupos o chats. "
                       "Cuando salgan podrás enviar más.",
                       limits_.total_sends);
  }
  return std::nullopt;
}

void LiveOutbox::park(const std::string& group_id, LiveAudience audience) {
  std::lock_guard lock(mutex_);
  auto& queued = topics_[core::group_topic(group_id)];
  queued.audience = audience;
  ++queued.parked;
  ++parked_;
}

}  // namespace corvetail::app::swarm_task
