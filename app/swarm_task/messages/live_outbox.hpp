#pragma once
// LiveOutbox: private-chat sends that found nobody listening on their chat's topic, kept per
// topic, oldest first, until a peer of the chat shows up. Publishing goes through gossip; a
// send that meets "no peers" waits, any other refusal gives it up. Every send also has a row
// in the store's `live_outbox` table, written before it was handed to the network task; once
// the store is attached, a send that leaves memory (published, given up, pushed out by newer
// sends) has its row deleted, and at start-up the rows still there come back (`restore`).
//
// The outbox is bounded twice: 200 sends per chat (the oldest goes) and a total beyond which a
// send is not kept (said in the log). One mutex guards it; a flush holds it for the whole pass.
// Row deletions run after the lock is released.
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/swarm_task/messages/gossip_port.hpp"
#include "core/store/sqlite/sqlite_store.hpp"

namespace corvetail::app::swarm_task {

inline constexpr std::size_t kLiveOutboxCapacity = 1'000;
inline constexpr std::size_t kLiveTopicCapacity = 200;
/// Sends older than this are not brought back at start-up.
inline constexpr std::int64_t kLiveOutboxMaxAgeSeconds = 604'800;

enum class LiveOutcome { Published, Waiting, Failed };

struct FlushCounts {
  std::size_t sent = 0;
  std::size_t waiting = 0;
  std::size_t discarded = 0;
  bool operator==(const FlushCounts&) const = default;
};

class LiveOutbox {
 public:
  /// Runs a row deletion off the caller (the blocking-work pool in the node; in place in tests).
  using RunBlocking = std::function<void(std::function<void()>)>;

  explicit LiveOutbox(std::size_t capacity = kLiveOutboxCapacity, std::size_t topic_capacity = kLiveTopicCapacity)
      : capacity_(capacity), topic_capacity_(topic_capacity) {}

  /// Publishes now when the topic has no earlier send waiting; otherwise, or when nobody
  /// listens, the send waits behind the others (Waiting). Failed sends are not kept.
  LiveOutcome publish(GossipPort& gossip, const std::string& topic, std::string send_id, Bytes data,
                      std::int64_t now_seconds);
  /// Keeps the send in memory only (its row is already written): a repeated id replaces the
  /// earlier send, and the topic stays ordered by `created_at`.
  LiveOutcome enqueue(const std::string& topic, std::string send_id, Bytes data, std::int64_t created_at);
  /// Sends waiting on `topic`, or on any topic without one.
  std::size_t waiting(const std::optional<std::string>& topic = std::nullopt) const;
  /// Publishes the waiting sends of `topic` (or of every topic) in queue order; the first that
  /// still finds nobody keeps itself and every later send of its topic waiting, untried.
  FlushCounts flush(GossipPort& gossip, const std::optional<std::string>& topic = std::nullopt);
  /// Drops every send waiting on `topic` and deletes their rows; how many were dropped.
  std::size_t forget_topic(const std::string& topic);

  /// From now on rows of sends that leave are deleted; the first store given is kept.
  void attach_store(core::SqliteStorePtr store, RunBlocking run_blocking);
  /// Brings back the stored sends of private chats that still exist, are not blocked and are at
  /// most seven days old at `now_seconds`; deletes the other rows. The number now waiting.
  std::size_t restore(core::SqliteStorePtr store, RunBlocking run_blocking, std::int64_t now_seconds);

 private:
  struct Send {
    std::string send_id;
    Bytes data;
    std::int64_t created_at = 0;
  };
  /// Keeps the send when there is room, in time order; the oldest of a full topic goes, its id
  /// added to `gone`. A send refused for want of room keeps its row for the next start.
  LiveOutcome keep_locked(const std::string& topic, Send send, std::vector<std::string>& gone);
  void forget_locked(const std::string& send_id);
  FlushCounts flush_topic_locked(GossipPort& gossip, const std::string& topic, std::deque<Send>& sends,
                                 std::vector<std::string>& gone);
  void delete_rows(std::vector<std::string> ids);

  std::size_t capacity_;
  std::size_t topic_capacity_;
  mutable std::mutex mutex_;
  std::map<std::string, std::deque<Send>> topics_;
  std::size_t count_ = 0;
  core::SqliteStorePtr store_;
  RunBlocking run_blocking_;
};

}  // namespace corvetail::app::swarm_task
