#pragma once
// LiveOutbox: private-chat sends that found nobody listening on their chat's topic, kept in
// queue order per topic until a peer of the chat shows up. Publishing goes through gossip; a
// send that meets "no peers" waits, any other refusal gives it up. The outbox is bounded: a
// send that finds it full is not kept (and says so in the log). One mutex guards it; a flush
// holds it for the whole pass.
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "app/swarm_task/gossip_port.hpp"

namespace corvetail::app::swarm_task {

inline constexpr std::size_t kLiveOutboxCapacity = 1'000;

enum class LiveOutcome { Published, Waiting, Failed };

struct FlushCounts {
  std::size_t sent = 0;
  std::size_t waiting = 0;
  std::size_t discarded = 0;
  bool operator==(const FlushCounts&) const = default;
};

class LiveOutbox {
 public:
  explicit LiveOutbox(std::size_t capacity = kLiveOutboxCapacity) : capacity_(capacity) {}

  /// Publishes now when the topic has no earlier send waiting; otherwise, or when nobody
  /// listens, the send waits behind the others (Waiting). Failed sends are not kept.
  LiveOutcome publish(GossipPort& gossip, const std::string& topic, std::string send_id, Bytes data);
  /// Sends waiting on `topic`, or on any topic without one.
  std::size_t waiting(const std::optional<std::string>& topic = std::nullopt) const;
  /// Publishes the waiting sends of `topic` (or of every topic) in queue order; the first that
  /// still finds nobody keeps itself and every later send of its topic waiting, untried.
  FlushCounts flush(GossipPort& gossip, const std::optional<std::string>& topic = std::nullopt);

 private:
  struct Send {
    std::string send_id;
    Bytes data;
  };
  /// Keeps the send when there is room; logs and drops it otherwise.
  LiveOutcome keep_locked(const std::string& topic, Send send);
  FlushCounts flush_topic_locked(GossipPort& gossip, const std::string& topic, std::deque<Send>& sends);

  std::size_t capacity_;
  mutable std::mutex mutex_;
  std::map<std::string, std::deque<Send>> topics_;
  std::size_t count_ = 0;
};

}  // namespace corvetail::app::swarm_task
