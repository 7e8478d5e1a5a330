#pragma once
// Per topic and peer, when the back-off after a cut mesh link ends. Each pair is
// filed in a ring of heartbeat slots, so a heartbeat looks only at the pairs
// due then; a pair is forgotten `backoff_slack_ticks` heartbeats after it ends.
#include <cstdint>
#include <optional>
#include <set>
#include <unordered_map>
#include <utility>
#include <vector>

#include "p2p/identity/peer_id.hpp"
#include "p2p/protocols/gossipsub/clock.hpp"
#include "p2p/protocols/gossipsub/types.hpp"

namespace corvetail::p2p::gossipsub {

class BackoffStore {
 public:
  /// `heartbeat_period` must be above zero.
  BackoffStore(Duration prune_backoff_time, Duration heartbeat_period, std::uint32_t backoff_slack_ticks,
               NowFn now = steady_now);

  /// Records a back-off of `duration` from now, unless a later end is stored.
  void update_backoff(const TopicHash& topic, const PeerId& peer, Duration duration);
  /// True while the pair is stored, which lasts beyond its end by the slack.
  bool is_backoff_with_slack(const TopicHash& topic, const PeerId& peer) const;
  std::optional<Instant> backoff_expiry(const TopicHash& topic, const PeerId& peer) const;
  /// Forgets the pairs of the coming slot whose end plus slack has passed.
  void heartbeat();

  std::size_t slot_count() const { return slots_.size(); }
  std::size_t current_slot() const { return current_slot_; }
  /// The slot a pair is filed in, if stored.
  std::optional<std::size_t> slot_of(const TopicHash& topic, const PeerId& peer) const;

 private:
  struct Entry {
    Instant expiry;
    std::size_t slot;
  };
  using Pair = std::pair<TopicHash, PeerId>;

  std::size_t slot_for(Duration duration) const;
  const Entry* find(const TopicHash& topic, const PeerId& peer) const;

  std::unordered_map<TopicHash, std::unordered_map<PeerId, Entry>> backoffs_;
  std::vector<std::set<Pair>> slots_;
  std::size_t current_slot_ = 0;
  Duration heartbeat_period_;
  std::uint32_t backoff_slack_ticks_;
  NowFn now_;
};

}  // namespace corvetail::p2p::gossipsub
