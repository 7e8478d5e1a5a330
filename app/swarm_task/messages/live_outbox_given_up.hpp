#pragma once
// LiveGivenUp: the live outbox's sends that were given up unconfirmed, by topic, each with the
// word the writer is told of it: on the word of a program that holds the conversation, round
// after round, "not kept"; when no such program said anything of it while one that counts was
// connected, "unconfirmed". The text stays in the writer's conversation and carries its mark
// until a program that counts there is seen to hold it, however long after; the store keeps the
// marks across restarts (core/store/live_given_up_rows.hpp), the live outbox writes them.
//
// Looks. A program that counts coming back (subscribing, connecting, proving the key by its
// history request) may have taken since, by history, what was given up: the marks of its topic
// are asked about again, `kLooks` times after each coming back, the first at once and each next
// `kLookAfter` after the answer to the one before (the history it fetches takes a moment to be
// stored). A coming back while looks remain opens no new series, so a program that comes and
// goes costs at most `kLooks` asks of at most 1,000 ids a series. A look asks about the marks
// asked least recently first, so a conversation with more marks than one ask holds has them all
// asked about over the looks.
//
// Watch. Sends given up for want of any answer while a program that counts stayed connected may
// have arrived all the same: that program can be slow rather than gone (a busy disk, its serving
// full), and it comes back without reconnecting. Such a topic is watched (`watch`): its marks are
// asked about `kWatchFirst` later, then twice as long after each ask that went (`asked`), up to
// `kWatchLongest` between two, so that a program that never answers costs a few asks an hour. The
// first answer of a program that holds the conversation ends the watch and counts as the first
// look of a coming back, so that what its store takes a moment to write is asked about again; its
// answer about other sends (a text written since) makes the watch's ask due at once (`heard`).
//
// Bounds: `kPerTopic` marks a conversation, the bound of what waits there; past it the oldest
// mark gives way (its text reads as any other from then on).
//
// Not thread-safe: the live outbox holds its lock around every call.
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "app/network_queues/live_audience.hpp"
#include "core/store/live_given_up_rows.hpp"
#include "p2p/core/timer.hpp"

namespace corvetail::app::swarm_task {

struct LiveMark {
  std::string send_id;
  core::GivenUpWord word = core::GivenUpWord::NotKept;
  bool operator==(const LiveMark&) const = default;
};

class LiveGivenUp {
 public:
  static constexpr std::size_t kPerTopic = 5'000;
  static constexpr std::uint32_t kLooks = 3;
  static constexpr p2p::Duration kLookAfter = std::chrono::seconds(5);
  static constexpr p2p::Duration kWatchFirst = std::chrono::seconds(15);
  static constexpr p2p::Duration kWatchLongest = std::chrono::minutes(5);

  /// Marks the sends of `topic`, newest last (an id marked already takes the new word and place);
  /// the ids of the oldest marks that gave way to them.
  std::vector<std::string> mark(const std::string& topic, LiveAudience audience, const std::vector<std::string>& ids,
                                core::GivenUpWord word);
  /// Takes off the marks of these ids of `topic`; the ids that had one.
  std::vector<std::string> clear(const std::string& topic, const std::vector<std::string>& ids);
  /// Takes off the mark of the id, on whatever topic; false when it had none.
  bool forget(const std::string& send_id);
  /// Every mark of the topic, off; their ids.
  std::vector<std::string> forget_topic(const std::string& topic);

  /// The topic's marks, oldest first.
  std::vector<LiveMark> marks(const std::string& topic) const;
  bool contains(const std::string& send_id) const { return topic_of_.contains(send_id); }
  std::optional<LiveAudience> audience_of(const std::string& topic) const;
  /// The topics with marks.
  std::vector<std::string> topics() const;

  /// A program that counts on `topic` came back: a series of looks opens unless one is under way.
  void back(const std::string& topic, p2p::Instant now);
  /// The ids a look of `topic` asks about at `now`, at most `max`: none unless one is due.
  std::vector<std::string> due(const std::string& topic, p2p::Instant now, std::size_t max) const;
  /// The topics a look is due for at `now`.
  std::vector<std::string> topics_due(p2p::Instant now) const;
  /// A program that counts answered the look's ask about `ids` (`holder`: with the word of one
  /// that holds the conversation): they were asked about, and the next look of the series comes
  /// `kLookAfter` from now, or the series ends. A holder's word ends a watch, and opens a series
  /// unless one is under way, this answer its first look.
  void looked(const std::string& topic, const std::vector<std::string>& ids, p2p::Instant now, bool holder);
  /// The sends just marked on `topic` were given up for want of any answer: the topic is watched
  /// from `now` (afresh, should it be watched already).
  void watch(const std::string& topic, p2p::Instant now);
  /// An ask about `ids` of `topic` went to a program that counts: when it carries marks a watch's
  /// ask was due for, the watch's next ask waits twice as long as this one did.
  void asked(const std::string& topic, const std::vector<std::string>& ids, p2p::Instant now);
  /// A program that holds the conversation answered on `topic` about other sends: a watch's ask is
  /// due at once.
  void heard(const std::string& topic, p2p::Instant now);

 private:
  struct Mark {
    core::GivenUpWord word = core::GivenUpWord::NotKept;
    std::uint64_t seq = 0;
    /// When a look last asked about it; never yet at first.
    std::uint64_t asked = 0;
  };
  struct Topic {
    LiveAudience audience = LiveAudience::Group;
    std::map<std::uint64_t, std::string> order;  // by the order of marking
    std::unordered_map<std::string, Mark> marks;
    std::uint32_t looks_left = 0;
    p2p::Instant next_look{};
    struct Watch {
      p2p::Instant next{};
      p2p::Duration gap{};
    };
    std::optional<Watch> watch;
  };

  void erase(Topic& topic, const std::string& send_id);
  /// Whether a look or a watch's ask of the topic is due at `now`.
  static bool is_due(const Topic& topic, p2p::Instant now);

  std::map<std::string, Topic> topics_;
  std::unordered_map<std::string, std::string> topic_of_;
  std::uint64_t next_seq_ = 1;
  /// Counts the looks' asks, so that "asked least recently" is an order.
  std::uint64_t next_asked_ = 1;
};

}  // namespace corvetail::app::swarm_task
