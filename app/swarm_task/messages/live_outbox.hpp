#pragma once
// LiveOutbox: the sends of this node into groups and private chats that found nobody listening
// on their topic, kept per topic, oldest first, until a peer of the topic shows up (a peer's
// subscription flushes its topic; gossip reaches a topic the node itself has left through its
// fanout). Publishing goes through gossip; a send that meets "no peers" waits, any other refusal
// gives it up.
//
// Every send also has a row in the store's `live_outbox` table, written before the send was
// acknowledged and handed to the network task, so that nothing acknowledged is lost with the
// process: at start-up the rows still there come back (`restore`) and go out again. A send
// gossip took is not out yet: it still crosses gossip's queue for each peer, the connection's
// muxer and cipher and the socket, and a killed process loses all of that (a reset connection
// even drops what the kernel held). So its row stays for `kLiveSettleTime` after gossip took it
// and is deleted only then; a restart within that time publishes it again, which the receivers
// drop as a repeat (same bytes, same message id; the store keeps one row per id). A private
// chat's send keeps its bytes as long as its row: when a peer subscribes the chat's topic, it goes
// there again (`resend_settling`), since the other side may have dropped the first copy while it
// did not listen there yet, though this node believed it did. A send that
// leaves otherwise (given up, pushed out by newer sends, its chat blocked) has its row deleted at
// once, once the store is attached.
//
// Bounds, so that a busy group cannot blow them: per topic, 200 sends of a private chat or 2,000
// of a group, and 16 MiB (beyond either the oldest goes, its row too: the message itself stays
// in the store and reaches members through history); the whole outbox 10,000 sends and 64 MiB,
// beyond which a send is not kept in memory (said in the log; its row waits for the next start);
// at most 10,000 rows of sends gossip took wait to settle (beyond, the oldest is deleted early),
// and their kept bytes are at most 16 MiB (beyond, the oldest copies go; their rows still settle).
//
// One mutex guards it; a flush holds it for the whole pass. Row deletions run after the lock is
// released.
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "app/network_queues/live_audience.hpp"
#include "app/swarm_task/messages/gossip_port.hpp"
#include "core/store/sqlite/sqlite_store.hpp"
#include "p2p/core/timer.hpp"
#include "p2p/identity/peer_id.hpp"

namespace corvetail::app::swarm_task {

struct LiveOutboxLimits {
  std::size_t chat_topic_sends = 200;
  std::size_t group_topic_sends = 2'000;
  std::size_t topic_bytes = 16 << 20;
  std::size_t total_sends = 10'000;
  std::size_t total_bytes = 64 << 20;
  std::size_t settling_rows = 10'000;
  std::size_t settling_bytes = 16 << 20;
};

/// How long the row of a send gossip took outlives the taking.
inline constexpr p2p::Duration kLiveSettleTime = std::chrono::seconds(30);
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
  using Now = std::function<p2p::Instant()>;

  explicit LiveOutbox(LiveOutboxLimits limits = {}, Now now = p2p::Clock::now)
      : limits_(limits), now_(std::move(now)) {}

  /// Publishes now when the topic has no earlier send waiting; otherwise, or when nobody
  /// listens, the send waits behind the others (Waiting). Failed sends are not kept.
  LiveOutcome publish(GossipPort& gossip, const std::string& topic, LiveAudience audience, std::string send_id,
                      Bytes data, std::int64_t now_seconds);
  /// Keeps the send in memory only (its row is already written): a repeated id replaces the
  /// earlier send, and the topic stays ordered by `created_at`.
  LiveOutcome enqueue(const std::string& topic, LiveAudience audience, std::string send_id, Bytes data,
                      std::int64_t created_at);
  /// Sends waiting on `topic`, or on any topic without one.
  std::size_t waiting(const std::optional<std::string>& topic = std::nullopt) const;
  /// Rows of sends gossip took that are not deleted yet.
  std::size_t settling() const;
  /// Publishes the waiting sends of `topic` (or of every topic) in queue order; the first that
  /// still finds nobody keeps itself and every later send of its topic waiting, untried.
  FlushCounts flush(GossipPort& gossip, const std::optional<std::string>& topic = std::nullopt);
  /// Publishes again, in the order gossip took them, the private chat's sends of `topic` whose
  /// rows have not settled, for the peer that just subscribed there: each send at most once for
  /// each subscriber (a peer repeating its subscription gets no more); their rows still settle
  /// at their time. Stops at the first gossip refuses. How many went.
  std::size_t resend_settling(GossipPort& gossip, const std::string& topic, const p2p::PeerId& subscriber);
  /// Deletes the rows of sends gossip took at least `kLiveSettleTime` ago.
  void settle();
  /// Drops every send waiting on `topic` and deletes their rows; how many were dropped.
  std::size_t forget_topic(const std::string& topic);

  /// From now on rows of sends that leave are deleted; the first store given is kept.
  void attach_store(core::SqliteStorePtr store, RunBlocking run_blocking);
  /// Brings back the stored sends of private chats that still exist and are not blocked, and of
  /// groups the account still holds, at most seven days old at `now_seconds`; deletes the other
  /// rows. The number now waiting.
  std::size_t restore(core::SqliteStorePtr store, RunBlocking run_blocking, std::int64_t now_seconds);

 private:
  struct Send {
    std::string send_id;
    Bytes data;
    std::int64_t created_at = 0;
  };
  struct Topic {
    LiveAudience audience = LiveAudience::Group;
    std::deque<Send> sends;
    std::size_t bytes = 0;
  };
  struct Settling {
    p2p::Instant until;
    std::string send_id;
  };
  struct Taken {
    p2p::Instant until;
    std::string topic;
    std::optional<Bytes> copy;  // a private chat's send, while there is room
    std::vector<p2p::PeerId> resent_for;
  };
  /// Keeps the send when there is room, in time order; the oldest of a full topic goes, its id
  /// added to `gone`. A send refused for want of room keeps its row for the next start.
  LiveOutcome keep_locked(const std::string& topic, LiveAudience audience, Send send, std::vector<std::string>& gone);
  /// Takes the front send of `queued` out of the outbox's counts.
  Send pop_front_locked(Topic& queued);
  void forget_locked(const std::string& send_id);
  /// The row of a send gossip took waits to settle; a private chat's keeps its bytes.
  void taken_locked(const std::string& topic, LiveAudience audience, Send send, std::vector<std::string>& gone);
  /// Lets go of the kept bytes of a private chat's send, its row still settling.
  void drop_copy_locked(Taken& taken);
  void drop_taken_locked(std::unordered_map<std::string, Taken>::iterator taken);
  void settle_locked(std::vector<std::string>& gone);
  /// Publishes again, in the order gossip took them, the kept copies on `topic` not yet resent
  /// for `subscriber`; stops at the first gossip refuses. The number sent.
  std::size_t resend_copies_locked(GossipPort& gossip, const std::string& topic, const p2p::PeerId& subscriber);
  FlushCounts flush_topic_locked(GossipPort& gossip, const std::string& topic, Topic& queued,
                                 std::vector<std::string>& gone);
  std::size_t topic_sends(LiveAudience audience) const;
  void delete_rows(std::vector<std::string> ids);

  LiveOutboxLimits limits_;
  Now now_;
  mutable std::mutex mutex_;
  std::map<std::string, Topic> topics_;
  std::size_t count_ = 0;
  std::size_t bytes_ = 0;
  // The rows that wait to settle: in the order gossip took them, and the deadline, topic and
  // kept bytes of each id (an id sent again leaves the map, and its older entry in the order is
  // skipped).
  std::deque<Settling> settling_;
  std::unordered_map<std::string, Taken> taken_;
  std::size_t taken_bytes_ = 0;
  // How many kept copies each topic has: a subscription to a topic with none walks nothing.
  std::map<std::string, std::size_t> copies_by_topic_;
  core::SqliteStorePtr store_;
  RunBlocking run_blocking_;
};

}  // namespace corvetail::app::swarm_task
