#include "app/swarm_task/messages/live_outbox.hpp"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <atomic>
#include <unordered_set>

#include "app/program/log_text.hpp"
#include "core/identity/topics.hpp"
#include "core/records/chat_message.hpp"
#include "core/records/gossip_envelope.hpp"
#include "core/store/groups.hpp"
#include "core/store/known_absent.hpp"
#include "core/store/live_given_up_rows.hpp"
#include "core/store/live_outbox_rows.hpp"
#include "core/store/store_clock.hpp"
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

/// The ids among `heads` their writer withdrew (marked deleted here), whose rows an older version
/// kept after the withdrawal. The rows of a group whose marks cannot be read stay.
std::set<std::string> withdrawn_among(core::SqliteStore& store, const std::vector<core::LiveOutboxHead>& heads) {
  std::map<std::string, std::vector<std::string>> by_group;
  for (const auto& head : heads) by_group[head.group_id].push_back(head.msg_id);
  std::set<std::string> withdrawn;
  for (const auto& [group_id, ids] : by_group) {
    auto deleted = core::find_deleted_ids(store, group_id, ids);
    if (!deleted) {
      spdlog::warn("[LIVE] no se pudo saber qué envíos de {} se retiraron: {}", truncate_utf8(group_id, 8),
                   deleted.error().message);
      continue;
    }
    withdrawn.merge(*deleted);
  }
  return withdrawn;
}

/// A message stored under the send's id: a receiver's store can say whether it holds it. Key
/// events, likes, deletions and cards are not kept by that id.
bool held_by_id(const std::string& send_id, ByteView data) {
  auto envelope = core::decode_gossip_envelope(data);
  if (!envelope || envelope->envelope_type != core::envelope_type::chat_message) return false;
  auto message = core::decode_chat_message(envelope->payload);
  return message && message->id == send_id;
}

}  // namespace

void LiveOutbox::count_members_with(MemberTest test) {
  std::lock_guard lock(mutex_);
  member_test_ = std::move(test);
}

void LiveOutbox::hear_answers_from(AnswersTest test) {
  std::lock_guard lock(mutex_);
  answers_ = std::move(test);
}

void LiveOutbox::set_refilled(std::function<void(const std::string& topic)> refilled) {
  std::lock_guard lock(mutex_);
  refilled_ = std::move(refilled);
}

void LiveOutbox::set_marks_changed(std::function<void(const std::string& topic)> changed) {
  std::lock_guard lock(mutex_);
  marks_changed_ = std::move(changed);
}

bool LiveOutbox::counts(const std::string& topic, LiveAudience audience, const p2p::PeerId& peer) const {
  return !member_test_ || member_test_(topic, audience, peer);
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
    const bool withdrawn = arrived_locked(send_id);
    settle_locked(gone);
    // A send never overtakes one that waits on the same topic: its readers take them in order.
    const auto found = topics_.find(topic);
    const bool behind = found != topics_.end() && (!found->second.sends.empty() || found->second.parked > 0);
    const bool counted = listened_locked(gossip, topic, audience);
    if (withdrawn) {
      outcome = LiveOutcome::Failed;
      gone.push_back(std::move(send_id));
    } else if (behind || !counted) {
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
      taken_locked(gossip, topic, audience, Send{std::move(send_id), std::move(data), now_seconds});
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
  {
    std::lock_guard lock(mutex_);
    if (!arrived_locked(send_id)) return keep_locked(topic, audience, Send{std::move(send_id), std::move(data), created_at});
  }
  delete_rows({std::move(send_id)});
  return LiveOutcome::Failed;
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

void LiveOutbox::park_locked(const std::string& topic, LiveAudience audience) {
  auto& queued = topics_[topic];
  queued.audience = audience;
  ++queued.parked;
  ++parked_;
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
  taken_.forget(send_id);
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
    const bool empty = queued.sends.empty() && queued.parked == 0 && queued.reserved == 0 && !queued.refilling;
    it = empty ? topics_.erase(it) : std::next(it);
  }
}

void LiveOutbox::taken_locked(GossipPort& gossip, const std::string& topic, LiveAudience audience, Send send) {
  const auto peers = gossip.topic_peers(topic);
  const auto counted = [&](const p2p::PeerId& peer) { return counts(topic, audience, peer); };
  const bool confirmable = answers_ && held_by_id(send.send_id, send.data);
  // Someone who counts and whose program never answers had it by the flood: for that one, being
  // taken by gossip is all there is, and the row settles at its time as it always did.
  const bool settles = !confirmable || std::any_of(peers.begin(), peers.end(), [&](const p2p::PeerId& peer) {
                         return counted(peer) && !answers_(peer);
                       });
  taken_.take({topic, audience, std::move(send.send_id), std::move(send.data), confirmable, settles}, peers, counted,
              now_());
}

void LiveOutbox::settle_locked(std::vector<std::string>& gone) { taken_.settle(now_(), gone); }

std::size_t LiveOutbox::resend_settling(GossipPort& gossip, const std::string& topic, const p2p::PeerId& subscriber) {
  std::vector<std::string> gone;
  std::size_t sent = 0;
  {
    std::lock_guard lock(mutex_);
    settle_locked(gone);
    const p2p::Instant now = now_();
    const auto audience = taken_.audience_of(topic);
    if (audience && counts(topic, *audience, subscriber)) {
      if (answers_ && answers_(subscriber)) {
        // Its answers will tell what it lacks; what it may have lost while away goes now.
        sent = taken_.resend(gossip, topic, subscriber, now).sent;
      } else if (!taken_.served(topic, subscriber)) {
        const auto resent = taken_.resend(gossip, topic, subscriber, now);
        sent = resent.sent;
        if (resent.whole) taken_.mark_served(topic, subscriber);
        if (sent > 0) taken_.settle_topic(topic, now);
      }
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
    const p2p::Instant now = now_();
    for (const auto& [topic, audience] : taken_.topics()) {
      for (const auto& peer : gossip.topic_peers(topic)) {
        if (taken_.served(topic, peer) || (answers_ && answers_(peer)) || !counts(topic, audience, peer)) continue;
        const auto resent = taken_.resend(gossip, topic, peer, now);
        sent += resent.sent;
        if (resent.whole) taken_.mark_served(topic, peer);
        if (resent.sent > 0) taken_.settle_topic(topic, now);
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

void LiveOutbox::unsubscribed(const std::string& topic, const p2p::PeerId& peer) {
  std::lock_guard lock(mutex_);
  taken_.unsubscribed(topic, peer);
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

std::size_t LiveOutbox::not_taken_locked(const std::string& topic) const {
  const auto found = topics_.find(topic);
  return found == topics_.end() ? 0 : found->second.sends.size() + found->second.parked + found->second.reserved;
}

LiveAwaited LiveOutbox::unconfirmed_locked(const std::string& topic) const {
  const std::size_t taken = taken_.awaiting(topic).sends;
  return {not_taken_locked(topic) + taken, taken};
}

LiveAwaited LiveOutbox::awaited(const std::string& topic) const {
  std::lock_guard lock(mutex_);
  const auto found = topics_.find(topic);
  const bool waits = found != topics_.end() && (!found->second.sends.empty() || found->second.parked > 0);
  if (!waits && !taken_.overdue(topic, now_() - kLiveOverdue)) return {};
  return unconfirmed_locked(topic);
}

std::vector<LiveMark> LiveOutbox::given_up(const std::string& topic) const {
  std::lock_guard lock(mutex_);
  return given_up_.marks(topic);
}

std::optional<LiveAudience> LiveOutbox::audience_locked(const std::string& topic) const {
  if (auto audience = taken_.audience_of(topic)) return audience;
  if (auto found = topics_.find(topic); found != topics_.end()) return found->second.audience;
  return given_up_.audience_of(topic);
}

std::vector<LiveAskTopic> LiveOutbox::ask_topics(p2p::Instant ready_by) const {
  std::lock_guard lock(mutex_);
  std::map<std::string, LiveAskTopic> asked;
  for (const auto& [topic, audience] : taken_.topics()) asked[topic] = {topic, audience, false};
  const auto unanswered = taken_.topics_unanswered(ready_by, now_());
  std::erase_if(asked, [&](const auto& entry) {
    return std::find(unanswered.begin(), unanswered.end(), entry.first) == unanswered.end();
  });
  for (const auto& topic : given_up_.topics_due(now_())) asked[topic] = {topic, *given_up_.audience_of(topic), false};
  for (const auto& [topic, queued] : topics_) {
    if (queued.sends.empty() && queued.parked == 0) continue;
    auto& entry = asked[topic];
    entry.topic = topic;
    entry.audience = queued.audience;
    entry.waiting = true;
  }
  std::vector<LiveAskTopic> out;
  for (auto& [topic, entry] : asked) out.push_back(std::move(entry));
  return out;
}

std::vector<std::string> LiveOutbox::unanswered(const std::string& topic, p2p::Instant ready_by, std::size_t max,
                                                std::optional<p2p::Instant> taken_by) const {
  std::lock_guard lock(mutex_);
  const p2p::Instant now = now_();
  auto ids = taken_.unanswered(topic, ready_by, now, max, taken_by);
  for (auto& id : given_up_.due(topic, now, max - ids.size())) ids.push_back(std::move(id));
  return ids;
}

bool LiveOutbox::counts_on(const std::string& topic, LiveAudience audience, const p2p::PeerId& peer) const {
  std::lock_guard lock(mutex_);
  return counts(topic, audience, peer);
}

LiveAnswered LiveOutbox::answered(GossipPort& gossip, const std::string& topic, const p2p::PeerId& peer,
                                  const std::vector<std::string>& held, const std::vector<std::string>& lacking,
                                  p2p::Instant resend_by, bool holder) {
  LiveAnswered done;
  std::vector<std::string> gone;
  std::vector<std::string> found;
  std::vector<std::string> not_kept;
  std::vector<std::string> gave_way;
  {
    std::lock_guard lock(mutex_);
    settle_locked(gone);
    const auto audience = audience_locked(topic);
    if (!audience || !counts(topic, *audience, peer)) return done;
    const p2p::Instant now = now_();
    auto out = taken_.confirm(topic, held);
    done.confirmed = out.size();
    gone.insert(gone.end(), std::make_move_iterator(out.begin()), std::make_move_iterator(out.end()));
    // Whatever the word, a program that counts holding a send given up shows it arrived.
    std::vector<std::string> looked;
    for (const auto* ids : {&held, &lacking}) {
      std::copy_if(ids->begin(), ids->end(), std::back_inserter(looked),
                   [&](const std::string& id) { return given_up_.contains(id); });
    }
    if (!looked.empty()) {
      given_up_.looked(topic, looked, now, holder);
    } else if (holder) {
      given_up_.heard(topic, now);
    }
    found = given_up_.clear(topic, held);
    done.found = found.size();
    // A program that does not hold the conversation (a device of the other person's that has not
    // got the chat yet, one that does not answer this node) lacks everything: that says nothing
    // of whether the sends arrived. What was taken a moment ago may still be on its way into the
    // peer's store: only what has had time to arrive goes again, or is given up.
    if (holder) {
      auto lacked = taken_.lacking(gossip, topic, peer, lacking, now, resend_by);
      done.resent = lacked.resent;
      done.given_up = lacked.given_up.size();
      not_kept = std::move(lacked.given_up);
      gave_way = given_up_.mark(topic, *audience, not_kept, core::GivenUpWord::NotKept);
    }
  }
  delete_rows(std::move(gone));
  delete_marks(std::move(found));
  delete_marks(std::move(gave_way));
  if (!not_kept.empty()) give_up_rows(topic, std::move(not_kept), core::GivenUpWord::NotKept);
  if (done.found > 0 || done.given_up > 0) marks_changed(topic);
  return done;
}

std::size_t LiveOutbox::give_up_unanswered(const std::string& topic) {
  const auto group_id = core::group_id_from_topic(topic);
  std::vector<std::string> ids;
  std::vector<std::string> gave_way;
  std::size_t parked = 0;
  LiveAudience audience = LiveAudience::Group;
  core::SqliteStorePtr store;
  RunBlocking run;
  {
    std::lock_guard lock(mutex_);
    const auto known = audience_locked(topic);
    if (!known || !group_id) return 0;
    audience = *known;
    ids = taken_.forget_awaiting(topic);
    if (auto found = topics_.find(topic); found != topics_.end()) {
      while (!found->second.sends.empty()) ids.push_back(pop_front_locked(found->second).send_id);
      parked = found->second.parked;
      parked_ -= parked;
      found->second.parked = 0;
      // A read of its parked rows under way brings nothing back: they are given up below.
      if (parked > 0) ++forgets_;
      const auto& queued = found->second;
      if (queued.reserved == 0 && !queued.refilling) topics_.erase(found);
    }
    gave_way = given_up_.mark(topic, audience, ids, core::GivenUpWord::Unconfirmed);
    // Nothing new given up (the watch's own asks went unanswered) leaves its waits growing.
    if (!ids.empty()) given_up_.watch(topic, now_());
    store = store_;
    run = run_blocking_;
  }
  const std::size_t given = ids.size() + parked;
  delete_marks(std::move(gave_way));
  if (!ids.empty()) give_up_rows(topic, std::move(ids), core::GivenUpWord::Unconfirmed);
  if (parked > 0 && store) {
    // Parked sends are rows only: read, they are marked, and their rows go.
    auto keep = weak_from_this().lock();
    auto job = [this, keep, store, topic, audience, id = *group_id] {
      auto heads = core::list_live_outbox_heads_of(*store, id);
      if (!heads) {
        spdlog::warn("[LIVE] no se pudieron leer los envíos aparcados de {}: {}; se abandonan en el arranque siguiente",
                     truncate_utf8(id, 8), heads.error().message);
        return;
      }
      std::vector<std::string> rows;
      std::vector<std::string> away;
      {
        std::lock_guard lock(mutex_);
        const auto found = topics_.find(topic);
        for (auto& head : *heads) {
          const bool here = taken_.contains(head.msg_id) || reserved_.contains(head.msg_id) ||
                            (found != topics_.end() &&
                             std::any_of(found->second.sends.begin(), found->second.sends.end(),
                                         [&](const Send& send) { return send.send_id == head.msg_id; }));
          if (!here) rows.push_back(std::move(head.msg_id));
        }
        away = given_up_.mark(topic, audience, rows, core::GivenUpWord::Unconfirmed);
        if (!rows.empty()) given_up_.watch(topic, now_());
      }
      delete_marks(std::move(away));
      give_up_rows(topic, std::move(rows), core::GivenUpWord::Unconfirmed);
      marks_changed(topic);
    };
    run ? run(std::move(job)) : job();
  }
  if (given > 0) marks_changed(topic);
  return given;
}

void LiveOutbox::look_again(const std::optional<std::string>& topic, const p2p::PeerId& peer) {
  std::lock_guard lock(mutex_);
  const p2p::Instant now = now_();
  for (const auto& marked : topic ? std::vector<std::string>{*topic} : given_up_.topics()) {
    const auto audience = given_up_.audience_of(marked);
    if (audience && counts(marked, *audience, peer)) given_up_.back(marked, now);
  }
}

void LiveOutbox::asked_about(const std::string& topic, const std::vector<std::string>& ids) {
  std::lock_guard lock(mutex_);
  given_up_.asked(topic, ids, now_());
}

void LiveOutbox::on_store(std::function<void(core::SqliteStore&)> work) {
  core::SqliteStorePtr store;
  RunBlocking run;
  {
    std::lock_guard lock(mutex_);
    store = store_;
    run = run_blocking_;
  }
  if (!store) return;
  auto job = [store = std::move(store), work = std::move(work)] { work(*store); };
  run ? run(std::move(job)) : job();
}

void LiveOutbox::give_up_rows(const std::string& topic, std::vector<std::string> ids, core::GivenUpWord word) {
  const auto group_id = core::group_id_from_topic(topic);
  if (!group_id || ids.empty()) return;
  on_store([id = *group_id, ids = std::move(ids), word](core::SqliteStore& store) {
    std::vector<core::LiveGivenUpRow> marks;
    const std::int64_t at = core::store_now_seconds();
    for (const auto& send_id : ids) marks.push_back({send_id, id, word, at});
    // Without its mark a text given up would read as delivered: its row stays for the next start,
    // which gives it up again.
    if (auto marked = core::mark_live_given_up(store, marks); !marked) {
      spdlog::warn("[LIVE] no se pudieron guardar las marcas de {} envío(s) abandonados de {}: {}", ids.size(),
                   truncate_utf8(id, 8), marked.error().message);
      return;
    }
    (void)core::delete_live_outbox(store, ids);
  });
}

void LiveOutbox::delete_marks(std::vector<std::string> ids) {
  if (ids.empty()) return;
  // A mark that cannot be deleted comes back at the next start and is asked about again there.
  on_store([ids = std::move(ids)](core::SqliteStore& store) { (void)core::delete_live_given_up(store, ids); });
}

void LiveOutbox::marks_changed(const std::string& topic) {
  std::function<void(const std::string&)> changed;
  {
    std::lock_guard lock(mutex_);
    changed = marks_changed_;
  }
  if (changed) changed(topic);
}

void LiveOutbox::unanswerable(const std::string& topic) {
  std::lock_guard lock(mutex_);
  taken_.settle_topic(topic, now_());
}

FlushCounts LiveOutbox::flush(GossipPort& gossip, const std::optional<std::string>& topic) {
  FlushCounts total;
  std::size_t budget = kLiveFlushBatch;
  // The first pass takes every topic asked; each later one only those whose parked sends came
  // back while this flush ran, until the batch is spent or nothing more comes back.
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
        if (queued.sends.empty() && queued.parked > 0 && !queued.refilling && store_ &&
            listened_locked(gossip, it->first, queued.audience)) {
          queued.refilling = true;
          refills.push_back(it->first);
        }
        const bool empty = queued.sends.empty() && queued.parked == 0 && queued.reserved == 0 && !queued.refilling;
        it = empty ? topics_.erase(it) : std::next(it);
      }
    }
    delete_rows(std::move(gone));
    // Only a topic whose sends came back already goes round again: the others go on when their
    // read lands, and one whose table cannot be read, or that finds memory full, waits for the
    // next flush instead of spinning on it.
    std::set<std::string> refilled;
    for (const auto& parked : refills) {
      if (start_refill(parked)) refilled.insert(parked);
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
      taken_locked(gossip, topic, queued.audience, std::move(sent));
    } else {
      ++counts.discarded;
      gone.push_back(std::move(sent.send_id));
    }
  }
  return counts;
}

bool LiveOutbox::start_refill(const std::string& topic) {
  RunBlocking run;
  std::function<void(const std::string&)> refilled;
  std::uint64_t forgets = 0;
  {
    std::lock_guard lock(mutex_);
    run = run_blocking_;
    refilled = refilled_;
    forgets = forgets_;
  }
  // 0 while the flush waits for `run` to return, 1 once the read landed first, 2 once the flush
  // went on without it: whichever comes second knows who goes on.
  auto state = std::make_shared<std::atomic<int>>(0);
  // Held by the read when the outbox is shared (the node's); the caller's otherwise.
  auto keep = weak_from_this().lock();
  auto job = [this, keep, topic, state, refilled, forgets] {
    const bool brought = refill(topic, forgets);
    int expected = 0;
    if (state->compare_exchange_strong(expected, 1)) return;
    if (brought && refilled) refilled(topic);
  };
  run ? run(std::move(job)) : job();
  int expected = 0;
  // Landed already: its sends go in this flush when any came back.
  if (state->compare_exchange_strong(expected, 2)) return false;
  std::lock_guard lock(mutex_);
  auto found = topics_.find(topic);
  return found != topics_.end() && !found->second.sends.empty();
}

bool LiveOutbox::refill(const std::string& topic, std::uint64_t forgets) {
  const auto group_id = core::group_id_from_topic(topic);
  core::SqliteStorePtr store;
  {
    std::lock_guard lock(mutex_);
    store = store_;
  }
  const auto done = [&] {
    std::lock_guard lock(mutex_);
    auto found = topics_.find(topic);
    if (found == topics_.end()) return;
    found->second.refilling = false;
    const auto& queued = found->second;
    if (queued.sends.empty() && queued.parked == 0 && queued.reserved == 0) topics_.erase(found);
  };
  if (!group_id || !store) {
    done();
    return false;
  }
  // The table is read without the lock: sends and flushes meanwhile only park behind, and what
  // was read is judged again under the lock.
  auto heads = core::list_live_outbox_heads_of(*store, *group_id);
  if (!heads) {
    spdlog::warn("[LIVE] no se pudieron leer los envíos aparcados de {}: {}; se reintenta en la próxima salida",
                 truncate_utf8(*group_id, 8), heads.error().message);
    done();
    return false;
  }
  std::vector<std::string> chosen;
  {
    std::lock_guard lock(mutex_);
    auto found = topics_.find(topic);
    if (found != topics_.end() && found->second.parked > 0) {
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
  }
  // Nothing chosen still goes on: the table's count of parked rows replaces the one kept here.
  auto envelopes = chosen.empty() ? Result<std::map<std::string, Bytes>>{}
                                  : core::get_live_outbox_envelopes(*store, chosen);
  if (!envelopes) {
    spdlog::warn("[LIVE] no se pudieron leer los envíos aparcados de {}: {}; se reintenta en la próxima salida",
                 truncate_utf8(*group_id, 8), envelopes.error().message);
    done();
    return false;
  }
  const std::unordered_set<std::string> asked(chosen.begin(), chosen.end());
  std::lock_guard lock(mutex_);
  auto found = topics_.find(topic);
  if (found == topics_.end()) return false;  // forgotten meanwhile
  if (forgets_ != forgets) {
    // A topic forgotten since the read (a chat blocked), or a parked send withdrawn, may have
    // been among what it read.
    found->second.refilling = false;
    return false;
  }
  auto& queued = found->second;
  queued.refilling = false;
  std::unordered_set<std::string> in_memory;
  for (const auto& send : queued.sends) in_memory.insert(send.send_id);
  // The table's rows of the topic that are neither in memory nor taken are its parked sends
  // (sends on their way here have reserved places instead): they come back in order until one
  // does not fit, and the count is the table's from here on.
  std::size_t still_parked = 0;
  std::size_t brought = 0;
  bool full = false;
  for (const auto& head : *heads) {
    if (taken_.contains(head.msg_id) || in_memory.contains(head.msg_id) || reserved_.contains(head.msg_id)) continue;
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
  if (queued.sends.empty() && queued.parked == 0 && queued.reserved == 0) topics_.erase(found);
  return brought > 0;
}

std::size_t LiveOutbox::forget_topic(const std::string& topic) {
  std::vector<std::string> gone;
  std::size_t dropped = 0;
  bool marked = false;
  core::SqliteStorePtr store;
  RunBlocking run;
  {
    std::lock_guard lock(mutex_);
    ++forgets_;
    if (auto found = topics_.find(topic); found != topics_.end()) {
      dropped = found->second.sends.size() + found->second.parked;
      parked_ -= found->second.parked;
      found->second.parked = 0;
      while (!found->second.sends.empty()) gone.push_back(pop_front_locked(found->second).send_id);
      // Places still reserved stay counted until their sends arrive; a read under way finds
      // nothing parked.
      if (found->second.reserved == 0 && !found->second.refilling) topics_.erase(found);
    }
    // What gossip took a moment ago must not go again to the person blocked either.
    auto taken = taken_.forget_topic(topic);
    marked = !given_up_.forget_topic(topic).empty();
    gone.insert(gone.end(), std::make_move_iterator(taken.begin()), std::make_move_iterator(taken.end()));
    store = store_;
    run = run_blocking_;
  }
  delete_rows(std::move(gone));
  // Parked sends are rows only; so are the marks of sends nobody will be asked about now.
  const auto group_id = core::group_id_from_topic(topic);
  if (store && group_id) {
    auto job = [store, id = *group_id] {
      (void)core::delete_live_outbox_of(*store, id);
      (void)core::delete_live_given_up_of(*store, id);
    };
    run ? run(std::move(job)) : job();
  }
  if (marked) marks_changed(topic);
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
  // A row that cannot be deleted comes back at the next start and is judged again there.
  on_store([ids = std::move(ids)](core::SqliteStore& store) { (void)core::delete_live_outbox(store, ids); });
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
  const auto judge = [&](const std::string& group_id) -> const Judged& {
    auto [verdict, first] = judged.try_emplace(group_id);
    if (first) verdict->second = judge_audience(*store, group_id);
    return verdict->second;
  };
  // The marks first: a send whose row outlived its being given up is given up already.
  auto marks = core::list_live_given_up(*store);
  if (!marks) {
    spdlog::warn("[LIVE] no se pudieron leer las marcas de los envíos abandonados: {}", marks.error().message);
    marks = std::vector<core::LiveGivenUpRow>{};
  }
  std::set<std::string> marked;
  std::vector<std::string> unmarked;
  std::vector<std::pair<core::LiveGivenUpRow, LiveAudience>> kept;
  for (auto& mark : *marks) {
    const auto& verdict = judge(mark.group_id);
    if (verdict.unknown) continue;
    if (!verdict.audience) {
      unmarked.push_back(std::move(mark.msg_id));
      continue;
    }
    marked.insert(mark.msg_id);
    kept.emplace_back(std::move(mark), *verdict.audience);
  }
  {
    std::lock_guard lock(mutex_);
    for (const auto& [mark, audience] : kept) {
      auto away = given_up_.mark(core::group_topic(mark.group_id), audience, {mark.msg_id}, mark.word);
      unmarked.insert(unmarked.end(), std::make_move_iterator(away.begin()), std::make_move_iterator(away.end()));
    }
  }
  delete_marks(std::move(unmarked));
  std::size_t unknown = 0;
  struct Back {
    core::LiveOutboxHead head;
    LiveAudience audience;
  };
  std::vector<Back> back;
  const auto withdrawn = withdrawn_among(*store, *heads);
  for (auto& head : *heads) {
    if (head.created_at < cutoff || withdrawn.contains(head.msg_id) || marked.contains(head.msg_id)) {
      gone.push_back(std::move(head.msg_id));
      continue;
    }
    const auto& verdict = judge(head.group_id);
    if (verdict.unknown) {
      ++unknown;
    } else if (!verdict.audience) {
      gone.push_back(std::move(head.msg_id));
    } else {
      back.push_back(Back{std::move(head), *verdict.audience});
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
        park_locked(topic, audience);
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

std::optional<std::string> LiveOutbox::refusal_locked(const std::string& topic, LiveAudience audience) const {
  // What the writer is shown waiting there: the sentence says the number the line says, and one
  // topic meets its own bound long before the whole outbox's.
  const auto taken = taken_.awaiting(topic);
  const std::size_t here = not_taken_locked(topic) + taken.sends;
  if (here >= topic_sends(audience) || taken.bytes >= limits_.topic_settling_bytes) {
    return audience == LiveAudience::PrivateChat
               ? fmt::format("No se envía: {} mensajes de este chat esperan ya a que se conecte la otra persona. "
                             "Cuando salgan podrás enviar más.",
                             here)
               : fmt::format("No se envía: {} mensajes de este grupo esperan ya a que se conecte alguien del grupo. "
                             "Cuando salgan podrás enviar más.",
                             here);
  }
  if (count_ + parked_ + reserved_.size() >= limits_.total_sends) {
    return fmt::format("No se envía: {} mensajes esperan ya a que se conecte alguien de sus grupos o chats. "
                       "Cuando salgan podrás enviar más.",
                       limits_.total_sends);
  }
  // What was sent but nobody confirmed yet is never dropped to make room, so it bounds new sends.
  if (taken_.size() + reserved_.size() >= limits_.settling_rows || taken_.bytes() >= limits_.settling_bytes) {
    return fmt::format("No se envía: {} mensajes enviados esperan aún a que los reciba alguien de sus grupos o "
                       "chats. Cuando lleguen podrás enviar más.",
                       taken_.size());
  }
  return std::nullopt;
}

std::optional<std::string> LiveOutbox::refusal(const std::string& group_id, LiveAudience audience) const {
  std::lock_guard lock(mutex_);
  return refusal_locked(core::group_topic(group_id), audience);
}

std::optional<std::string> LiveOutbox::reserve(const std::string& group_id, LiveAudience audience,
                                               const std::string& send_id) {
  const std::string topic = core::group_topic(group_id);
  std::lock_guard lock(mutex_);
  if (auto refused = refusal_locked(topic, audience)) return refused;
  // A send stored again under its id takes its own place again.
  arrived_locked(send_id);
  reserved_.emplace(send_id, topic);
  auto& queued = topics_[topic];
  queued.audience = audience;
  ++queued.reserved;
  return std::nullopt;
}

bool LiveOutbox::arrived_locked(const std::string& send_id) {
  auto found = reserved_.find(send_id);
  if (found == reserved_.end()) return false;
  if (auto topic = topics_.find(found->second); topic != topics_.end() && topic->second.reserved > 0) {
    --topic->second.reserved;
    const auto& queued = topic->second;
    if (queued.sends.empty() && queued.parked == 0 && queued.reserved == 0 && !queued.refilling) topics_.erase(topic);
  }
  reserved_.erase(found);
  return withdrawn_.erase(send_id) > 0;
}

void LiveOutbox::release(const std::string& send_id) {
  std::lock_guard lock(mutex_);
  arrived_locked(send_id);
}

void LiveOutbox::park(const std::string& group_id, LiveAudience audience, const std::string& send_id) {
  {
    std::lock_guard lock(mutex_);
    if (!arrived_locked(send_id)) return park_locked(core::group_topic(group_id), audience);
  }
  delete_rows({send_id});
}

void LiveOutbox::withdraw(const std::string& group_id, const std::string& send_id) {
  const std::string topic = core::group_topic(group_id);
  core::SqliteStorePtr store;
  bool maybe_parked = false;
  bool unmarked = false;
  {
    std::lock_guard lock(mutex_);
    // On its way here: dropped as it arrives.
    if (reserved_.contains(send_id)) withdrawn_.insert(send_id);
    const auto found = topics_.find(topic);
    const bool in_memory = found != topics_.end() &&
                           std::any_of(found->second.sends.begin(), found->second.sends.end(),
                                       [&](const Send& send) { return send.send_id == send_id; });
    maybe_parked = !in_memory && !taken_.contains(send_id) && !reserved_.contains(send_id) &&
                   found != topics_.end() && found->second.parked > 0;
    // A table read under way may have read its row already: it brings nothing back.
    if (maybe_parked) ++forgets_;
    forget_locked(send_id);
    unmarked = given_up_.forget(send_id);
    store = store_;
  }
  if (unmarked) marks_changed(topic);
  if (!store) return;
  if (unmarked) (void)core::delete_live_given_up(*store, {send_id});
  // A parked send is a row alone: its count goes with the row.
  if (maybe_parked) {
    const auto row = core::get_live_outbox_envelopes(*store, {send_id});
    if (row && row->contains(send_id)) {
      std::lock_guard lock(mutex_);
      if (auto found = topics_.find(topic); found != topics_.end() && found->second.parked > 0) {
        --found->second.parked;
        --parked_;
      }
    }
  }
  // Deleted before this returns, so that no restart brings it back.
  if (auto deleted = core::delete_live_outbox(*store, {send_id}); !deleted) {
    spdlog::warn("[LIVE] no se pudo borrar el envío retirado {}: {}; el arranque siguiente no lo enviará",
                 truncate_utf8(send_id, 8), deleted.error().message);
  }
}

}  // namespace corvetail::app::swarm_task
