/*
 * Files each given-up send three ways that must change together: `order` by sequence number and
 * `marks` by id inside its topic, and `topic_of_` from id back to topic, so an id sits on one
 * topic at a time. `mark` fills them, `erase` and `forget_topic` empty them, and a topic that
 * `clear` leaves without marks goes, taking its looks and watch along. `back` and `watch` schedule
 * asks, `topics_due` and `due` read the schedule without changing it, and `asked`, `looked` and
 * `heard` move it on. These do nothing for a topic without marks, so `mark` has to come first.
 */
#include "app/swarm_task/messages/live_outbox_given_up.hpp"

#include <algorithm>

namespace corvetail::app::swarm_task {

std::vector<std::string> LiveGivenUp::mark(const std::string& topic_name, LiveAudience audience,
                                           const std::vector<std::string>& ids, core::GivenUpWord word) {
  std::vector<std::string> gave_way;
  // Returning before `topics_[...]` keeps an empty call from creating a topic without marks.
  if (ids.empty()) return gave_way;
  auto& topic = topics_[topic_name];
  topic.audience = audience;
  for (const auto& id : ids) {
    // Erasing another topic's entry leaves this one's reference whole; this topic's stays.
    if (auto owner = topic_of_.find(id); owner != topic_of_.end()) {
      if (owner->second == topic_name) {
        // `forget` would go through `clear`, which removes a topic with its last mark and would
        // leave `topic` dangling.
        erase(topic, id);
      } else {
        forget(id);
      }
    }
    const std::uint64_t seq = next_seq_++;
    topic.order.emplace(seq, id);
    topic.marks.emplace(id, Mark{word, seq, 0});
    topic_of_[id] = topic_name;
  }
  // With 4,998 marks and 5 new ids the topic reaches 5,003, so the three lowest sequence numbers
  // leave.
  while (topic.order.size() > kPerTopic) {
    // A copy, because `erase` destroys the `order` node holding this string and still needs the id
    // afterwards for `topic_of_`.
    std::string oldest = topic.order.begin()->second;
    erase(topic, oldest);
    gave_way.push_back(std::move(oldest));
  }
  return gave_way;
}

// Leaves the topic in place even when this was its last mark; removing it is up to `clear`.
void LiveGivenUp::erase(Topic& topic, const std::string& send_id) {
  auto found = topic.marks.find(send_id);
  if (found == topic.marks.end()) return;
  topic.order.erase(found->second.seq);
  topic.marks.erase(found);
  topic_of_.erase(send_id);
}

std::vector<std::string> LiveGivenUp::clear(const std::string& topic_name, const std::vector<std::string>& ids) {
  std::vector<std::string> cleared;
  auto found = topics_.find(topic_name);
  if (found == topics_.end()) return cleared;
  for (const auto& id : ids) {
    if (!found->second.marks.contains(id)) continue;
    erase(found->second, id);
    cleared.push_back(id);
  }
  if (found->second.marks.empty()) topics_.erase(found);
  return cleared;
}

bool LiveGivenUp::forget(const std::string& send_id) {
  auto owner = topic_of_.find(send_id);
  if (owner == topic_of_.end()) return false;
  // The name passed here lives in the `topic_of_` entry that `erase` destroys, so `clear` may read
  // its `topic_name` only before its first erase.
  return !clear(owner->second, {send_id}).empty();
}

std::vector<std::string> LiveGivenUp::forget_topic(const std::string& topic_name) {
  std::vector<std::string> gone;
  auto found = topics_.find(topic_name);
  if (found == topics_.end()) return gone;
  for (const auto& [seq, id] : found->second.order) {
    topic_of_.erase(id);
    gone.push_back(id);
  }
  topics_.erase(found);
  return gone;
}

std::vector<LiveMark> LiveGivenUp::marks(const std::string& topic_name) const {
  std::vector<LiveMark> out;
  auto found = topics_.find(topic_name);
  if (found == topics_.end()) return out;
  out.reserve(found->second.order.size());
  // `at` relies on `order` and `marks` holding the same ids; an id in `order` alone would throw.
  for (const auto& [seq, id] : found->second.order) out.push_back({id, found->second.marks.at(id).word});
  return out;
}

std::optional<LiveAudience> LiveGivenUp::audience_of(const std::string& topic_name) const {
  auto found = topics_.find(topic_name);
  if (found == topics_.end()) return std::nullopt;
  return found->second.audience;
}

std::vector<std::string> LiveGivenUp::topics() const {
  std::vector<std::string> out;
  for (const auto& [name, topic] : topics_) out.push_back(name);
  return out;
}

void LiveGivenUp::back(const std::string& topic_name, p2p::Instant now) {
  auto found = topics_.find(topic_name);
  if (found == topics_.end() || found->second.looks_left > 0) return;
  found->second.looks_left = kLooks;
  found->second.next_look = now;
}

bool LiveGivenUp::is_due(const Topic& topic, p2p::Instant now) {
  // The two schedules are independent: a topic can have looks left, a watch, or both, and either
  // one makes it due.
  return (topic.looks_left > 0 && now >= topic.next_look) || (topic.watch && now >= topic.watch->next);
}

std::vector<std::string> LiveGivenUp::due(const std::string& topic_name, p2p::Instant now, std::size_t max) const {
  std::vector<std::string> ids;
  auto found = topics_.find(topic_name);
  if (found == topics_.end() || !is_due(found->second, now)) return ids;
  const auto& topic = found->second;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> order;  // (asked, seq)
  order.reserve(topic.marks.size());
  for (const auto& [id, mark] : topic.marks) order.emplace_back(mark.asked, mark.seq);
  const std::size_t taken = std::min(max, order.size());
  // Pairs sort by last ask, then by marking; a mark never asked about has 0 and comes first. From
  // (3,2), (0,9) and (0,7) with `max` 2, the sends with sequence numbers 7 and 9 are taken.
  std::partial_sort(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(taken), order.end());
  for (std::size_t i = 0; i < taken; ++i) ids.push_back(topic.order.at(order[i].second));
  return ids;
}

std::vector<std::string> LiveGivenUp::topics_due(p2p::Instant now) const {
  std::vector<std::string> out;
  for (const auto& [name, topic] : topics_) {
    if (is_due(topic, now)) out.push_back(name);
  }
  return out;
}

void LiveGivenUp::looked(const std::string& topic_name, const std::vector<std::string>& ids, p2p::Instant now,
                         bool holder) {
  auto found = topics_.find(topic_name);
  if (found == topics_.end() || (found->second.looks_left == 0 && !found->second.watch)) return;
  auto& topic = found->second;
  // One stamp serves the whole answer, so its ids tie and fall back to marking order at the next
  // look.
  const std::uint64_t stamp = next_asked_++;
  for (const auto& id : ids) {
    if (auto mark = topic.marks.find(id); mark != topic.marks.end()) mark->second.asked = stamp;
  }
  if (holder && topic.watch) {
    // The program answers again, as one back would: the history it stores meanwhile is looked
    // for as after a coming back.
    topic.watch.reset();
    // A series already under way keeps its count and its time. A new one is due at `now`, so the
    // code below counts this very answer as its first look.
    if (topic.looks_left == 0) {
      topic.looks_left = kLooks;
      topic.next_look = now;
    }
  }
  // Reached with a watch alone, when the answer came from a program that is no holder: the stamps
  // are updated and the watch stays.
  if (topic.looks_left == 0) return;
  // The other answers of a look already counted (each program that counts is asked in it) are
  // the same look.
  if (now < topic.next_look) return;
  --topic.looks_left;
  // The history a program fetches as it comes back takes a moment to be stored; the later looks
  // wait longer.
  topic.next_look = now + kLookAfter * (kLooks - topic.looks_left);
}

void LiveGivenUp::watch(const std::string& topic_name, p2p::Instant now) {
  auto found = topics_.find(topic_name);
  if (found == topics_.end()) return;
  found->second.watch = Topic::Watch{now + kWatchFirst, kWatchFirst};
}

void LiveGivenUp::heard(const std::string& topic_name, p2p::Instant now) {
  auto found = topics_.find(topic_name);
  // `min` can only bring the ask forward; the gap stays, so the next `asked` still doubles it.
  if (found != topics_.end() && found->second.watch) found->second.watch->next = std::min(found->second.watch->next, now);
}

void LiveGivenUp::asked(const std::string& topic_name, const std::vector<std::string>& ids, p2p::Instant now) {
  auto found = topics_.find(topic_name);
  // An ask sent before the watch was due, such as one for a look, does not lengthen the gap.
  if (found == topics_.end() || !found->second.watch || now < found->second.watch->next) return;
  auto& topic = found->second;
  if (std::none_of(ids.begin(), ids.end(), [&](const std::string& id) { return topic.marks.contains(id); })) return;
  auto& watch = *topic.watch;
  // The gaps run 15, 30, 60, 120, 240 and then 300 s, where the cap replaces 480.
  watch.gap = std::min<p2p::Duration>(2 * watch.gap, kWatchLongest);
  watch.next = now + watch.gap;
}

}  // namespace corvetail::app::swarm_task
